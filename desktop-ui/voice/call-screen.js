// Stand-in for the call's screen sharing until it is built: sharing is unavailable, so the
// page hides its screen controls and any start fails with the code the error line explains.
// It takes the collaborators the real module takes (invoke, listen, chatId, trainer, visual,
// closing, screenPending, screenAvailable, usesWebAudio, interrupt, showError, clearError,
// clearPointer, documentRef) and uses none of them.

export function setupCallScreen() {
  const unsupported = async () => {
    throw new Error("screen_capture_unsupported");
  };
  return {
    screenAvailable: false,
    adapter: { start: unsupported, frame: unsupported, stop: async () => {} },
    startScreen: unsupported,
    stopScreen: async () => {},
  };
}
