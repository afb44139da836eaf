import { collaborators } from "./page-utils.js";
// Keeps the main window in step with what other clients and the call window change: no one
// pushes changes, so the open chat's newest page and active run are read every tick and the chat
// list every few ticks. An answer is applied only while the selection it was asked for is still
// the current one; anything else is dropped without a word and read again later.

export const SYNC_TICK_MS = 2000;
export const SYNC_LIST_MS = 5000;
export const MERGE_BOUND = 240;
// How long a list answer waits for a frame before it is drawn anyway: a window that is hidden or
// covered may draw none.
export const DRAW_WAIT_MS = 100;

// Joins the newest page to the rendered messages: older pages the user loaded stay, the
// overlapping tail is replaced by the service's (with its edits and deletions). When the page no
// longer joins the rendered window, or joining would pass the bound, nothing changes and the
// transcript is marked detached.
export function mergeLatestMessages(rendered = [], page = [], bound = MERGE_BOUND) {
  if (rendered.length === 0) return { rows: page, detached: false };
  const firstId = page.length > 0 ? page[0] && page[0].id : undefined;
  const at = firstId === undefined || firstId === null || firstId === ""
    ? -1
    : rendered.findIndex((message) => message && message.id === firstId);
  const rows = at >= 0 ? [...rendered.slice(0, at), ...page] : page;
  const outrun = at < 0 && rendered.length > page.length && page.length > 0;
  if (rows.length > bound || outrun) return { rows: rendered, detached: true };
  return { rows, detached: false };
}

function sameSelection(asked, now) {
  return (
    Boolean(now) &&
    now.enabled === true &&
    now.blocked !== true &&
    now.chatId === asked.chatId &&
    now.epoch === asked.epoch &&
    now.runId === asked.runId
  );
}

export function createChatSync(given) {
  const {
    state,
    readChats,
    applyChats,
    readSnapshot,
    applySnapshot,
    now,
    schedule,
    unschedule,
    frame,
    pause,
    repeat,
    stopRepeat,
    intervalMs,
    listMs,
  } = collaborators("createChatSync", given, {
    required: ["state", "readChats", "applyChats", "readSnapshot", "applySnapshot"],
    optional: {
      now: () => Date.now(),
      schedule: (step, ms) => setTimeout(step, ms),
      unschedule: (timer) => clearTimeout(timer),
      frame: (step) => globalThis.requestAnimationFrame(step),
      pause: undefined,
      // A repeating timer (the page's, on the grid its other polls share); by default the
      // ticks are booked one by one.
      repeat: undefined,
      stopRepeat: undefined,
      intervalMs: SYNC_TICK_MS,
      listMs: SYNC_LIST_MS,
    },
  });
  if (Boolean(repeat) !== Boolean(stopRepeat))
    throw new Error("createChatSync: repeat and stopRepeat come together");
  let busy = false;
  let closed = false;
  let started = false;
  let timer = null;
  let lastListAt = -Infinity;

  // Until the task after the next painted frame, or the bound.
  const afterFrame = () =>
    new Promise((resolve) => {
      let done = false;
      const go = () => {
        if (done) return;
        done = true;
        unschedule(bound);
        resolve();
      };
      const bound = schedule(go, DRAW_WAIT_MS);
      frame(() => schedule(go, 0));
    });
  const beforeDraw = pause ?? afterFrame;

  async function tick() {
    if (closed || busy) return;
    const asked = state();
    if (!asked || asked.enabled !== true || asked.blocked === true) return;
    busy = true;
    const current = () => !closed && sameSelection(asked, state());
    const reads = [];
    if (now() - lastListAt >= listMs) {
      reads.push(
        (async () => {
          const answer = await readChats();
          // A list answered counts for the period even when it is dropped below: the list is the
          // same whichever chat is open, and a chat opened while it was read would otherwise
          // have the list read again at the next tick.
          lastListAt = now();
          // A long list arrives in a task of its own (carried over and parsed), and the window
          // paints no frame while the host hands it over. Drawing it waits until a frame has been
          // painted, so that the window is not held for the read and the draw at once.
          await beforeDraw();
          if (!current()) return;
          applyChats(answer);
        })(),
      );
    }
    if (asked.chatId) {
      reads.push(
        (async () => {
          const answer = await readSnapshot(asked);
          if (!current()) return;
          await applySnapshot(answer, asked);
        })(),
      );
    }
    await Promise.allSettled(reads);
    busy = false;
  }

  // Each tick is booked before the one before it runs, so a slow read never stretches the
  // cadence; a tick that finds one still in flight simply does nothing.
  const every =
    repeat ??
    ((step, ms) => {
      const booked = { timer: null };
      const go = () => {
        booked.timer = schedule(go, ms);
        step();
      };
      booked.timer = schedule(go, ms);
      return booked;
    });
  const stopEvery = repeat ? stopRepeat : (booked) => unschedule(booked.timer);

  return {
    tick,
    start() {
      if (started || closed) return;
      started = true;
      timer = every(() => {
        if (!closed) tick();
      }, intervalMs);
      tick();
    },
    close() {
      closed = true;
      if (timer !== null) stopEvery(timer);
      timer = null;
    },
  };
}
