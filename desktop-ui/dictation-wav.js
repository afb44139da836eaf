// A dictated recording as the transcription expects it: a 16-kHz mono 16-bit WAV file in
// Base64. Pure, so the call page can encode its microphone test with it too.
const OUTPUT_RATE = 16000;
const MIN_SAMPLES = 2400; // 0.15 s: less holds no word worth sending
const SLICE = 16384;

function joined(blocks) {
  let length = 0;
  for (const block of blocks) length += block.length;
  const samples = new Float32Array(length);
  let at = 0;
  for (const block of blocks) {
    samples.set(block, at);
    at += block.length;
  }
  return samples;
}

// Negative and positive full scale differ by one step; halves round upwards (Math.round).
function pcm16(x) {
  const clamped = x < -1 ? -1 : x > 1 ? 1 : x;
  return Math.round(clamped < 0 ? clamped * 32768 : clamped * 32767);
}

// String.fromCharCode over the whole recording would pass about a million arguments at once;
// slices keep each call within the engine's argument limit.
function base64(bytes) {
  let binary = "";
  for (let at = 0; at < bytes.length; at += SLICE) {
    binary += String.fromCharCode.apply(null, bytes.subarray(at, at + SLICE));
  }
  return btoa(binary);
}

export function encodeDictationWav(blocks, sampleRate) {
  const input = joined(blocks);
  const n = input.length;
  // floor(n ÷ (rate ÷ 16000)) in whole numbers, so 6,615 samples at 44.1 kHz give 2,400, not 2,399.
  const m = Math.floor((n * OUTPUT_RATE) / sampleRate);
  if (!(m >= MIN_SAMPLES && Number.isFinite(m))) throw new Error("voice_empty");
  const bytes = new Uint8Array(44 + 2 * m);
  const view = new DataView(bytes.buffer);
  const ascii = (at, text) => {
    for (let i = 0; i < text.length; i++) bytes[at + i] = text.charCodeAt(i);
  };
  ascii(0, "RIFF");
  view.setUint32(4, 36 + 2 * m, true);
  ascii(8, "WAVEfmt ");
  view.setUint32(16, 16, true);
  view.setUint16(20, 1, true);
  view.setUint16(22, 1, true);
  view.setUint32(24, OUTPUT_RATE, true);
  view.setUint32(28, OUTPUT_RATE * 2, true);
  view.setUint16(32, 2, true);
  view.setUint16(34, 16, true);
  ascii(36, "data");
  view.setUint32(40, 2 * m, true);
  for (let i = 0; i < m; i++) {
    const p = (i * sampleRate) / OUTPUT_RATE;
    const l = Math.floor(p);
    const f = p - l;
    const x = input[l] * (1 - f) + input[Math.min(n - 1, l + 1)] * f;
    view.setInt16(44 + 2 * i, pcm16(x), true);
  }
  return base64(bytes);
}
