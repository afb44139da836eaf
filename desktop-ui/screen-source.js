// The one dialog in which the user picks what the assistant may see or control: a window or a
// monitor of the local service's list, or, where the system shows its own picker, only the
// kind of source. Source titles come from other programs: they reach `textContent` untranslated.
import { text } from "./ui-locale.js";

export const SCREEN_PERMISSION_DENIED = "screen_permission_denied";

const STYLE_SHEET = "screen-source.css";
const MONITOR_NUMBER = /^Экран (\d+)(?= · |$)/;

function ensureStyleSheet(documentRef) {
  if (documentRef.querySelector("link[data-screen-source]")) return;
  const link = documentRef.createElement("link");
  link.rel = "stylesheet";
  link.href = STYLE_SHEET;
  link.setAttribute("data-screen-source", "");
  documentRef.head.append(link);
}

function node(documentRef, tag, className) {
  const element = documentRef.createElement(tag);
  if (className) element.className = className;
  return element;
}

// A row's label: the translated prefix bound to the catalog, the title as the service sent it.
function labelRow(documentRef, row, source) {
  const title = typeof source.title === "string" ? source.title : String(source.title ?? "");
  const prefix = node(documentRef, "span", "screen-source-kind");
  const rest = documentRef.createTextNode(title);
  if (source.type === "window") {
    text(prefix, () => "Окно · ");
  } else if (source.type === "monitor" && MONITOR_NUMBER.test(title)) {
    const [whole, number] = title.match(MONITOR_NUMBER);
    text(prefix, () => "Экран {0}", [number]);
    rest.data = title.slice(whole.length);
  } else {
    row.append(rest);
    return;
  }
  row.append(prefix, rest);
}

function headings(call, mode) {
  if (call) {
    return {
      title: "Подключить экран к разговору",
      hint: "Выберите окно или экран. После подключения попросите Юву показать или продемонстрировать нужное действие.",
    };
  }
  if (mode === "control") {
    return {
      title: "Выберите источник для управления",
      hint: "Dov сможет перемещать мышь, нажимать и вводить текст в выбранном источнике.",
    };
  }
  return { title: "Что показать Юве?", hint: "Передаётся только выбранное окно или экран." };
}

// How the user ends what they are about to allow, named where it is: the call window's buttons
// in a call, the main window's indicator outside one. The bar only shows under control; X11
// cannot keep it out of a captured monitor, so nothing here says it stays out of the picture.
function stopHint(call, mode) {
  if (call) {
    return mode === "control"
      ? "Чтобы остановить управление, нажмите Ctrl+Alt+Esc или «Остановить» в окне звонка. Плашка сверху пропускает нажатия."
      : "Показ экрана завершает кнопка «Экран» в окне звонка.";
  }
  return mode === "control"
    ? "Чтобы остановить управление, нажмите Ctrl+Alt+Esc или «Отключить доступ» в окне YuvoAI. Плашка сверху пропускает нажатия."
    : "Показ экрана завершает кнопка «Отключить доступ» в окне YuvoAI.";
}

export async function chooseScreenSource(invoke, options = {}) {
  const { call = false, mode = "view", sourceType = "window" } = options;
  const documentRef = globalThis.document;
  const list = await invoke("desktop_computer", { action: call ? "call_sources" : "sources" });
  const systemPicker = list?.system_picker === true;
  const sources = Array.isArray(list?.sources)
    ? list.sources.filter((source) => source !== null && typeof source === "object")
    : [];
  const pickedBySystem = (chosenMode) => ({ sourceType: chosenMode === "control" ? "monitor" : sourceType, mode: chosenMode });
  if (!call && systemPicker) return pickedBySystem(mode);

  ensureStyleSheet(documentRef);
  const dialog = node(documentRef, "dialog", "screen-source-dialog");
  const { title: titleKey, hint: hintKey } = headings(call, mode);
  const title = node(documentRef, "h2");
  text(title, () => titleKey);
  const hint = node(documentRef, "p", "screen-source-hint");
  text(hint, () => hintKey);

  const listNode = node(documentRef, "div", "screen-source-list");
  let selected = null;
  const accept = node(documentRef, "button");
  accept.type = "button";
  accept.disabled = !systemPicker;
  const rows = [];
  if (systemPicker) {
    const note = node(documentRef, "p", "screen-source-system");
    text(note, () =>
      "Источник выбирается в следующем системном окне. Для управления система запросит доступ к экрану, мыши и клавиатуре.");
    listNode.append(note);
  } else if (sources.length === 0) {
    const empty = node(documentRef, "p", "screen-source-empty");
    text(empty, () => "Нет доступных окон. Откройте нужное приложение и повторите выбор.");
    listNode.append(empty);
  } else {
    for (const source of sources) {
      const row = node(documentRef, "button", "screen-source-item");
      row.type = "button";
      row.setAttribute("aria-pressed", "false");
      labelRow(documentRef, row, source);
      row.addEventListener("click", () => {
        selected = source;
        for (const other of rows) other.setAttribute("aria-pressed", other === row ? "true" : "false");
        accept.disabled = false;
      });
      rows.push(row);
      listNode.append(row);
    }
  }

  dialog.append(title, hint, listNode);
  let permission = null;
  if (call) {
    const label = node(documentRef, "label", "screen-source-permission");
    permission = node(documentRef, "input");
    permission.type = "checkbox";
    permission.checked = true;
    const caption = node(documentRef, "span");
    text(caption, () => "Разрешить Юве по моим просьбам показывать и управлять выбранным источником");
    label.append(permission, caption);
    dialog.append(label);
  }
  const stop = node(documentRef, "p", "screen-source-stop");
  dialog.append(stop);

  const actions = node(documentRef, "div", "screen-source-actions");
  const cancel = node(documentRef, "button", "secondary");
  cancel.type = "button";
  text(cancel, () => "Отмена");
  const acceptKey = () => {
    if (call) return permission.checked ? "Подключить и разрешить" : "Подключить только просмотр";
    return mode === "control" ? "Выбрать и разрешить управление" : "Показать выбранное";
  };
  const chosenMode = () => (call ? (permission.checked ? "control" : "view") : mode);
  const showChoice = () => {
    text(accept, acceptKey);
    text(stop, () => stopHint(call, chosenMode()));
  };
  showChoice();
  actions.append(cancel, accept);
  dialog.append(actions);

  return new Promise((resolve, reject) => {
    let settled = false;
    const finish = (outcome, value) => {
      if (settled) return;
      settled = true;
      if (dialog.open) dialog.close();
      dialog.remove();
      outcome(value);
    };
    const refuse = () => finish(reject, new Error(SCREEN_PERMISSION_DENIED));
    // Ticking the box changes what the accept button says and how the user will stop it.
    permission?.addEventListener("change", showChoice);
    cancel.addEventListener("click", refuse);
    dialog.addEventListener("cancel", (event) => {
      event.preventDefault();
      refuse();
    });
    accept.addEventListener("click", () => {
      if (selected) {
        finish(resolve, { sourceId: selected.id, sourceType: selected.type, mode: chosenMode() });
      } else if (systemPicker) {
        finish(resolve, pickedBySystem(chosenMode()));
      }
    });
    documentRef.body.append(dialog);
    dialog.showModal();
    cancel.focus();
  });
}
