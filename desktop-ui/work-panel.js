// The work tools pane beside a task: its three tabs (the Engineer's browser, the project's files,
// the project's changes), the still image of the task's browser page, and the user's optional
// control of that page. Interactions reach the local service strictly one after the other, so
// a burst of clicks or keys arrives in the order the user made it.
import { writeText, collaborators } from "./page-utils.js";

// Clicks are sent in the page space the local service renders, whatever size the image shows at.
const PAGE_WIDTH = 960;
const PAGE_HEIGHT = 680;
const MAX_IMAGE_CHARS = 72000;
const MAX_PASTE_UNITS = 4096;
const MAX_SCROLL = 2000;
const BASE64 = /^[A-Za-z0-9+/=]+$/;
const NAMED_KEYS = new Set([
  "Enter",
  "Tab",
  "Backspace",
  "Delete",
  "Escape",
  "ArrowLeft",
  "ArrowRight",
  "ArrowUp",
  "ArrowDown",
  "Home",
  "End",
  "PageUp",
  "PageDown",
]);
const TABS = ["browser", "files", "changes"];
// The control button's labels stay Russian in both languages.
const TAKE_CONTROL = "Управлять";
const HAND_BACK = "Передать Инженеру";

const isObject = (value) => value !== null && typeof value === "object" && !Array.isArray(value);
const filled = (value) => value !== undefined && value !== null && value !== "";
const clamp = (value, low, high) => Math.min(high, Math.max(low, value));

// The state's image is shown only as the JPEG data it claims to be: plain base64 and bounded,
// so no other kind of URL or an oversized text ever reaches the image's source.
export const browserImageValid = (image) =>
  typeof image === "string" && image.length > 0 && image.length < MAX_IMAGE_CHARS && BASE64.test(image);

// A point of the shown image in the 960 × 680 page space; null when the image has no size.
export function pagePoint(offsetX, offsetY, width, height) {
  if (!(width > 0) || !(height > 0)) return null;
  return {
    x: clamp(Math.round((offsetX / width) * PAGE_WIDTH), 0, PAGE_WIDTH - 1),
    y: clamp(Math.round((offsetY / height) * PAGE_HEIGHT), 0, PAGE_HEIGHT - 1),
  };
}

// The action a key press on the controlled page sends, or null for a key left to the window
// (Ctrl+V among them, so that the paste event follows).
export function keyAction({ key = "", shiftKey = false, ctrlKey = false, metaKey = false, altKey = false }) {
  const command = ctrlKey || metaKey;
  if (command && (key === "v" || key === "V")) return null;
  if (NAMED_KEYS.has(key)) return { action: "key", key: shiftKey ? `Shift+${key}` : key };
  if (command && (key === "a" || key === "A")) return { action: "key", key: "Control+a" };
  if ([...key].length === 1 && !command && !altKey) return { action: "text", text: key };
  return null;
}

export function setupWorkPanel(given) {
  const {
    invoke,
    tr,
    errorText,
    getTaskId,
    loadFiles,
    element,
    documentRef,
    events,
  } = collaborators("setupWorkPanel", given, {
    required: ["invoke", "tr", "errorText", "getTaskId", "loadFiles"],
    optional: { element: (id) => document.getElementById(id), documentRef: document, events: globalThis },
  });
  let task = "";
  let tab = "browser";
  let opened = false;
  let dismissed = false;
  let seenPage = false;
  let busy = false;
  let control = false;
  let filePreview = false;
  let chain = Promise.resolve();
  // The picture on show, as the service sent it.
  let shown = null;

  const pane = element("task-tools-panel");
  const layout = element("task-workspace-layout");
  const header = element("refresh-tasks");
  const browserPanel = element("task-browser-panel");
  const repository = element("task-tools-repository");
  const filesPreview = element("task-file-preview");
  const image = element("task-browser-image");
  const empty = element("task-browser-empty");
  const help = element("task-browser-help");
  const controlButton = element("task-browser-control");
  const tabButtons = Object.fromEntries(TABS.map((name) => [name, element(`task-tab-${name}`)]));
  const setText = (id, text) => writeText(element(id), text);
  const browserError = (text) => setText("task-browser-error", text);
  const toolsError = (text) => setText("task-tools-error", text);

  function draw() {
    pane.hidden = !opened;
    layout.classList.toggle("has-tools", opened);
    header.setAttribute("aria-expanded", opened ? "true" : "false");
    browserPanel.hidden = tab !== "browser";
    // The repository pane's own visibility (loaded or not) belongs to it; the tabs only decide
    // whether its place in the pane is in sight.
    repository.hidden = tab === "browser" || filePreview;
    element("task-repository").classList.toggle("changes-only", tab === "changes");
    filesPreview.hidden = !filePreview;
    for (const name of TABS) tabButtons[name].setAttribute("aria-selected", name === tab ? "true" : "false");
  }

  function setControl(on) {
    control = on;
    writeText(controlButton, tr(on ? HAND_BACK : TAKE_CONTROL));
    controlButton.setAttribute("aria-pressed", on ? "true" : "false");
    help.hidden = !on;
    image.classList.toggle("user-controlled", on);
  }

  function showImage(data) {
    // The same page comes back on every tool event of a run, tens of times a second. Decoding
    // it again would only paint the same picture, and even building its address anew fed the
    // page's collector a copy of the picture each time.
    if (shown !== null && data === shown) {
      image.hidden = false;
      empty.hidden = true;
      return;
    }
    if (browserImageValid(data)) {
      image.src = `data:image/jpeg;base64,${data}`;
      shown = data;
      image.hidden = false;
      empty.hidden = true;
      return;
    }
    shown = null;
    image.hidden = true;
    image.removeAttribute("src");
    empty.hidden = false;
  }

  function applyState(state) {
    const meta = isObject(state) && isObject(state.meta) ? state.meta : {};
    const url = filled(meta.url) ? String(meta.url) : "";
    const page = url !== "" && url !== "about:blank";
    setText("task-browser-status", [meta.title, meta.url].filter(filled).map(String).join(" · "));
    showImage(isObject(state) ? state.image : undefined);
    controlButton.disabled = !page;
    browserError(filled(meta.error) ? errorText(meta.error) : "");
    if (page && !seenPage) {
      seenPage = true;
      if (!dismissed) {
        filePreview = false;
        tab = "browser";
        opened = true;
      }
    }
    setControl(meta.user_control === true);
    draw();
  }

  // Hands the browser back to the Engineer at once, outside the chain: the pane is leaving
  // this task (or the page is going away) and must not wait for queued input.
  function release() {
    if (!control || !task) return;
    invoke("desktop_task_browser_interact", { taskId: task, action: { action: "control", enabled: false } }).catch(() => {});
  }

  function reset() {
    release();
    task = getTaskId();
    opened = false;
    dismissed = false;
    filePreview = false;
    seenPage = false;
    setControl(false);
    controlButton.disabled = true;
    showImage(null);
    setText("task-browser-status", "");
    browserError("");
    toolsError("");
    draw();
  }

  async function refreshBrowser() {
    const id = getTaskId();
    if (!id || busy) return;
    if (id !== task) reset();
    task = id;
    busy = true;
    const current = () => getTaskId() === id && task === id;
    try {
      const state = await invoke("desktop_task_browser_preview", { taskId: id });
      if (current()) applyState(state);
    } catch (error) {
      if (current() && opened && tab === "browser") browserError(errorText(error));
    } finally {
      busy = false;
    }
  }

  function action(body) {
    const id = getTaskId();
    const step = async () => {
      if (!id || getTaskId() !== id) return;
      try {
        const state = await invoke("desktop_task_browser_interact", { taskId: id, action: body });
        if (getTaskId() === id) applyState(state);
      } catch (error) {
        if (getTaskId() === id) browserError(errorText(error));
      }
    };
    chain = chain.then(step, step);
    return chain;
  }

  function showFiles(changes) {
    const id = getTaskId();
    Promise.resolve()
      .then(() => loadFiles(changes))
      .catch((error) => {
        if (getTaskId() === id) toolsError(errorText(error));
      });
  }

  function chooseTab(name) {
    filePreview = false;
    tab = name;
    opened = true;
    draw();
    toolsError("");
    if (name === "browser") refreshBrowser();
    else showFiles(name === "changes");
  }

  function openChange() {
    filePreview = true;
    tab = "changes";
    opened = true;
    draw();
    // An error of the files or changes listing does not belong above a recorded change.
    toolsError("");
  }

  function close() {
    opened = false;
    dismissed = true;
    if (control) action({ action: "control", enabled: false });
    draw();
    header.focus();
  }

  function toggle() {
    if (!getTaskId()) return;
    if (opened) {
      close();
      return;
    }
    dismissed = false;
    opened = true;
    draw();
    // A reset hides the repository pane; reopening on its tab fills it again rather than
    // showing an empty pane.
    if (!filePreview && tab !== "browser") showFiles(tab === "changes");
  }

  for (const name of TABS) tabButtons[name].addEventListener("click", () => chooseTab(name));
  element("task-tools-close").addEventListener("click", close);
  element("task-browser-refresh").addEventListener("click", () => refreshBrowser());
  header.addEventListener("click", toggle);
  controlButton.addEventListener("click", () => {
    action({ action: "control", enabled: !control }).then(() => {
      if (control) image.focus();
    });
  });

  image.addEventListener("click", (event) => {
    if (!control) return;
    const box = image.getBoundingClientRect();
    const point = pagePoint(event.clientX - box.left, event.clientY - box.top, box.width, box.height);
    if (!point) return;
    action({ action: "click", ...point });
    image.focus();
  });
  image.addEventListener("keydown", (event) => {
    if (!control) return;
    const sent = keyAction(event);
    if (!sent) return;
    event.preventDefault();
    action(sent);
  });
  image.addEventListener("paste", (event) => {
    if (!control) return;
    event.preventDefault();
    const text = String(event.clipboardData?.getData("text/plain") ?? "").slice(0, MAX_PASTE_UNITS);
    if (text) action({ action: "text", text });
  });
  image.addEventListener(
    "wheel",
    (event) => {
      if (!control) return;
      event.preventDefault();
      action({ action: "scroll", pixels: Math.round(clamp(Number(event.deltaY) || 0, -MAX_SCROLL, MAX_SCROLL)) });
    },
    { passive: false },
  );
  documentRef.addEventListener("keydown", (event) => {
    if (event.key !== "Escape" || !opened || control) return;
    if (documentRef.querySelector("dialog[open]")) return;
    close();
  });
  events.addEventListener("pagehide", release);

  setControl(false);
  draw();
  return { reset, refreshBrowser, openChange, toggle };
}
