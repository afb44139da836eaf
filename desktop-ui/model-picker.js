// Model and preset picker of the composer. Until the chat feature brings it, there is no picker
// to open, so it is never busy.

export function installModelPicker() {
  return {
    busy: false,
    close() {},
    async refresh() {},
    sync() {},
  };
}
