// The call window's shared screen: the native screen adapter its visual session captures
// through, and the screen controls. The page never captures the screen itself: the local service
// lists the sources, captures the chosen one and performs the coordinator's input, and the
// service's stop (the bar's shortcut or its close) reaches the page as an event.
import { collaborators } from "../page-utils.js";
import { chooseScreenSource, SCREEN_PERMISSION_DENIED } from "../screen-source.js";

const IDS = ["screen-toggle", "trainer-toggle", "screen-settings", "screen-source", "screen-request", "screen-allow", "screen-deny"];

const fail = (code) => new Error(code);

// The page gives: `chatId`; `trainer` (the coordinator it created); getters of the current
// `visual` session (null before one exists), of `closing` and of `screenPending` (the visual
// session's `pending`); `screenAvailable`; `usesWebAudio` (the player's backend); `interrupt`
// (the conversation's, answering a promise); and its error display and pointer clearing. It gets
// `adapter` for the visual session's `screenAdapter`, `visualFailed(error)` for the
// conversation's visual failures and `reconnecting()` for a reconnection; ending the call closes
// the coordinator itself. Whether the screen's controls show is this module's alone to say.
export function setupCallScreen(given) {
  const {
    invoke, listen, chatId, trainer, visual, closing, screenPending, screenAvailable, usesWebAudio, interrupt,
    showError, clearError, clearPointer, documentRef, chooseSource,
  } = collaborators("setupCallScreen", given, {
    required: [
      "invoke", "listen", "chatId", "trainer", "visual", "closing", "screenPending", "screenAvailable", "usesWebAudio",
      "interrupt", "showError", "clearError", "clearPointer",
    ],
    optional: { documentRef: globalThis.document, chooseSource: chooseScreenSource },
  });

  const elements = {};
  for (const id of IDS) {
    elements[id] = documentRef.getElementById(id);
    if (!elements[id]) throw new Error(`setupCallScreen: missing element "${id}"`);
  }
  const trainerToggle = elements["trainer-toggle"];
  const sourceSelect = elements["screen-source"];
  elements["screen-toggle"].hidden = !screenAvailable;
  elements["screen-settings"].hidden = !screenAvailable;

  function showControl(control) {
    trainerToggle.hidden = !control;
    trainerToggle.setAttribute("aria-pressed", control ? "true" : "false");
  }
  const hideControl = () => showControl(false);
  // What a handler does after a click: its failure is shown, never thrown into the event loop.
  // A cancelled source choice is the user's own decision, not a failure to read.
  const shown = (pending) => Promise.resolve(pending).catch((error) => {
    if (error?.message !== SCREEN_PERMISSION_DENIED) showError(error);
  });
  const attempt = (step) => new Promise((resolve) => resolve(step()));

  async function startScreen() {
    if (!screenAvailable) throw fail("screen_capture_unsupported");
    const preferred = sourceSelect.value === "monitor" ? "monitor" : "window";
    const choice = await chooseSource(invoke, { call: true, mode: "control", sourceType: preferred });
    if (closing()) throw fail("voice_closed");
    if (choice.sourceType === "window" || choice.sourceType === "monitor") sourceSelect.value = choice.sourceType;
    const answer = await invoke("desktop_computer", { action: "call_start", chatId, mode: choice.mode, ...choice });
    if (closing()) {
      // The session opened for a call that is ending: nobody is left to stop it later.
      await attempt(() => invoke("desktop_computer", { action: "call_stop" })).catch(() => {});
      return undefined;
    }
    const control = choice.mode === "control";
    if (control) {
      const features = Array.isArray(answer?.features) && answer.features.length > 0 ? answer.features : null;
      trainer.authorize({
        session_id: answer?.session_id,
        platform: usesWebAudio() ? "windows" : "linux",
        source_type: choice.sourceType,
        ...(features ? { features } : {}),
      });
    }
    showControl(control);
    return answer;
  }

  const frame = () => invoke("desktop_computer", { action: "call_frame" });

  async function stopScreen() {
    trainer.revoke();
    if (!closing()) shown(attempt(interrupt));
    hideControl();
    await invoke("desktop_computer", { action: "call_stop" });
  }

  // Switches the visual session's screen; the session calls the adapter below.
  function screenOff() {
    const session = visual();
    return session ? session.disableScreen() : Promise.resolve();
  }
  function screenOn() {
    const session = visual();
    return session ? session.enableScreen() : Promise.resolve();
  }
  const screenShared = () => Boolean(visual()?.screenEnabled);

  function withdraw() {
    trainer.revoke();
    hideControl();
  }

  elements["screen-toggle"].addEventListener("click", () => {
    clearError();
    clearPointer();
    withdraw();
    shown(screenShared() ? screenOff() : screenOn());
  });

  // Stopping control also ends the share: the assistant keeps no view it was given for control.
  trainerToggle.addEventListener("click", () => {
    if (closing() || screenPending()) return;
    clearError();
    withdraw();
    shown(screenOff());
  });

  sourceSelect.addEventListener("change", () => {
    withdraw();
    if (!screenShared()) return;
    shown(screenOff().then(screenOn));
  });

  elements["screen-allow"].addEventListener("click", () => {
    if (closing()) return;
    elements["screen-request"].hidden = true;
    clearError();
    shown(screenOn());
  });
  elements["screen-deny"].addEventListener("click", () => {
    elements["screen-request"].hidden = true;
  });

  // The service ended every control session (the bar's shortcut or its close).
  const listening = attempt(() =>
    listen("screen-control-stopped", () => {
      withdraw();
      screenOff().catch(() => {});
    }),
  );
  listening.catch(() => {});

  return {
    adapter: { start: startScreen, frame, stop: stopScreen },
    startScreen,
    stopScreen,
    listening,
    // The conversation lost its view of the screen: nothing may act on it any more.
    visualFailed(error) {
      withdraw();
      screenOff().catch(() => {});
      showError(error);
    },
    reconnecting: withdraw,
  };
}
