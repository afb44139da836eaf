// The access menu and the chat approval poll. Until the access feature replaces this module
// there is no menu to rebuild and nothing is polled.

export function setupAccessControls() {
  return {
    async refresh() {},
  };
}
