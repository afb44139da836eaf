// Screen view and control requests of the main window. Until the screen feature replaces this
// module no session is ever started. The wiring gives it now what the feature will need, checked
// like every installer's.
import { collaborators } from "./page-utils.js";

export function installComputer(given) {
  collaborators("installComputer", given, { required: ["invoke", "tr", "errorText", "authenticated"] });
  return {
    active: false,
    stop() {},
    changedChat() {},
  };
}
