// The call window's page until the voice pipeline arrives: it names the call's kind, switches
// the call's chat to the call's settings, and ends the call from its button or from the
// window's close request, once.
import { text } from "./ui-locale.js";

export async function installCallPage({ invoke, listen, documentRef = document, search = location.search }) {
  const params = new URLSearchParams(search);
  const chatId = params.get("chat") ?? "";
  const callId = params.get("call_id") ?? "";
  const video = params.get("mode") === "video";
  const errorLine = documentRef.getElementById("call-error");
  const endButton = documentRef.getElementById("end-call");
  text(documentRef.getElementById("call-kind"), video ? "Видеозвонок" : "Голосовой звонок");
  text(endButton, "Завершить");

  // The codes as the native side answers them; the call page's own error texts come with it.
  const showError = (error) => {
    errorLine.textContent = String(error instanceof Error ? error.message : error);
    errorLine.hidden = false;
  };
  let ended = false;
  const end = async () => {
    if (ended) return;
    ended = true;
    endButton.disabled = true;
    try {
      await invoke("desktop_close_call", { chatId, callId, sessionId: null, playbackId: null });
    } catch (error) {
      showError(error);
    }
  };
  endButton.addEventListener("click", end);
  // Listening first: a close request that comes while the call is prepared still ends it.
  await listen("call-close-requested", end);
  try {
    await invoke("desktop_prepare_call", { chatId, callId });
    await invoke("desktop_call_updated", { chatId });
  } catch (error) {
    showError(error);
  }
  return { end };
}

if (globalThis.DesktopBridge) {
  installCallPage({ invoke: DesktopBridge.core.invoke, listen: DesktopBridge.event.listen });
}
