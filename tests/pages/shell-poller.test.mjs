import { test } from "node:test";
import assert from "node:assert/strict";
import { startShellPoller, SHELL_POLL_MS } from "../../desktop-ui/shell-poller.js";

function fakeDocument(state) {
  const listeners = new Map();
  return {
    visibilityState: state,
    addEventListener: (name, fn) => listeners.set(name, fn),
    removeEventListener: (name) => listeners.delete(name),
    fire(name) { listeners.get(name)?.(); },
    listening: (name) => listeners.has(name),
  };
}

function fakeTimers() {
  const intervals = new Map();
  let next = 1;
  return {
    setInterval(fn, ms) { intervals.set(next, { fn, ms }); return next++; },
    clearInterval(id) { intervals.delete(id); },
    tick() { for (const { fn } of intervals.values()) fn(); },
    intervals,
  };
}

const settle = () => new Promise((resolve) => setImmediate(resolve));

// The poller's collaborators of a recorder, without its record.
const hooksOf = ({ calls, ...hooks }) => hooks;

function recorder({ failRuntime = false } = {}) {
  const calls = [];
  return {
    calls,
    refreshRuntime: async () => { calls.push("runtime"); if (failRuntime) throw "desktop_daemon_start_failed"; },
    refreshLocalDevice: async () => { calls.push("device"); },
    renderEndpoint: () => { calls.push("render"); },
  };
}

test("every 15 s while visible: runtime, then device, then the card", async () => {
  const documentRef = fakeDocument("visible");
  const timers = fakeTimers();
  const work = recorder();
  startShellPoller({ documentRef, timers, ...hooksOf(work) });
  assert.deepEqual([...timers.intervals.values()].map((t) => t.ms), [SHELL_POLL_MS]);
  assert.equal(SHELL_POLL_MS, 15000);
  assert.deepEqual(work.calls, []);
  timers.tick();
  await settle();
  assert.deepEqual(work.calls, ["runtime", "device", "render"]);
});

test("nothing while hidden; once more, without redraw, on becoming visible", async () => {
  const documentRef = fakeDocument("hidden");
  const timers = fakeTimers();
  const work = recorder();
  startShellPoller({ documentRef, timers, ...hooksOf(work) });
  timers.tick();
  timers.tick();
  await settle();
  assert.deepEqual(work.calls, []);
  documentRef.fire("visibilitychange");
  await settle();
  assert.deepEqual(work.calls, []);
  documentRef.visibilityState = "visible";
  documentRef.fire("visibilitychange");
  await settle();
  assert.deepEqual(work.calls, ["runtime", "device"]);
});

test("a failing round is swallowed and the next one runs", async () => {
  const documentRef = fakeDocument("visible");
  const timers = fakeTimers();
  const work = recorder({ failRuntime: true });
  const unhandled = [];
  const onUnhandled = (reason) => unhandled.push(reason);
  process.on("unhandledRejection", onUnhandled);
  try {
    startShellPoller({ documentRef, timers, ...hooksOf(work) });
    timers.tick();
    await settle();
    timers.tick();
    await settle();
  } finally {
    process.off("unhandledRejection", onUnhandled);
  }
  assert.deepEqual(work.calls, ["runtime", "runtime"]);
  assert.deepEqual(unhandled, []);
});

test("stop ends the timer and the visibility listener", () => {
  const documentRef = fakeDocument("visible");
  const timers = fakeTimers();
  const poller = startShellPoller({ documentRef, timers, ...hooksOf(recorder()) });
  poller.stop();
  assert.equal(timers.intervals.size, 0);
  assert.equal(documentRef.listening("visibilitychange"), false);
});
