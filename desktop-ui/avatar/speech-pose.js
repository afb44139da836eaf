// Turns the PCM the player is playing into mouth weights. The analysis runs once per playback
// state (about 240 ms of samples); a drawn frame only interpolates between analysed frames, so
// drawing never pays for the analysis.

export const MOUTHS = Object.freeze(["aa", "ih", "ou", "ee", "oh"]);

const FRAME_SECONDS = 0.02;
const STALE_MS = 260;
const SILENCE_RMS = 0.004;
const MAX_PCM_CHARACTERS = 125000;
const BANDS = [300, 600, 1000, 1800, 2600, 3600];

const zeros = () => [0, 0, 0, 0, 0];
const clamp01 = (value) => Math.min(1, Math.max(0, value));
const defaultNow = () => globalThis.performance.now();

function decodeBase64(text) {
  const binary = globalThis.atob(text);
  const bytes = new Uint8Array(binary.length);
  for (let i = 0; i < binary.length; i++) bytes[i] = binary.charCodeAt(i);
  return bytes;
}

function decodeSamples({ data, channels }) {
  const bytes = decodeBase64(data);
  const view = new DataView(bytes.buffer, bytes.byteOffset, bytes.byteLength);
  const count = Math.floor(bytes.length / 2 / channels);
  const samples = new Float32Array(count);
  for (let i = 0; i < count; i++) {
    let sum = 0;
    for (let c = 0; c < channels; c++) sum += view.getInt16((i * channels + c) * 2, true);
    samples[i] = sum / channels / 32768;
  }
  return samples;
}

function validPcm(pcm) {
  return (
    pcm &&
    typeof pcm.data === "string" &&
    pcm.data.length <= MAX_PCM_CHARACTERS &&
    (pcm.channels === 1 || pcm.channels === 2) &&
    typeof pcm.sample_rate === "number" &&
    pcm.sample_rate >= 8000 &&
    pcm.sample_rate <= 96000
  );
}

// The pose of one frame: band energies by Goertzel over a Hann window pick the mouth shape;
// loudness decides how far it opens, and hiss (many zero crossings) opens it less.
export function framePose(samples, rate) {
  const n = samples.length;
  let squares = 0;
  let crossings = 0;
  for (let i = 0; i < n; i++) {
    squares += samples[i] * samples[i];
    if (i > 0 && (samples[i] >= 0) !== (samples[i - 1] >= 0)) crossings += 1;
  }
  const rms = Math.sqrt(squares / Math.max(1, n));
  if (rms < SILENCE_RMS) return zeros();
  const magnitudes = BANDS.map((frequency) => {
    const c = 2 * Math.cos((2 * Math.PI * frequency) / rate);
    let a = 0;
    let b = 0;
    for (let i = 0; i < n; i++) {
      const window = n > 1 ? 0.5 - 0.5 * Math.cos((2 * Math.PI * i) / (n - 1)) : 1;
      const next = samples[i] * window + c * a - b;
      b = a;
      a = next;
    }
    return Math.sqrt(Math.max(0, a * a + b * b - c * a * b));
  });
  const total = magnitudes.reduce((sum, value) => sum + value, 0) + 1e-8;
  const B = magnitudes.map((value) => value / total);
  const scores = [0.2 + B[1] + B[2], 0.08 + B[4] + B[5], 0.1 + B[0], 0.1 + B[3] + B[4], 0.1 + B[0] + B[1]];
  let strongest = 0;
  for (let i = 1; i < scores.length; i++) if (scores[i] > scores[strongest]) strongest = i;
  let energy = clamp01((rms - SILENCE_RMS) * 9);
  if (crossings / Math.max(1, n) > 0.27) energy *= 0.35;
  return scores.map((score, i) => energy * (i === strongest ? 0.8 : 0.08) * clamp01(2 * score));
}

export class SpeechPose {
  constructor() {
    this.clear();
  }

  clear() {
    this.playbackId = "";
    this.frames = [];
    this.position = 0;
    this.duration = 0;
    this.updatedAt = null;
    this.offset = 0;
    this.buffering = true;
  }

  accept(playbackId, state, now = defaultNow()) {
    if (!playbackId || !state || state.status !== "playing" || !state.clock_valid) {
      this.clear();
      return;
    }
    if (playbackId !== this.playbackId) {
      this.clear();
      this.playbackId = playbackId;
    }
    this.position = typeof state.current_time === "number" ? state.current_time : 0;
    this.duration = typeof state.duration === "number" ? state.duration : 0;
    this.updatedAt = now;
    this.buffering = Boolean(state.buffering);
    const pcm = state.speech_pcm;
    if (!pcm) return;
    this.frames = [];
    if (!validPcm(pcm)) return;
    const rate = pcm.sample_rate;
    const samples = decodeSamples(pcm);
    const size = Math.round(FRAME_SECONDS * rate);
    for (let start = 0; start < samples.length; start += size) {
      this.frames.push(framePose(samples.subarray(start, Math.min(samples.length, start + size)), rate));
    }
    this.offset = (Number(pcm.sample_offset) || 0) / rate;
  }

  pose(playbackId, now = defaultNow()) {
    if (playbackId !== this.playbackId || this.updatedAt === null) return zeros();
    if (now - this.updatedAt > STALE_MS || this.buffering) return zeros();
    const t = Math.min(this.duration, this.position + (now - this.updatedAt) / 1000);
    if (t >= this.duration) return zeros();
    const index = (t - this.offset) / FRAME_SECONDS;
    const first = Math.floor(index);
    if (first < 0 || first >= this.frames.length) return zeros();
    const a = this.frames[first];
    const b = this.frames[first + 1] ?? a;
    const share = index - first;
    return a.map((value, i) => value + (b[i] - value) * share);
  }
}
