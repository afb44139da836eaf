// Stand-in for the call's screen-control coordinator until it is built: it never holds a
// grant, so every step is dropped and nothing is ever sent or reported as done.

export function createTrainer({ onStatus = () => {} } = {}) {
  return {
    available: false,
    authorize() {
      throw new Error("screen_capture_unsupported");
    },
    revoke() {
      onStatus("");
    },
    interrupt() {},
    step() {},
    committed() {},
    close() {
      onStatus("");
    },
    snapshot() {
      return null;
    },
  };
}
