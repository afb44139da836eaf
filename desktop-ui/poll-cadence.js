import { collaborators } from "./page-utils.js";
// The page's polls run at periods of their own (2, 3, 5 and 15 s), and each started whenever its
// section did, so a window left alone woke for a request about every half second: the page, the
// host and the engine's housekeeping (its collector's timers, its allocator's scavenger, which
// polls for a while after any work) each woke as often. Here every repeating timer keeps its
// own period but falls on one grid of the page's clock, so that polls whose periods meet (every
// 6 s for 2 and 3) run in one wake.

export function alignedTimers(given) {
  const { base, clock } = collaborators("alignedTimers", given, {
    required: [],
    optional: { base: globalThis, clock: () => Date.now() },
  });
  // The next point of the grid of `ms` after `after`. A timer that fires a little early or late
  // still books the one after the point it was meant for, never the same one again.
  const nextPoint = (ms, after) => (Math.floor(after / ms) + 1) * ms;

  function setInterval(step, ms) {
    const period = Math.max(1, Number(ms) || 0);
    const handle = { timer: null };
    const arm = (after) => {
      const at = nextPoint(period, after);
      handle.timer = base.setTimeout(run, Math.max(0, at - clock()));
    };
    function run() {
      // Half a period on: a late wake books the next point rather than two at once.
      arm(clock() + period / 2);
      step();
    }
    arm(clock());
    return handle;
  }

  function clearInterval(handle) {
    if (handle && handle.timer !== null) base.clearTimeout(handle.timer);
    if (handle) handle.timer = null;
  }

  return {
    setTimeout: (step, ms) => base.setTimeout(step, ms),
    clearTimeout: (timer) => base.clearTimeout(timer),
    setInterval,
    clearInterval,
  };
}
