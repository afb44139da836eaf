import { test } from "node:test";
import assert from "node:assert/strict";
import { createChatSync, mergeLatestMessages } from "../../desktop-ui/chat-sync.js";

const span = (from, to, extra = {}) =>
  Array.from({ length: to - from + 1 }, (_, index) => ({ id: `m${from + index}`, content: `t${from + index}`, ...extra }));
const ids = (rows) => rows.map((row) => row.id);

test("mergeLatestMessages joins, replaces the tail, or detaches", () => {
  const older = span(1, 160);
  const joined = mergeLatestMessages(older, span(83, 162));
  assert.equal(joined.detached, false);
  assert.deepEqual(ids(joined.rows), ids(span(1, 162)));

  const full = span(1, 240);
  const over = mergeLatestMessages(full, span(162, 241));
  assert.equal(over.detached, true);
  assert.equal(over.rows, full);

  // More than a page arrived while older pages are shown: the window no longer joins.
  const outrun = mergeLatestMessages(older, span(250, 329));
  assert.equal(outrun.detached, true);
  assert.equal(outrun.rows, older);

  const first = span(1, 80);
  const replaced = mergeLatestMessages(first, span(82, 161));
  assert.equal(replaced.detached, false);
  assert.deepEqual(ids(replaced.rows), ids(span(82, 161)));

  assert.deepEqual(mergeLatestMessages(first, []), { rows: [], detached: false });
  assert.deepEqual(mergeLatestMessages([], span(1, 3)), { rows: span(1, 3), detached: false });

  const edited = span(1, 80);
  edited[79] = { id: "m80", content: "changed elsewhere" };
  const withEdit = mergeLatestMessages(span(1, 80), edited);
  assert.equal(withEdit.rows[79].content, "changed elsewhere");
  const deleted = mergeLatestMessages(span(1, 80), span(1, 79));
  assert.deepEqual(ids(deleted.rows), ids(span(1, 79)));

  // Messages are matched by id only, never by their text, and a page without ids never joins.
  const noIds = mergeLatestMessages([{ content: "a" }, { content: "b" }], [{ content: "a" }]);
  assert.equal(noIds.detached, true);
});

// A hand-driven clock and timer queue; reads answer when the test resolves them.
function harness({ snapshot, frames } = {}) {
  let clock = 0;
  const timers = [];
  const calls = { chats: [], messages: [], appliedChats: [], appliedSnapshots: [] };
  const deferred = () => {
    let resolve;
    let reject;
    const promise = new Promise((ok, fail) => {
      resolve = ok;
      reject = fail;
    });
    return { promise, resolve, reject };
  };
  const state = { enabled: true, blocked: false, chatId: "c1", epoch: 1, runId: "", ...snapshot };
  const sync = createChatSync({
    state: () => ({ ...state }),
    readChats: () => {
      const read = deferred();
      calls.chats.push(read);
      return read.promise;
    },
    applyChats: (answer) => calls.appliedChats.push(answer),
    readSnapshot: (asked) => {
      const read = deferred();
      calls.messages.push({ asked, ...read });
      return read.promise;
    },
    applySnapshot: (answer, asked) => calls.appliedSnapshots.push({ answer, asked }),
    now: () => clock,
    schedule: (step, ms) => {
      const timer = { step, at: clock + ms, live: true };
      timers.push(timer);
      return timer;
    },
    unschedule: (timer) => {
      timer.live = false;
    },
    // The page's pause before drawing a list is a real zero timeout, which may come after the
    // tests' settle (setImmediate); here it ends with the answer's own microtasks.
    pause: frames ? undefined : () => Promise.resolve(),
    frame: (step) => frames.push(step),
  });
  const advance = async (ms) => {
    const until = clock + ms;
    for (;;) {
      const next = timers.filter((timer) => timer.live && timer.at <= until).sort((a, b) => a.at - b.at)[0];
      if (!next) break;
      next.live = false;
      clock = next.at;
      next.step();
      await settle();
    }
    clock = until;
  };
  return { sync, calls, state, advance, timers };
}
const settle = () => new Promise((resolve) => setImmediate(resolve));

async function answerAll(calls) {
  for (const read of calls.chats) read.resolve?.({ chats: [] });
  for (const read of calls.messages) read.resolve?.({ messages: [] });
  await settle();
}

test("the list is read at most every 5 s, and again at the next tick after a failure", async () => {
  const { sync, calls, advance } = harness();
  sync.start();
  await settle();
  assert.equal(calls.chats.length, 1);
  assert.equal(calls.messages.length, 1);
  calls.chats[0].resolve({ chats: [{ id: "c1" }] });
  calls.messages[0].resolve({ messages: [] });
  await settle();
  assert.equal(calls.appliedChats.length, 1);

  for (let second = 2; second <= 4; second += 2) {
    await advance(2000);
    await answerAll(calls);
  }
  assert.equal(calls.chats.length, 1, "no list read at 2 s and 4 s");
  assert.equal(calls.messages.length, 3);
  await advance(2000);
  assert.equal(calls.chats.length, 2, "list read again at 6 s");
  calls.chats[1].reject(new Error("desktop_daemon_unavailable"));
  await answerAll(calls);
  await advance(2000);
  assert.equal(calls.chats.length, 3, "a failed read is repeated at the next tick");
});

test("an answer whose chat, epoch or run changed meanwhile is dropped; so is one after close", async () => {
  for (const change of [{ chatId: "c2" }, { epoch: 2 }, { runId: "r9" }, { enabled: false }, { blocked: true }]) {
    const { sync, calls, state } = harness();
    const tick = sync.tick();
    Object.assign(state, change);
    calls.chats[0].resolve({ chats: [] });
    calls.messages[0].resolve({ messages: [] });
    await tick;
    assert.deepEqual([calls.appliedChats.length, calls.appliedSnapshots.length], [0, 0], JSON.stringify(change));
  }
  const { sync, calls } = harness();
  const tick = sync.tick();
  sync.close();
  await answerAll(calls);
  await tick;
  assert.deepEqual([calls.appliedChats.length, calls.appliedSnapshots.length], [0, 0]);
});

test("a list answer dropped because another chat was opened meanwhile still counts for the 5 s", async () => {
  const { sync, calls, state, advance } = harness();
  sync.start();
  await settle();
  state.chatId = "c2";
  await answerAll(calls);
  assert.equal(calls.appliedChats.length, 0);
  for (let second = 2; second <= 4; second += 2) {
    await advance(2000);
    await answerAll(calls);
  }
  assert.equal(calls.chats.length, 1, "the list read again within 5 s");
  await advance(2000);
  assert.equal(calls.chats.length, 2);
});

test("nothing is read while disabled or blocked, without a chat only the list, one tick at a time", async () => {
  for (const snapshot of [{ enabled: false }, { blocked: true }]) {
    const { sync, calls } = harness({ snapshot });
    await sync.tick();
    assert.deepEqual([calls.chats.length, calls.messages.length], [0, 0]);
  }
  const draft = harness({ snapshot: { chatId: "" } });
  await Promise.all([draft.sync.tick(), answerAll(draft.calls)]);
  assert.deepEqual([draft.calls.chats.length, draft.calls.messages.length], [1, 0]);

  const { sync, calls } = harness();
  const first = sync.tick();
  await sync.tick();
  assert.equal(calls.messages.length, 1, "a second tick while one is in flight does nothing");
  await answerAll(calls);
  await first;
  assert.equal(calls.appliedSnapshots.length, 1);
  assert.equal(calls.appliedSnapshots[0].asked.chatId, "c1");
});

test("start twice keeps one cadence; start after close does nothing; close stops the timer", async () => {
  const { sync, calls, advance, timers } = harness();
  sync.start();
  sync.start();
  assert.equal(timers.filter((timer) => timer.live).length, 1);
  await answerAll(calls);
  sync.close();
  await advance(10000);
  assert.equal(calls.messages.length, 1);

  const closed = harness();
  closed.sync.close();
  closed.sync.start();
  assert.equal(closed.timers.length, 0);
  assert.equal(closed.calls.messages.length, 0);
});

test("a list answer is drawn in the task after the next frame, or after 100 ms without one", async () => {
  const frames = [];
  const { sync, calls, advance, timers } = harness({ snapshot: { chatId: "" }, frames });
  const tick = sync.tick();
  calls.chats[0].resolve({ chats: [{ id: "c1" }] });
  await settle();
  assert.equal(calls.appliedChats.length, 0, "not in the task the answer came in");
  frames.shift()();
  await settle();
  assert.equal(calls.appliedChats.length, 0, "not in the frame itself");
  await advance(0);
  assert.equal(calls.appliedChats.length, 1);
  await tick;
  assert.equal(timers.filter((timer) => timer.live).length, 0, "the bound is cleared");

  const hidden = harness({ snapshot: { chatId: "" }, frames: [] });
  const waiting = hidden.sync.tick();
  hidden.calls.chats[0].resolve({ chats: [{ id: "c1" }] });
  await settle();
  await hidden.advance(99);
  assert.equal(hidden.calls.appliedChats.length, 0);
  await hidden.advance(1);
  assert.equal(hidden.calls.appliedChats.length, 1);
  await waiting;
});
