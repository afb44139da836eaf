import { collaborators } from "./page-utils.js";
// The shell's own periodic work: keep the local service alive and the device state fresh
// while the window is on screen, and catch up once when it comes back.

export const SHELL_POLL_MS = 15000;

export function startShellPoller(given) {
  const {
    documentRef,
    timers,
    intervalMs,
    refreshRuntime,
    refreshLocalDevice,
    renderEndpoint,
  } = collaborators("startShellPoller", given, {
    required: ["refreshRuntime", "refreshLocalDevice", "renderEndpoint"],
    optional: { documentRef: globalThis.document, timers: globalThis, intervalMs: SHELL_POLL_MS },
  });
  const visible = () => documentRef.visibilityState === "visible";
  const run = async (redraw) => {
    try {
      await refreshRuntime();
      await refreshLocalDevice();
      if (redraw) renderEndpoint();
    } catch {
      // The next round tries again; the entry panels report connection failures themselves.
    }
  };
  const timer = timers.setInterval(() => {
    if (visible()) run(true);
  }, intervalMs);
  const onVisibility = () => {
    if (visible()) run(false);
  };
  documentRef.addEventListener("visibilitychange", onVisibility);
  return {
    stop() {
      timers.clearInterval(timer);
      documentRef.removeEventListener("visibilitychange", onVisibility);
    },
  };
}
