// Screen view and control requests of the main window. Until the screen feature replaces this
// module no session is ever started.

export function installComputer() {
  return {
    active: false,
    stop() {},
    changedChat() {},
  };
}
