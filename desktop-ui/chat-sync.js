import { collaborators } from "./page-utils.js";
// Keeps the main window in step with what other clients and the call window change: no one
// pushes changes, so the open chat's newest page and active run are read every tick and the chat
// list every few ticks. An answer is applied only while the selection it was asked for is still
// the current one; anything else is dropped without a word and read again later.

export const SYNC_TICK_MS = 2000;
export const SYNC_LIST_MS = 5000;
export const MERGE_BOUND = 240;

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
    pause,
    intervalMs,
    listMs,
  } = collaborators("createChatSync", given, {
    required: ["state", "readChats", "applyChats", "readSnapshot", "applySnapshot"],
    optional: {
      now: () => Date.now(),
      schedule: (step, ms) => setTimeout(step, ms),
      unschedule: (timer) => clearTimeout(timer),
      pause: () => new Promise((resolve) => setTimeout(resolve, 0)),
      intervalMs: SYNC_TICK_MS,
      listMs: SYNC_LIST_MS,
    },
  });
  let busy = false;
  let closed = false;
  let started = false;
  let timer = null;
  let lastListAt = -Infinity;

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
          // A long list arrives in a task of its own (carried over and parsed); drawing it waits
          // for the next, so that the window is not held for both at once.
          await pause();
          if (!current()) return;
          applyChats(answer);
          lastListAt = now();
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

  // Each tick books the next one before it runs, so a slow read never stretches the cadence; a
  // tick that finds one still in flight simply does nothing.
  function beat() {
    if (closed) return;
    timer = schedule(beat, intervalMs);
    tick();
  }

  return {
    tick,
    start() {
      if (started || closed) return;
      started = true;
      beat();
    },
    close() {
      closed = true;
      if (timer !== null) unschedule(timer);
      timer = null;
    },
  };
}
