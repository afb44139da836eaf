import { test } from "node:test";
import assert from "node:assert/strict";
import { alignedTimers } from "../../desktop-ui/poll-cadence.js";

// A hand-run clock and timer queue; `skew(at)` moves when a timer really fires (a busy page
// fires late, a coarse clock may fire a little early).
function clockAndBase({ start = 0, skew = (at) => at } = {}) {
  let now = start;
  let next = 1;
  const queue = new Map();
  const base = {
    setTimeout(step, ms) {
      const id = next++;
      queue.set(id, { step, at: skew(now + Math.max(0, ms)) });
      return id;
    },
    clearTimeout: (id) => queue.delete(id),
  };
  return {
    base,
    clock: () => now,
    run(until) {
      for (;;) {
        const due = [...queue.entries()].filter(([, t]) => t.at <= until).sort((a, b) => a[1].at - b[1].at)[0];
        if (!due) break;
        queue.delete(due[0]);
        now = Math.max(now, due[1].at);
        due[1].step();
      }
      now = until;
    },
  };
}

test("repeating timers keep their periods on one grid, whenever each was started", () => {
  const world = clockAndBase({ start: 1_000_123 });
  const timers = alignedTimers({ base: world.base, clock: world.clock });
  const fired = { two: [], three: [] };
  timers.setInterval(() => fired.two.push(world.clock()), 2000);
  world.run(1_000_123 + 777);
  timers.setInterval(() => fired.three.push(world.clock()), 3000);
  world.run(1_060_000);

  assert.ok(fired.two.every((at) => at % 2000 === 0), fired.two.join(" "));
  assert.ok(fired.three.every((at) => at % 3000 === 0), fired.three.join(" "));
  assert.equal(fired.two.length, 30);
  assert.equal(fired.three.length, 20);
  // Every sixth second both ask in the same wake.
  const wakes = new Set([...fired.two, ...fired.three]);
  assert.equal(wakes.size, fired.two.length + fired.three.length - 10);
});

test("a wake that comes early or late books the next point: nothing fires twice or is skipped", () => {
  // [how the timer fires, how many times a 2 s timer started at 0 fires by 60.95 s]
  const cases = [
    ["on time", (at) => at, 30],
    ["1 ms early", (at) => at - 1, 30],
    ["400 ms late", (at) => at + 400, 30],
    ["900 ms late", (at) => at + 900, 30],
  ];
  for (const [name, skew, expected] of cases) {
    const world = clockAndBase({ skew });
    const timers = alignedTimers({ base: world.base, clock: world.clock });
    const fired = [];
    timers.setInterval(() => fired.push(world.clock()), 2000);
    world.run(60_950);
    assert.equal(fired.length, expected, `${name}: ${fired.join(" ")}`);
    const gaps = fired.slice(1).map((at, i) => at - fired[i]);
    assert.ok(gaps.every((gap) => gap >= 1000 && gap <= 3000), `${name}: gaps ${gaps.join(" ")}`);
  }
});

test("a repeating timer stopped from its own step, or twice, fires no more", () => {
  const world = clockAndBase();
  const timers = alignedTimers({ base: world.base, clock: world.clock });
  let count = 0;
  const handle = timers.setInterval(() => {
    count += 1;
    if (count === 3) timers.clearInterval(handle);
  }, 1000);
  world.run(10_000);
  assert.equal(count, 3);
  timers.clearInterval(handle);
  world.run(20_000);
  assert.equal(count, 3);

  // One-shot timers pass through as they are.
  let once = 0;
  timers.setTimeout(() => (once += 1), 250);
  const dropped = timers.setTimeout(() => (once += 10), 250);
  timers.clearTimeout(dropped);
  world.run(20_300);
  assert.equal(once, 1);
});
