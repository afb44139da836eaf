// Screen view and control requests of the main window. The local service records what a model
// asks for; this module polls for those requests, asks the user in one modal dialog at a time,
// lets them pick the source and starts the session, then shows who sees or controls the screen
// until the session ends. The module owns the request on display, the session flag and the
// annotation last shown; the service stays the authority over both.
import { collaborators } from "./page-utils.js";
import { chooseScreenSource, SCREEN_PERMISSION_DENIED } from "./screen-source.js";
import { stopBarInset } from "./stop-bar-area.js";
import { pointerFits, showVisualPointer } from "./call/live-visual.js";

const POLL_MS = 2000;
// A decision that fails for one of these ended the request itself (a stop overtaking the start
// among them); anything else is explained.
const REQUEST_ENDED = /expired|cancelled|permission_required|control_stopped/;

const TEXTS = {
  control: {
    title: "Разрешить работу с экраном?",
    description: "Dov сможет видеть выбранное окно или экран, нажимать мышью и вводить текст.",
    session: "Dov управляет выбранным экраном",
  },
  view: {
    title: "Разрешить просмотр экрана?",
    description: "Dov сможет видеть выбранное окно или экран и показывать нужные элементы.",
    session: "Dov видит выбранный экран",
  },
};
const textsOf = (mode) => (mode === "control" ? TEXTS.control : TEXTS.view);

const pageListen = (name, handler) => window.DesktopBridge.event.listen(name, handler);

export function installComputer(given) {
  const { invoke, tr, errorText, authenticated, timers, listen, documentRef, windowRef } =
    collaborators("installComputer", given, {
      required: ["invoke", "tr", "errorText"],
      optional: {
        authenticated: () => true,
        timers: globalThis,
        listen: pageListen,
        documentRef: globalThis.document,
        windowRef: globalThis,
      },
    });

  let request = null;
  let deciding = false;
  let session = false;
  let lastPoint = "";
  let polling = false;

  const make = (tag, className, text) => {
    const node = documentRef.createElement(tag);
    if (className) node.className = className;
    if (text !== undefined) node.textContent = text;
    return node;
  };
  const button = (className, text) => {
    const node = make("button", className, text);
    node.type = "button";
    return node;
  };

  // ---- The permission dialog
  const dialog = make("dialog", "screen-permission");
  const title = make("h2");
  const description = make("p", "permission-description");
  const reason = make("blockquote");
  const note = make("p", "permission-note");
  const actions = make("div", "permission-actions");
  const deny = button("secondary", tr("Не разрешать"));
  const allow = button("", tr("Выбрать экран и разрешить"));
  actions.append(deny, allow);
  dialog.append(make("div", "permission-symbol", "↗"), title, description, reason, note, actions);

  // ---- The access indicator
  const indicator = make("div", "screen-access-indicator");
  indicator.setAttribute("role", "status");
  indicator.hidden = true;
  const indicatorLabel = make("span", "screen-access-label");
  const switchOff = button("secondary", tr("Отключить доступ"));
  indicator.append(indicatorLabel, switchOff);

  // ---- The pointer dialog
  const pointDialog = make("dialog", "screen-point-dialog");
  const pointContent = make("div", "screen-point-content");
  const pointActions = make("div", "permission-actions");
  const pointClose = button("secondary", tr("Закрыть"));
  pointActions.append(pointClose);
  pointDialog.append(pointContent, pointActions);
  pointClose.addEventListener("click", () => pointDialog.close());

  documentRef.body.append(dialog, indicator, pointDialog);

  function closeDialog() {
    if (dialog.open) dialog.close();
  }

  function openRequest(item) {
    request = item;
    const texts = textsOf(item.mode);
    title.textContent = tr(texts.title);
    description.textContent = tr(texts.description);
    reason.textContent = typeof item.reason === "string" ? item.reason : "";
    note.textContent = tr("Только для текущей задачи. Доступ завершится вместе с ответом; его можно отключить в любой момент.");
    allow.hidden = false;
    deny.textContent = tr("Не разрешать");
    dialog.showModal();
    deny.focus();
    Promise.resolve()
      .then(() => invoke("desktop_show_main", {}))
      .catch(() => {});
  }

  // Under control the stop bar tops the screen: the page keeps the band the bar covers free
  // of its own controls. Read again at every state poll and resize, as the window may move.
  let controlled = false;
  function keepClearOfBar() {
    const band = controlled
      ? stopBarInset({
        screenX: windowRef.screenX,
        screenY: windowRef.screenY,
        outerWidth: windowRef.outerWidth,
        outerHeight: windowRef.outerHeight,
        innerWidth: windowRef.innerWidth,
        innerHeight: windowRef.innerHeight,
        screenWidth: windowRef.screen?.width,
      })
      : 0;
    if (band > 0) documentRef.body.style.setProperty("--screen-bar-inset", `${band}px`);
    else documentRef.body.style.removeProperty("--screen-bar-inset");
  }
  windowRef.addEventListener("resize", () => {
    if (controlled) keepClearOfBar();
  });

  function render(state) {
    session = state !== null && typeof state === "object" && state.active === true;
    indicator.hidden = !session;
    controlled = session && state.mode === "control";
    keepClearOfBar();
    if (!session) {
      if (pointDialog.open) pointDialog.close();
      lastPoint = "";
      return;
    }
    indicatorLabel.textContent = tr(textsOf(state.mode).session);
    const annotation = state.annotation;
    if (!annotation || typeof annotation !== "object") return;
    const operation = annotation.operation_id;
    if (typeof operation !== "string" || operation === "" || operation === lastPoint) return;
    // The frame and the pointer come from the model: a frame without a picture or a pointer
    // outside it is not drawn, and is not taken as shown either.
    if (typeof annotation.frame?.data !== "string" || !pointerFits(annotation.pointer)) return;
    lastPoint = operation;
    showVisualPointer(pointContent, annotation.frame, annotation.pointer);
    if (!pointDialog.open) pointDialog.show();
  }

  async function poll() {
    if (polling || !authenticated()) return;
    polling = true;
    try {
      if (session) render(await invoke("desktop_computer", { action: "state" }));
      const pending = await invoke("desktop_computer", { action: "pending" });
      const items = (Array.isArray(pending?.requests) ? pending.requests : []).filter(
        (item) => item !== null && typeof item === "object",
      );
      if (request && !deciding && !items.some((item) => item.request_id === request.request_id)) {
        request = null;
        closeDialog();
      }
      if (!request && !deciding && !dialog.open && items.length > 0) openRequest(items[0]);
    } catch {
      // An unavailable service shows nothing; the next poll asks again.
    } finally {
      polling = false;
    }
  }

  function setBusy(busy) {
    allow.disabled = busy;
    deny.disabled = busy;
  }

  async function decide(approve) {
    if (!request || deciding) return;
    deciding = true;
    setBusy(true);
    const asked = request;
    note.textContent = tr(approve ? "Выберите окно или экран в системном диалоге." : "Отклоняю запрос…");
    try {
      await invoke("desktop_computer", { action: "decide", requestId: asked.request_id, allow: approve });
      if (approve) {
        const choice = await chooseScreenSource(invoke, { mode: asked.mode });
        render(
          await invoke("desktop_computer", {
            action: "start",
            chatId: asked.chat_id,
            mode: asked.mode,
            requestId: asked.request_id,
            ...choice,
          }),
        );
      }
      request = null;
      closeDialog();
    } catch (error) {
      // The service may already hold the approval: refuse it again so nothing stays granted.
      if (approve) {
        Promise.resolve()
          .then(() => invoke("desktop_computer", { action: "decide", requestId: asked.request_id, allow: false }))
          .catch(() => {});
      }
      const message = String(error instanceof Error ? error.message : error);
      // Cancelling the chooser is the user's refusal, refused above: nothing to read.
      if (message === SCREEN_PERMISSION_DENIED) {
        request = null;
        closeDialog();
        return;
      }
      note.textContent = REQUEST_ENDED.test(message)
        ? tr("Запрос завершён. Доступ к экрану не предоставлен.")
        : errorText(error);
      allow.hidden = true;
      deny.textContent = tr("Закрыть");
      request = null;
    } finally {
      deciding = false;
      setBusy(false);
    }
  }

  allow.addEventListener("click", () => decide(true));
  deny.addEventListener("click", () => {
    if (request) decide(false);
    else closeDialog();
  });
  // Escape refuses a request on display; it may not close the dialog under a running decision,
  // and after a failure it only closes it.
  dialog.addEventListener("cancel", (event) => {
    if (!request && !deciding) return;
    event.preventDefault();
    decide(false);
  });

  async function stop() {
    await invoke("desktop_computer", { action: "stop" });
    render({ active: false });
  }

  switchOff.addEventListener("click", () => {
    stop().catch((error) => {
      indicatorLabel.textContent = errorText(error);
    });
  });

  Promise.resolve()
    .then(() => listen("screen-control-stopped", () => render({ active: false })))
    .catch(() => {});

  const timer = timers.setInterval(poll, POLL_MS);
  // The page is going: a running session must not outlive the window that shows it.
  windowRef.addEventListener("pagehide", () => {
    timers.clearInterval(timer);
    if (session) {
      Promise.resolve()
        .then(() => invoke("desktop_computer", { action: "stop" }))
        .catch(() => {});
    }
  });

  return {
    stop,
    changedChat() {},
    get active() {
      return session;
    },
  };
}
