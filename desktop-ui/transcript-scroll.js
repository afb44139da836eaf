import { collaborators } from "./page-utils.js";
// Transcripts that keep their newest content in view under a floating composer. A list follows
// its bottom until the user scrolls away from it; content changes are answered once per frame,
// however many arrive, so a streaming reply costs one scroll per frame.

const FOLLOW_DISTANCE = 80;

export function setupTranscriptScroll(given) {
  const { composer, lists, frame, Mutation, Resize, styleOf } = collaborators("setupTranscriptScroll", given, {
    required: ["composer", "lists"],
    optional: {
      frame: (step) => requestAnimationFrame(step),
      Mutation: globalThis.MutationObserver,
      Resize: globalThis.ResizeObserver,
      styleOf: (node) => getComputedStyle(node),
    },
  });
  const targets = lists.filter(Boolean);
  const following = new Map(targets.map((list) => [list, true]));
  const last = new Map(targets.map((list) => [list, { top: list.scrollTop, height: list.scrollHeight }]));
  let pending = false;
  let adjusting = false;

  const visible = (list) => list.clientHeight > 0;

  function adjust() {
    pending = false;
    adjusting = true;
    for (const list of targets) {
      if (following.get(list) && visible(list)) list.scrollTop = list.scrollHeight;
      last.set(list, { top: list.scrollTop, height: list.scrollHeight });
    }
    adjusting = false;
  }

  function scheduleAdjust() {
    if (pending) return;
    pending = true;
    frame(adjust);
  }

  function reserveComposerSpace() {
    if (!composer) return;
    const height = composer.getBoundingClientRect().height;
    if (!(height > 0)) return;
    const style = styleOf(composer);
    const margins = (parseFloat(style.marginTop) || 0) + (parseFloat(style.marginBottom) || 0);
    const space = `${Math.ceil(height + margins)}px`;
    for (const list of targets) list.parentElement?.style.setProperty("--composer-space", space);
    scheduleAdjust();
  }

  const cleanups = [];
  for (const list of targets) {
    const onScroll = () => {
      const before = last.get(list);
      const userMovedUp = list.scrollTop < before.top && list.scrollHeight === before.height;
      last.set(list, { top: list.scrollTop, height: list.scrollHeight });
      if (adjusting || !visible(list)) return;
      // The scroll that a wheel step up causes can land within the follow distance; it must not
      // undo the stop the wheel asked for. Moving back down, or new content, decides again.
      if (!following.get(list) && userMovedUp) return;
      following.set(list, list.scrollHeight - list.scrollTop - list.clientHeight < FOLLOW_DISTANCE);
    };
    const onWheel = (event) => {
      if (event.deltaY < 0) following.set(list, false);
    };
    list.addEventListener("scroll", onScroll, { passive: true });
    list.addEventListener("wheel", onWheel, { passive: true });
    cleanups.push(() => {
      list.removeEventListener("scroll", onScroll);
      list.removeEventListener("wheel", onWheel);
    });
  }

  if (Mutation) {
    const watcher = new Mutation(scheduleAdjust);
    for (const list of targets) watcher.observe(list, { childList: true, subtree: true, characterData: true });
    cleanups.push(() => watcher.disconnect());
  }
  if (Resize) {
    const sizes = new Resize(reserveComposerSpace);
    if (composer) sizes.observe(composer);
    for (const list of targets) sizes.observe(list);
    cleanups.push(() => sizes.disconnect());
  }
  reserveComposerSpace();

  const disconnect = () => {
    for (const cleanup of cleanups) cleanup();
  };
  // False once the user has scrolled a list away from its bottom.
  disconnect.following = (list) => following.get(list) !== false;
  return disconnect;
}
