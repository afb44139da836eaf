// The bar that tops the screen while the assistant controls it. It only tells: the stop
// shortcut belongs to the local service, and closing the window is the native side's, so the
// page sends no command. Its two texts follow the language without a reload.
import { text } from "./ui-locale.js";

// Where the screen blends no see-through windows the native side makes the window opaque and
// says so in the address ("surface=opaque"): the bar then fills the window edge to edge.
export function installScreenStop(documentRef = document, search = globalThis.location?.search ?? "") {
  if (new URLSearchParams(search).get("surface") === "opaque") documentRef.documentElement.dataset.surface = "opaque";
  text(documentRef.getElementById("state"), "Dov управляет компьютером");
  text(documentRef.getElementById("shortcut-label"), "— остановить");
}

if (globalThis.DesktopBridge) installScreenStop();
