// A dictated recording as the transcription expects it: a 16-kHz mono 16-bit WAV file in
// Base64. Pure, so the call page can encode its microphone test with it too.
const OUTPUT_RATE = 16000;
const MIN_SAMPLES = 2400; // 0.15 s: less holds no word worth sending
const SLICE = 16384;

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

// Samples are written straight into the file's bytes where the machine is little-endian, as WAV
// is; a DataView per sample costs several times more in the web view.
const LITTLE_ENDIAN = new Uint8Array(new Uint16Array([1]).buffer)[0] === 1;

export function encodeDictationWav(blocks, sampleRate) {
  // Read in place, block by block: joining 30 s into one array first cost as much as the rest.
  const parts = blocks.filter((block) => block.length > 0);
  let n = 0;
  for (const block of parts) n += block.length;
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
  const samples = LITTLE_ENDIAN ? new Int16Array(bytes.buffer, 44, m) : null;
  // The block holding input[l], and its first index; l only grows.
  let index = 0;
  let block = parts[0];
  let first = 0;
  for (let i = 0; i < m; i++) {
    const p = (i * sampleRate) / OUTPUT_RATE;
    const l = Math.floor(p);
    const f = p - l;
    while (l >= first + block.length) {
      first += block.length;
      block = parts[++index];
    }
    const at = l - first;
    let x = block[at];
    if (f > 0) {
      // input[min(n - 1, l + 1)]: the next sample, in this block or the next one.
      const next = at + 1 < block.length ? block[at + 1] : index + 1 < parts.length ? parts[index + 1][0] : block[at];
      x = x * (1 - f) + next * f;
    }
    const value = pcm16(x);
    if (samples) samples[i] = value;
    else view.setInt16(44 + 2 * i, value, true);
  }
  return base64(bytes);
}
