import { test } from "node:test";
import assert from "node:assert/strict";
import { readFileSync } from "node:fs";
import { installDom } from "./dom.mjs";
import { fakeBridge, settle } from "./chat-fakes.mjs";
import { browserImageValid, keyAction, pagePoint, setupWorkPanel } from "../../desktop-ui/work-panel.js";
import { readableError } from "../../desktop-ui/readable-error.js";

const html = readFileSync(new URL("../../desktop-ui/index.html", import.meta.url), "utf8");
const JPEG = "/9j/4AAQSkZJRgABAQ==";
const pageState = (meta = {}, image = JPEG) => ({ image, meta: { url: "https://example.test/", title: "Пример", ...meta } });

// The pane on the real markup, with the bridge faked. `browser` answers previews and
// interactions unless a test replaces a handler.
function mountPanel({ handlers = {}, task = "t1", loadFiles } = {}) {
  const page = installDom({ html });
  const state = { task, browser: pageState({ url: "about:blank", title: "" }, ""), control: false };
  const bridge = fakeBridge({
    desktop_task_browser_preview: () => state.browser,
    desktop_task_browser_interact: ({ action }) => {
      if (action.action === "control") state.control = action.enabled;
      return { ...state.browser, meta: { ...state.browser.meta, user_control: state.control } };
    },
    ...handlers,
  });
  const $ = (id) => page.document.getElementById(id);
  const panel = setupWorkPanel({
    invoke: bridge.invoke,
    tr: (text) => text,
    errorText: readableError,
    getTaskId: () => state.task,
    loadFiles: loadFiles ?? (async () => {}),
    events: page.window,
  });
  const image = $("task-browser-image");
  image.getBoundingClientRect = () => ({ left: 10, top: 20, width: 480, height: 340, right: 490, bottom: 360 });
  const interactions = () => bridge.named("desktop_task_browser_interact").map((call) => call.args.action);
  const fire = (node, event) => {
    node.dispatchEvent(event);
    return event;
  };
  // Takes control as the user would: a real page first, then the control button.
  const takeControl = async () => {
    state.browser = pageState();
    await panel.refreshBrowser();
    $("task-browser-control").click();
    await settle();
    bridge.calls.length = 0;
  };
  return { page, window: page.window, panel, bridge, state, $, image, interactions, fire, takeControl, close: () => page.close() };
}

test("keys: named keys with Shift, typed characters, Ctrl+A, and keys left to the window", () => {
  const cases = [
    [{ key: "Tab", shiftKey: true }, { action: "key", key: "Shift+Tab" }],
    [{ key: "PageDown" }, { action: "key", key: "PageDown" }],
    [{ key: "a" }, { action: "text", text: "a" }],
    [{ key: "Ж", shiftKey: true }, { action: "text", text: "Ж" }],
    [{ key: "a", altKey: true }, null],
    [{ key: "A", ctrlKey: true }, { action: "key", key: "Control+a" }],
    [{ key: "a", metaKey: true }, { action: "key", key: "Control+a" }],
    [{ key: "V", ctrlKey: true }, null],
    [{ key: "c", ctrlKey: true }, null],
    [{ key: "F5" }, null],
    [{ key: "Shift", shiftKey: true }, null],
  ];
  for (const [event, expected] of cases) assert.deepEqual(keyAction(event), expected, JSON.stringify(event));
});

test("clicks map into the 960 × 680 page space; the image must be a bounded base64 text", () => {
  const points = [
    [[0, 0, 480, 340], { x: 0, y: 0 }],
    [[480, 340, 480, 340], { x: 959, y: 679 }],
    [[240, 170, 480, 340], { x: 480, y: 340 }],
    [[-5, 400, 480, 340], { x: 0, y: 679 }],
    [[10, 10, 0, 340], null],
  ];
  for (const [args, expected] of points) assert.deepEqual(pagePoint(...args), expected, String(args));
  const images = [
    ["A".repeat(71999), true],
    ["A".repeat(72000), false],
    ["", false],
    [JPEG, true],
    ["abc def", false],
    ["javascript:alert(1)", false],
    [null, false],
  ];
  for (const [image, valid] of images) assert.equal(browserImageValid(image), valid, String(image).slice(0, 20));
});

test("page states: about:blank stays shut, the first real page opens the pane once per task", async () => {
  const view = mountPanel();
  const { $, panel, state } = view;
  panel.reset();
  await panel.refreshBrowser();
  assert.equal($("task-tools-panel").hidden, true);
  assert.equal($("task-browser-control").disabled, true);
  assert.equal($("task-browser-empty").hidden, false);
  assert.equal($("task-browser-image").hidden, true);

  $("task-tab-files").click();
  $("task-tools-close").click();
  state.browser = pageState();
  await panel.refreshBrowser();
  assert.equal($("task-tools-panel").hidden, true, "closed by the user before the first page: stays closed");

  // A newly selected task may open by itself again, on the browser tab.
  state.task = "t2";
  panel.reset();
  assert.equal($("task-tab-files").getAttribute("aria-selected"), "true", "the tab outlives a reset");
  await panel.refreshBrowser();
  assert.equal($("task-tools-panel").hidden, false);
  assert.equal($("task-tab-browser").getAttribute("aria-selected"), "true");
  assert.equal($("task-tab-files").getAttribute("aria-selected"), "false");
  assert.equal($("task-browser-panel").hidden, false);
  assert.equal($("task-tools-repository").hidden, true);
  assert.ok($("task-workspace-layout").classList.contains("has-tools"));
  assert.equal($("refresh-tasks").getAttribute("aria-expanded"), "true");
  assert.equal($("task-browser-status").textContent, "Пример · https://example.test/");
  assert.equal($("task-browser-image").src, `data:image/jpeg;base64,${JPEG}`);
  assert.equal($("task-browser-empty").hidden, true);
  assert.equal($("task-browser-control").disabled, false);

  $("task-tools-close").click();
  assert.ok(!$("task-workspace-layout").classList.contains("has-tools"));
  assert.equal(view.page.document.activeElement, $("refresh-tasks"));
  await panel.refreshBrowser();
  assert.equal($("task-tools-panel").hidden, true, "after the user closed it, the same task does not reopen it");

  // Every refresh shows what it was answered: a new page and title replace the old ones, and
  // the same page after an empty state is shown again.
  state.browser = pageState({ title: "Другая" }, "QUJD");
  await panel.refreshBrowser();
  assert.equal($("task-browser-image").src, "data:image/jpeg;base64,QUJD");
  assert.equal($("task-browser-status").textContent, "Другая · https://example.test/");
  // The same picture again, as every tool event of a run brings it, leaves the image alone.
  const watch = new view.page.window.MutationObserver(() => {});
  watch.observe($("task-browser-image"), { attributes: true, attributeFilter: ["src"] });
  state.browser = pageState({ title: "Другая" }, "QUJD");
  await panel.refreshBrowser();
  await panel.refreshBrowser();
  assert.equal(watch.takeRecords().length, 0);
  watch.disconnect();
  state.browser = pageState({}, "");
  await panel.refreshBrowser();
  assert.equal($("task-browser-image").hasAttribute("src"), false);
  state.browser = pageState({}, "QUJD");
  await panel.refreshBrowser();
  assert.equal($("task-browser-image").src, "data:image/jpeg;base64,QUJD");
  assert.equal($("task-browser-image").hidden, false);

  // An image that fails the check is dropped, and the empty state comes back.
  state.browser = pageState({}, "A".repeat(72000));
  await panel.refreshBrowser();
  assert.equal($("task-browser-image").hidden, true);
  assert.equal($("task-browser-image").hasAttribute("src"), false);
  assert.equal($("task-browser-empty").hidden, false);
  view.close();
});

test("control: taking it, handing it back, and input only while the user holds it", async () => {
  const view = mountPanel();
  const { $, image, window, fire, interactions, bridge } = view;
  view.panel.reset();
  view.state.browser = pageState();
  await view.panel.refreshBrowser();
  const click = (x, y) => fire(image, new window.MouseEvent("click", { clientX: x, clientY: y, bubbles: true }));

  click(490, 360);
  fire(image, new window.KeyboardEvent("keydown", { key: "a", bubbles: true, cancelable: true }));
  await settle();
  assert.deepEqual(interactions(), [], "no input reaches the page without control");

  $("task-browser-control").click();
  await settle();
  assert.deepEqual(interactions(), [{ action: "control", enabled: true }]);
  assert.equal($("task-browser-control").textContent, "Передать Инженеру");
  assert.equal($("task-browser-control").getAttribute("aria-pressed"), "true");
  assert.equal($("task-browser-help").hidden, false);
  assert.ok(image.classList.contains("user-controlled"));
  assert.equal(view.page.document.activeElement, image);

  bridge.calls.length = 0;
  click(490, 360);
  const key = fire(image, new window.KeyboardEvent("keydown", { key: "Tab", shiftKey: true, bubbles: true, cancelable: true }));
  const alt = fire(image, new window.KeyboardEvent("keydown", { key: "a", altKey: true, bubbles: true, cancelable: true }));
  const paste = new window.Event("paste", { bubbles: true, cancelable: true });
  paste.clipboardData = { getData: (type) => (type === "text/plain" ? "x".repeat(10000) : "") };
  fire(image, paste);
  const nothing = new window.Event("paste", { bubbles: true, cancelable: true });
  nothing.clipboardData = { getData: () => "" };
  fire(image, nothing);
  const wheel = fire(image, new window.WheelEvent("wheel", { deltaY: 5000, bubbles: true, cancelable: true }));
  fire(image, new window.WheelEvent("wheel", { deltaY: -12.6, bubbles: true, cancelable: true }));
  await settle(8);
  assert.equal(key.defaultPrevented, true);
  assert.equal(alt.defaultPrevented, false);
  assert.equal(paste.defaultPrevented, true);
  assert.equal(wheel.defaultPrevented, true);
  const sent = interactions();
  assert.deepEqual(sent[0], { action: "click", x: 959, y: 679 });
  assert.deepEqual(sent[1], { action: "key", key: "Shift+Tab" });
  assert.equal(sent[2].text.length, 4096);
  assert.deepEqual(sent.slice(3), [
    { action: "scroll", pixels: 2000 },
    { action: "scroll", pixels: -13 },
  ]);

  // Escape belongs to the page while the user has control; the close button hands it back.
  bridge.calls.length = 0;
  fire(view.page.document, new window.KeyboardEvent("keydown", { key: "Escape", bubbles: true }));
  assert.equal($("task-tools-panel").hidden, false);
  $("task-tools-close").click();
  await settle();
  assert.deepEqual(interactions(), [{ action: "control", enabled: false }]);
  assert.equal($("task-browser-control").textContent, "Управлять");
  assert.equal($("task-browser-help").hidden, true);
  view.close();
});

test("interactions go one at a time in order; a second preview during one is not sent", async () => {
  const answers = [];
  const view = mountPanel();
  await view.takeControl();
  view.bridge.handlers.desktop_task_browser_interact = ({ action }) =>
    new Promise((resolve) => answers.push(() => resolve(pageState({ user_control: true, title: `${action.x}` }))));
  for (const x of [10, 20, 30]) view.fire(view.image, new view.window.MouseEvent("click", { clientX: x, clientY: 30 }));
  await settle();
  assert.equal(view.interactions().length, 1, "the next click waits for the previous answer");
  answers.shift()();
  await settle();
  assert.equal(view.interactions().length, 2);
  answers.shift()();
  await settle();
  answers.shift()();
  await settle();
  assert.deepEqual(view.interactions().map((action) => action.x), [0, 20, 40]);

  let finish;
  view.bridge.handlers.desktop_task_browser_preview = () => new Promise((resolve) => (finish = resolve));
  const first = view.panel.refreshBrowser();
  await view.panel.refreshBrowser();
  assert.equal(view.bridge.named("desktop_task_browser_preview").length, 1);
  finish(pageState({ user_control: true }));
  await first;
  view.bridge.handlers.desktop_task_browser_preview = () => pageState({ user_control: true });
  await view.panel.refreshBrowser();
  assert.equal(view.bridge.named("desktop_task_browser_preview").length, 2, "the next preview goes once the first is done");
  view.close();
});

test("leaving the task: reset and unload hand control back at once; a queued step of the old task is dropped", async () => {
  const view = mountPanel();
  await view.takeControl();
  const held = [];
  view.bridge.handlers.desktop_task_browser_interact = () => new Promise((resolve) => held.push(resolve));
  view.fire(view.image, new view.window.KeyboardEvent("keydown", { key: "Enter" }));
  view.fire(view.image, new view.window.KeyboardEvent("keydown", { key: "b" }));
  await settle();
  view.state.task = "t2";
  view.panel.reset();
  await settle();
  const calls = view.bridge.named("desktop_task_browser_interact").map((call) => call.args);
  assert.deepEqual(calls, [
    { taskId: "t1", action: { action: "key", key: "Enter" } },
    { taskId: "t1", action: { action: "control", enabled: false } },
  ]);
  for (const answer of held) answer(pageState({ user_control: true }));
  await settle(8);
  assert.equal(view.bridge.named("desktop_task_browser_interact").length, 2, "the typed text for t1 never reaches t2");
  assert.equal(view.$("task-browser-control").textContent, "Управлять", "t1's late state is not drawn for t2");
  view.close();

  const unload = mountPanel();
  await unload.takeControl();
  unload.window.dispatchEvent(new unload.window.Event("pagehide"));
  assert.deepEqual(unload.interactions(), [{ action: "control", enabled: false }]);
  unload.close();
});

test("tabs: files and changes call loadFiles; its failure shows mapped in the tools error", async () => {
  const asked = [];
  const view = mountPanel({
    loadFiles: async (changes) => {
      asked.push(changes);
      throw new Error("repository_unavailable");
    },
  });
  const { $ } = view;
  view.panel.reset();
  $("task-tab-files").click();
  await settle();
  assert.equal($("task-tools-error").textContent, "Не удалось подключиться. Попробуйте ещё раз чуть позже.");
  assert.equal($("task-tools-repository").hidden, false);
  assert.equal($("task-browser-panel").hidden, true);
  assert.equal($("task-repository").classList.contains("changes-only"), false);
  $("task-tab-changes").click();
  assert.equal($("task-tools-error").textContent, "", "choosing a tab clears the old error");
  await settle();
  assert.ok($("task-repository").classList.contains("changes-only"));
  assert.deepEqual(asked, [false, true]);

  // A recorded change shows in place of the repository, on the changes tab, without the
  // listing's error above it.
  assert.notEqual($("task-tools-error").textContent, "");
  view.panel.openChange();
  assert.equal($("task-tools-error").textContent, "");
  assert.equal($("task-file-preview").hidden, false);
  assert.equal($("task-tools-repository").hidden, true);
  $("task-tab-browser").click();
  await settle();
  assert.equal($("task-file-preview").hidden, true);
  assert.equal(view.bridge.named("desktop_task_browser_preview").length, 1);
  view.close();
});

test("toggle and Escape: nothing without a task; Escape leaves an open dialog alone", async () => {
  const view = mountPanel({ task: "" });
  const { $, panel, window } = view;
  $("refresh-tasks").click();
  assert.equal($("task-tools-panel").hidden, true);
  view.state.task = "t1";
  panel.reset();
  $("refresh-tasks").click();
  assert.equal($("task-tools-panel").hidden, false);
  assert.equal($("refresh-tasks").getAttribute("aria-expanded"), "true");
  $("settings-dialog").showModal();
  view.page.document.dispatchEvent(new window.KeyboardEvent("keydown", { key: "Escape" }));
  assert.equal($("task-tools-panel").hidden, false);
  $("settings-dialog").close();
  view.page.document.dispatchEvent(new window.KeyboardEvent("keydown", { key: "Escape" }));
  assert.equal($("task-tools-panel").hidden, true);
  $("refresh-tasks").click();
  assert.equal($("task-tools-panel").hidden, false);
  $("refresh-tasks").click();
  assert.equal($("task-tools-panel").hidden, true);
  view.close();
});

test("failures: a preview's error shows only on the open browser tab of the same task; an interaction's always", async () => {
  const view = mountPanel({
    handlers: {
      desktop_task_browser_preview: () => {
        throw new Error("daemon_unreachable");
      },
    },
  });
  const { $, panel } = view;
  panel.reset();
  await panel.refreshBrowser();
  assert.equal($("task-browser-error").textContent, "", "pane closed: dropped");
  panel.toggle();
  await panel.refreshBrowser();
  assert.equal($("task-browser-error").textContent, "Не удалось подключиться. Попробуйте ещё раз чуть позже.");

  let fail;
  view.bridge.handlers.desktop_task_browser_preview = () => new Promise((_, reject) => (fail = reject));
  $("task-browser-error").textContent = "";
  const late = panel.refreshBrowser();
  view.state.task = "t2";
  panel.reset();
  fail(new Error("daemon_unreachable"));
  await late;
  assert.equal($("task-browser-error").textContent, "", "another task's failure is dropped");

  view.bridge.handlers.desktop_task_browser_preview = () => pageState({ error: "timeout" });
  await panel.refreshBrowser();
  assert.equal($("task-browser-error").textContent, "Не удалось подключиться. Попробуйте ещё раз чуть позже.");
  view.bridge.handlers.desktop_task_browser_interact = () => {
    throw new Error("desktop_browser_interaction_invalid");
  };
  $("task-browser-control").click();
  await settle();
  assert.equal($("task-browser-error").textContent, "Не удалось выполнить действие. Попробуйте ещё раз.");
  view.close();
});
