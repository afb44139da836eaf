// Dictation and the call entry of the main window. Until the voice feature replaces this module
// no microphone or call window is ever opened, so it is never busy.

export function installVoice() {
  return {
    busy: false,
    close() {},
    sync() {},
    changedChat() {},
  };
}
