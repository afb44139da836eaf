// The bar that tops the screen while the assistant controls it. It only tells: the stop
// shortcut belongs to the local service, and closing the window is the native side's, so the
// page sends no command. Its two texts follow the language without a reload.
import { text } from "./ui-locale.js";

export function installScreenStop(documentRef = document) {
  text(documentRef.getElementById("state"), "Dov управляет компьютером");
  text(documentRef.getElementById("shortcut-label"), "— остановить");
}

if (globalThis.DesktopBridge) installScreenStop();
