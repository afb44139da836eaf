// Dictation and the call entry of the main window. Until the voice feature replaces this module
// no microphone or call window is ever opened, so it is never busy. The wiring gives it now what
// the feature will need, checked like every installer's.
import { collaborators } from "./page-utils.js";

export function installVoice(given) {
  collaborators("installVoice", given, {
    required: ["invoke", "tr", "errorText", "computer", "refresh", "getChat", "canCall"],
  });
  return {
    busy: false,
    close() {},
    sync() {},
    changedChat() {},
  };
}
