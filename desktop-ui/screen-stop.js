// The bar that tops the screen while the assistant controls it. It only tells: the stop
// shortcut belongs to the local service, and closing the window is the native side's, so the
// page sends no command. Its texts follow the language without a reload.
import { text } from "./ui-locale.js";

const bridgeListen = (name, handler) => globalThis.DesktopBridge.event.listen(name, handler);

// Where the screen blends no see-through windows the native side makes the window opaque and
// says so in the address ("surface=opaque"): the bar then fills the window edge to edge.
export function installScreenStop(
  documentRef = document,
  search = globalThis.location?.search ?? "",
  listen = bridgeListen,
) {
  if (new URLSearchParams(search).get("surface") === "opaque") documentRef.documentElement.dataset.surface = "opaque";
  const state = documentRef.getElementById("state");
  text(state, "Dov управляет компьютером");
  text(documentRef.getElementById("shortcut-label"), "— остановить");
  // A stop the service did not take leaves control running and this bar up: it says so, and
  // the next close tries again.
  Promise.resolve()
    .then(() => listen("screen-stop-failed", () => text(state, "Остановить не удалось")))
    .catch(() => {});
}

if (globalThis.DesktopBridge) installScreenStop();
