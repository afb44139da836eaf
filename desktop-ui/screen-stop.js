// The bar that tops the screen while the assistant controls it. It only tells: the stop
// shortcut belongs to the local service, and closing the window is the native side's, so the
// page sends no command. Its texts follow the language without a reload.
import { text } from "./ui-locale.js";

const bridgeListen = (name, handler) => globalThis.DesktopBridge.event.listen(name, handler);

export function installScreenStop(documentRef = document, listen = bridgeListen) {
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
