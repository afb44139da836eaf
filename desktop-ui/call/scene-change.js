// Decides from 128×72 thumbnails whether the camera or the shared screen changed enough to
// show the model a new frame while the user is silent, and sends such frames one request at a
// time. The baseline moves only once the model saw or accepted a frame, so slow drifts add up
// until they count and a cancelled frame is never forgotten.

import { collaborators } from "../page-utils.js";

const TILE_ROWS = 8;
const TILE_COLUMNS = 12;
const TILES = TILE_ROWS * TILE_COLUMNS;
const ENERGY_CAP = 40;
const SAMPLE_SPACING_MS = 500;
const BUSY_BACKOFF_MS = 1000;
const FAILURE_BACKOFF_MS = 2000;
const MAX_ANALYSIS_PAUSE_MS = 2000;
const MIN_TICK_MS = 100;

const THRESHOLDS = {
  camera: { exposure: 35, pixel: 14, share: 0.018, tilePixels: 14, tileShare: 0.22, energy: 0.12 },
  screen: { exposure: Infinity, pixel: 10, share: 0.0012, tilePixels: 6, tileShare: 0.09, energy: 0.035 },
};

function copySample(sample) {
  return { width: sample.width, height: sample.height, data: Uint8ClampedArray.from(sample.data) };
}

// The median luma shift over every 16th pixel: a camera's automatic exposure brightens the whole
// picture, which alone says nothing about the scene unless it is large. Luma values are
// quarters, exact in doubles, so the typed array's numeric sort orders them as a comparator
// would, without a call per comparison.
function exposureShift(data, base) {
  const count = Math.ceil(Math.max(0, Math.min(data.length, base.length) - 2) / 64);
  if (!count) return 0;
  const shifts = new Float64Array(count);
  for (let k = 0, i = 0; k < count; k++, i += 64) {
    shifts[k] = (data[i] + 2 * data[i + 1] + data[i + 2] - (base[i] + 2 * base[i + 1] + base[i + 2])) / 4;
  }
  shifts.sort();
  return shifts[Math.floor(count / 2)];
}

// Tile column of every x and tile row of every y for one thumbnail size. Samples come every
// 500 ms at one size, so the maps are kept for the last size seen.
let tileMaps = null;
function tileMapsFor(width, height) {
  if (tileMaps && tileMaps.width === width && tileMaps.height === height) return tileMaps;
  const columns = new Int32Array(width);
  for (let x = 0; x < width; x++) columns[x] = Math.min(TILE_COLUMNS - 1, Math.floor((x * TILE_COLUMNS) / width));
  const rows = new Int32Array(height);
  for (let y = 0; y < height; y++) rows[y] = Math.min(TILE_ROWS - 1, Math.floor((y * TILE_ROWS) / height)) * TILE_COLUMNS;
  tileMaps = { width, height, columns, rows };
  return tileMaps;
}

export class SceneChangeGate {
  constructor(source) {
    this.source = source === "camera" ? "camera" : "screen";
    this.baseline = null;
    // Reused by every comparison: sampling runs twice a second and never re-enters.
    this.tileSize = new Int32Array(TILES);
    this.tileChanged = new Int32Array(TILES);
  }

  reset() {
    this.baseline = null;
  }

  commit(sample) {
    this.baseline = copySample(sample);
  }

  changed(sample) {
    const base = this.baseline;
    if (!base || base.width !== sample.width || base.height !== sample.height) return true;
    const limits = THRESHOLDS[this.source];
    const { width, height, data } = sample;
    const then = base.data;
    const shift = this.source === "camera" ? exposureShift(data, then) : 0;
    if (Math.abs(shift) > limits.exposure) return true;

    const { tileSize, tileChanged } = this;
    tileSize.fill(0);
    tileChanged.fill(0);
    const { columns, rows } = tileMapsFor(width, height);
    const threshold = limits.pixel;
    const pixels = width * height;
    let changedPixels = 0;
    let energy = 0;
    let i = 0;
    for (let y = 0; y < height; y++) {
      const row = rows[y];
      for (let x = 0; x < width; x++, i += 4) {
        const dr = data[i] - then[i];
        const dg = data[i + 1] - then[i + 1];
        const db = data[i + 2] - then[i + 2];
        const difference = Math.max(
          Math.abs((dr + 2 * dg + db) / 4 - shift),
          Math.abs(dr - dg) / 2,
          Math.abs(db - dg) / 2,
        );
        const tile = row + columns[x];
        tileSize[tile] += 1;
        energy += Math.min(difference, ENERGY_CAP);
        if (difference > threshold) {
          changedPixels += 1;
          tileChanged[tile] += 1;
        }
      }
    }
    if (pixels > 0 && changedPixels / pixels >= limits.share) return true;
    let hot = false;
    for (let t = 0; t < TILES && !hot; t++) {
      hot = tileChanged[t] >= limits.tilePixels && tileSize[t] > 0 &&
        tileChanged[t] / tileSize[t] > limits.tileShare;
    }
    return hot && pixels > 0 && energy / pixels > limits.energy;
  }
}

export function newHexId(randomUUID = () => globalThis.crypto.randomUUID()) {
  return randomUUID().replace(/-/g, "");
}

const defaultClock = () => globalThis.performance.now();
const defaultTimers = {
  setTimeout: (fn, ms) => globalThis.setTimeout(fn, ms),
  clearTimeout: (id) => globalThis.clearTimeout(id),
};

export function createSceneObserver(given) {
  const { sample, observe, cancel, onState, clock, timers, randomUUID, watching } = collaborators("createSceneObserver", given, {
    required: ["sample", "observe", "cancel"],
    optional: { onState: () => {}, clock: defaultClock, timers: defaultTimers, randomUUID: undefined, watching: () => true },
  });
  const newId = () => newHexId(randomUUID);
  let sid = newId();
  let generation = 0;
  let phase = "loading";
  let closed = false;
  let timer = null;
  let flight = null;
  let sampling = false;
  let nextAt = 0;
  let fence = Promise.resolve();
  const gates = { camera: new SceneChangeGate("camera"), screen: new SceneChangeGate("screen") };
  const stats = { checked: 0, skippedStatic: 0, submitted: 0, analyzed: 0, cancelled: 0, skippedBusy: 0 };

  // Without a camera or a screen there is nothing to sample: no tick is kept waiting for one
  // (`wake` starts them once a source is there).
  const allowed = () => !closed && (phase === "listening" || phase === "speaking") && watching();
  const report = (kind) => onState({ kind, stats: { ...stats } });
  const gateFor = (source) => (source === "camera" ? gates.camera : gates.screen);

  function cancelTimer() {
    if (timer !== null) timers.clearTimeout(timer);
    timer = null;
  }

  function schedule(delay = SAMPLE_SPACING_MS) {
    cancelTimer();
    if (!allowed()) return;
    timer = timers.setTimeout(() => {
      timer = null;
      tick();
    }, delay);
  }

  async function tick() {
    if (!allowed() || flight || sampling) return;
    const now = clock();
    if (now < nextAt) {
      schedule(nextAt - now);
      return;
    }
    const startGeneration = generation;
    const startSid = sid;
    sampling = true;
    nextAt = now + SAMPLE_SPACING_MS;
    const current = () => allowed() && generation === startGeneration;
    try {
      await fence.catch(() => {});
      const candidates = await sample();
      if (!current()) return;
      const kept = [];
      for (const candidate of candidates || []) {
        stats.checked += 1;
        if (gateFor(candidate.source).changed(candidate.sample)) kept.push(candidate);
        else stats.skippedStatic += 1;
      }
      if (!kept.length) {
        report("static");
        return;
      }
      const controller = new AbortController();
      flight = { requestId: newId(), controller, cancelling: false };
      const requestId = flight.requestId;
      stats.submitted += 1;
      nextAt = clock() + SAMPLE_SPACING_MS;
      report("analyzing");
      const frames = await Promise.all(kept.map((candidate) => candidate.frame()));
      if (!current()) return;
      const result = await observe({ request_id: requestId, session_id: startSid, frames, signal: controller.signal });
      if (!current() || sid !== startSid) return;
      if (result && (result.analyzed === true || result.unchanged === true)) {
        for (const candidate of kept) gateFor(candidate.source).commit(candidate.sample);
        if (result.analyzed === true) stats.analyzed += kept.length;
        const elapsed = typeof result.elapsed_ms === "number" && Number.isFinite(result.elapsed_ms) ? result.elapsed_ms : 0;
        const pause = Math.min(MAX_ANALYSIS_PAUSE_MS, Math.max(0, elapsed * 0.25));
        nextAt = Math.max(nextAt, clock() + pause);
        report("updated");
      } else {
        stats.skippedBusy += 1;
        nextAt = clock() + BUSY_BACKOFF_MS;
        report("waiting");
      }
    } catch {
      if (generation === startGeneration && allowed()) {
        nextAt = clock() + FAILURE_BACKOFF_MS;
        report("unavailable");
      }
    } finally {
      sampling = false;
      flight = null;
      schedule(Math.max(MIN_TICK_MS, nextAt - clock()));
    }
  }

  // Cancellations are chained on one fence so they reach the service one after another.
  function stopFlight() {
    generation += 1;
    cancelTimer();
    const active = flight;
    if (active && !active.cancelling) {
      active.cancelling = true;
      stats.cancelled += 1;
      fence = fence
        .catch(() => {})
        .then(async () => {
          try {
            await cancel(active.requestId);
          } catch {
            // The abort below ends the request whatever the service said.
          } finally {
            active.controller.abort();
          }
        });
    }
    return fence;
  }

  function activity(value) {
    phase = value;
    if (!allowed()) stopFlight();
    else schedule();
  }

  // A source came: sampling starts unless a tick is already on its way.
  function wake() {
    if (timer === null && !sampling && !flight) schedule();
  }

  async function settle() {
    await stopFlight().catch(() => {});
  }

  async function reset() {
    const previous = sid;
    sid = newId();
    gates.camera.reset();
    gates.screen.reset();
    await stopFlight().catch(() => {});
    try {
      await observe({ request_id: newId(), session_id: previous, frames: [], reset: true });
    } catch {
      // A lost reset only means the service keeps an old session a little longer.
    }
    schedule();
  }

  async function close() {
    closed = true;
    await reset();
  }

  return {
    activity,
    wake,
    settle,
    reset,
    close,
    tick,
    get sessionId() {
      return sid;
    },
    get stats() {
      return { ...stats };
    },
  };
}
