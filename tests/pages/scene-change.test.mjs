import { test } from "node:test";
import assert from "node:assert/strict";
import { SceneChangeGate, createSceneObserver } from "../../desktop-ui/call/scene-change.js";
import { fakeTimers, settle } from "./chat-fakes.mjs";

const W = 128;
const H = 72;

function flat(value = 100) {
  const data = new Uint8ClampedArray(W * H * 4).fill(value);
  return { width: W, height: H, data };
}

function withPixels(base, pixels, delta) {
  const data = Uint8ClampedArray.from(base.data);
  for (const p of pixels) for (let c = 0; c < 3; c++) data[p * 4 + c] += delta;
  return { width: base.width, height: base.height, data };
}

// One pixel in each of `count` different tiles (never two in one).
function spread(count) {
  const pixels = [];
  for (let t = 0; t < count; t++) {
    const row = Math.floor(t / 12) % 8;
    const column = t % 12;
    const extra = Math.floor(t / 96);
    pixels.push((row * 9 + 1 + extra) * W + column * 10 + 1 + extra);
  }
  return pixels;
}

function spreadMany(count) {
  // Up to four pixels per tile, far apart inside it, so no tile gets hot.
  const pixels = [];
  for (let i = 0; pixels.length < count; i++) {
    const tile = i % 96;
    const slot = Math.floor(i / 96);
    const row = Math.floor(tile / 12);
    const column = tile % 12;
    pixels.push((row * 9 + 1 + slot * 2) * W + column * 10 + 1 + slot * 2);
  }
  return pixels;
}

test("the gate's thresholds for camera and screen", () => {
  const base = flat();
  const cases = [
    ["first sample", "camera", null, base, true],
    ["another size", "screen", base, { width: 64, height: 36, data: new Uint8ClampedArray(64 * 36 * 4) }, true],
    ["camera +40 everywhere (exposure)", "camera", base, flat(140), true],
    ["camera +20 everywhere (compensated)", "camera", base, flat(120), false],
    ["camera 166 changed pixels spread", "camera", base, withPixels(base, spreadMany(166), 30), true],
    ["camera 165 changed pixels spread", "camera", base, withPixels(base, spreadMany(165), 30), false],
    ["screen 12 changed pixels spread", "screen", base, withPixels(base, spread(12), 30), true],
    ["screen 11 changed pixels spread", "screen", base, withPixels(base, spread(11), 30), false],
    ["unknown source acts as screen", "window", base, withPixels(base, spread(12), 30), true],
  ];
  for (const [name, source, baseline, sample, expected] of cases) {
    const gate = new SceneChangeGate(source);
    if (baseline) gate.commit(baseline);
    assert.equal(gate.changed(sample), expected, name);
  }
});

test("a hot screen tile counts only with enough energy", () => {
  const base = flat();
  // Nine pixels in the top-left tile (of 90 pixels: over 9 %), two elsewhere.
  const hot = [0, 1, 2, 3, 4, W, W + 1, W + 2, W + 3, 40 * W + 60, 60 * W + 100];
  const gate = new SceneChangeGate("screen");
  gate.commit(base);
  assert.equal(gate.changed(withPixels(base, hot, 30)), true, "differences of 30: energy over 0.035");
  assert.equal(gate.changed(withPixels(base, hot, 20)), false, "differences of 20: too little energy");
});

// The comparison as written out, pixel by pixel with divisions: the gate may walk rows with
// precomputed tile maps, but every decision must match this one, at any thumbnail size.
function referenceChanged(source, base, sample) {
  const limits = source === "camera"
    ? { exposure: 35, pixel: 14, share: 0.018, tilePixels: 14, tileShare: 0.22, energy: 0.12 }
    : { exposure: Infinity, pixel: 10, share: 0.0012, tilePixels: 6, tileShare: 0.09, energy: 0.035 };
  const { width, height, data } = sample;
  let shift = 0;
  if (source === "camera") {
    const shifts = [];
    for (let i = 0; i + 2 < data.length; i += 64) {
      shifts.push((data[i] + 2 * data[i + 1] + data[i + 2]) / 4 - (base.data[i] + 2 * base.data[i + 1] + base.data[i + 2]) / 4);
    }
    shifts.sort((a, b) => a - b);
    shift = shifts.length ? shifts[Math.floor(shifts.length / 2)] : 0;
  }
  if (Math.abs(shift) > limits.exposure) return true;
  const size = new Array(96).fill(0);
  const hot = new Array(96).fill(0);
  let changed = 0;
  let energy = 0;
  for (let p = 0; p < width * height; p++) {
    const [dr, dg, db] = [0, 1, 2].map((c) => data[p * 4 + c] - base.data[p * 4 + c]);
    const difference = Math.max(Math.abs((dr + 2 * dg + db) / 4 - shift), Math.abs(dr - dg) / 2, Math.abs(db - dg) / 2);
    const tile = Math.min(7, Math.floor((Math.floor(p / width) * 8) / height)) * 12 +
      Math.min(11, Math.floor(((p % width) * 12) / width));
    size[tile] += 1;
    energy += Math.min(difference, 40);
    if (difference > limits.pixel) {
      changed += 1;
      hot[tile] += 1;
    }
  }
  if (changed / (width * height) >= limits.share) return true;
  const anyHot = hot.some((n, t) => n >= limits.tilePixels && size[t] > 0 && n / size[t] > limits.tileShare);
  return anyHot && energy / (width * height) > limits.energy;
}

test("the gate decides as the per-pixel comparison at every size", () => {
  let seed = 45;
  const random = () => (seed = (seed * 1103515245 + 12345) % 2147483648) / 2147483648;
  const below = (n) => Math.floor(random() * n);
  const outcomes = { true: 0, false: 0 };
  // One gate per source for every case: nothing of one comparison may leak into the next.
  const gates = { camera: new SceneChangeGate("camera"), screen: new SceneChangeGate("screen") };
  // Sizes whose tiles split unevenly, and switches back and forth between sizes.
  const sizes = [[128, 72], [13, 7], [128, 72], [128, 36], [200, 3], [1, 1], [97, 61], [12, 8]];
  for (let round = 0; round < 30; round++) {
    for (const [width, height] of sizes) {
      for (const source of ["camera", "screen"]) {
        const pixels = width * height;
        const base = { width, height, data: Uint8ClampedArray.from({ length: pixels * 4 }, () => 40 + below(160)) };
        const data = Uint8ClampedArray.from(base.data);
        // The camera's exposure drifts around the limit with some noise, so the median decides.
        if (source === "camera") {
          const drift = below(80) - 40;
          for (let p = 0; p < pixels; p++) {
            const shift = drift + below(9) - 4;
            for (let c = 0; c < 3; c++) data[p * 4 + c] += shift;
          }
        }
        // A block of changed pixels near the thresholds, often across a tile border, and a few
        // scattered ones.
        const blockWidth = 1 + below(8);
        const blockHeight = 1 + below(6);
        const left = below(width);
        const top = below(height);
        const delta = 8 + below(40);
        for (let y = top; y < Math.min(height, top + blockHeight); y++) {
          for (let x = left; x < Math.min(width, left + blockWidth); x++) data[(y * width + x) * 4 + below(3)] += delta;
        }
        for (let k = below(12); k > 0; k--) data[below(pixels) * 4 + 1] += 12 + below(20);
        const sample = { width, height, data };
        const gate = gates[source];
        gate.commit(base);
        const expected = referenceChanged(source, base, sample);
        assert.equal(gate.changed(sample), expected, `${source} ${width}×${height} round ${round}`);
        outcomes[expected] += 1;
      }
    }
  }
  assert.ok(outcomes.true > 50 && outcomes.false > 50, `both outcomes covered: ${JSON.stringify(outcomes)}`);
});

test("commit copies the sample and reset forgets it", () => {
  const gate = new SceneChangeGate("screen");
  const sample = flat();
  gate.commit(sample);
  sample.data.fill(0);
  assert.equal(gate.changed(flat()), false, "the baseline is a copy");
  gate.reset();
  assert.equal(gate.changed(flat()), true);
});

function observerHarness({ results = [], samples } = {}) {
  const clock = fakeTimers();
  const observed = [];
  const cancelled = [];
  const states = [];
  const answers = [...results];
  let pictures = samples ?? [flat(10), flat(60), flat(110), flat(160), flat(210)];
  let index = 0;
  let ids = 0;
  const observer = createSceneObserver({
    sample: async () => {
      const picture = pictures[Math.min(index++, pictures.length - 1)];
      return [{ source: "screen", sample: picture, frame: async () => ({ id: "f" }) }];
    },
    observe: (request) => {
      observed.push(request);
      if (request.reset) return Promise.resolve({});
      const next = answers.shift() ?? { analyzed: true, elapsed_ms: 0 };
      return typeof next === "function" ? next(request) : Promise.resolve(next);
    },
    cancel: async (id) => {
      cancelled.push(id);
    },
    onState: (state) => states.push(state),
    clock: clock.now,
    timers: clock,
    randomUUID: () => `00000000-0000-0000-0000-${String(++ids).padStart(12, "0")}`,
  });
  return {
    clock, observer, observed, cancelled, states,
    setSamples(list) { pictures = list; index = 0; },
  };
}

test("results move the baseline and the pause", async () => {
  const h = observerHarness({
    results: [{ unchanged: true, elapsed_ms: 4000 }, { analyzed: true, elapsed_ms: 20000 }],
  });
  h.observer.activity("listening");
  await h.clock.advance(500);
  assert.equal(h.observed.length, 1);
  assert.equal(h.observed[0].frames.length, 1);
  assert.match(h.observed[0].request_id, /^[0-9a-f]{32}$/);
  assert.equal(h.observed[0].session_id, h.observer.sessionId);
  let stats = h.observer.stats;
  assert.equal(stats.analyzed, 0, "unchanged adds nothing to analyzed");
  assert.equal(stats.submitted, 1);
  // 4000 ms of analysis stretch the pause to 1000 ms after the answer.
  await h.clock.advance(999);
  assert.equal(h.observed.length, 1);
  await h.clock.advance(1);
  assert.equal(h.observed.length, 2);
  stats = h.observer.stats;
  assert.equal(stats.analyzed, 1);
  // 20000 ms: capped at 2000.
  await h.clock.advance(1999);
  assert.equal(h.observed.length, 2);
  await h.clock.advance(1);
  assert.equal(h.observed.length, 3);
  assert.deepEqual(h.states.slice(0, 2).map((s) => s.kind), ["analyzing", "updated"]);
});

test("an unchanged picture reports static and is not sent", async () => {
  const h = observerHarness({ samples: [flat(10)] });
  h.observer.activity("speaking");
  await h.clock.advance(500);
  await h.clock.advance(500);
  assert.equal(h.observed.length, 1);
  assert.equal(h.states.at(-1).kind, "static");
  assert.equal(h.observer.stats.skippedStatic, 1);
});

test("busy and failed answers back off and keep the baseline", async () => {
  const h = observerHarness({
    results: [{ analyzed: false }, () => Promise.reject(new Error("boom")), { analyzed: true }],
    samples: [flat(10)],
  });
  h.observer.activity("listening");
  await h.clock.advance(500);
  assert.equal(h.states.at(-1).kind, "waiting");
  assert.equal(h.observer.stats.skippedBusy, 1);
  await h.clock.advance(999);
  assert.equal(h.observed.length, 1);
  await h.clock.advance(1);
  assert.equal(h.observed.length, 2, "the same change is offered again a second later");
  assert.equal(h.states.at(-1).kind, "unavailable");
  await h.clock.advance(1999);
  assert.equal(h.observed.length, 2);
  await h.clock.advance(1);
  assert.equal(h.observed.length, 3);
  assert.equal(h.states.at(-1).kind, "updated");
});

test("speech during a flight cancels it once and drops the late result", async () => {
  let release;
  const h = observerHarness({
    results: [(request) => new Promise((resolve) => { release = () => resolve({ analyzed: true }); h.signal = request.signal; })],
  });
  h.observer.activity("listening");
  await h.clock.advance(500);
  assert.equal(h.observed.length, 1);
  h.observer.activity("recording");
  h.observer.activity("recording");
  await settle(8);
  assert.equal(h.observer.stats.cancelled, 1);
  assert.deepEqual(h.cancelled, [h.observed[0].request_id]);
  assert.equal(h.signal.aborted, true);
  release();
  await settle(8);
  assert.equal(h.observer.stats.analyzed, 0, "the late result is ignored");
  assert.equal(h.states.at(-1).kind, "analyzing");
  await h.clock.advance(5000);
  assert.equal(h.observed.length, 1, "no sampling while the user speaks");
});

test("reset sends the old session with no frames and takes a new id", async () => {
  const h = observerHarness();
  const before = h.observer.sessionId;
  await h.observer.reset();
  assert.notEqual(h.observer.sessionId, before);
  assert.equal(h.observed.length, 1);
  assert.equal(h.observed[0].reset, true);
  assert.equal(h.observed[0].session_id, before);
  assert.deepEqual(h.observed[0].frames, []);
});

test("ten seconds of listening: samplings at least 500 ms apart, never two flights", async () => {
  let inFlight = 0;
  let most = 0;
  const times = [];
  const h = observerHarness({
    samples: Array.from({ length: 40 }, (_, i) => flat(i * 6)),
    results: Array.from({ length: 40 }, () => () => {
      inFlight += 1;
      most = Math.max(most, inFlight);
      times.push(h.clock.now());
      return new Promise((resolve) => h.clock.setTimeout(() => { inFlight -= 1; resolve({ analyzed: true, elapsed_ms: 300 }); }, 300));
    }),
  });
  h.observer.activity("listening");
  for (let t = 0; t < 10000; t += 50) await h.clock.advance(50);
  assert.ok(times.length >= 5, `sampled ${times.length} times`);
  for (let i = 1; i < times.length; i++) assert.ok(times[i] - times[i - 1] >= 500, `${times[i] - times[i - 1]} ms apart`);
  assert.equal(most, 1);
});

test("close sends the reset and schedules nothing more", async () => {
  const h = observerHarness();
  h.observer.activity("listening");
  await h.observer.close();
  await h.clock.advance(5000);
  assert.equal(h.observed.length, 1);
  assert.equal(h.observed[0].reset, true);
});
