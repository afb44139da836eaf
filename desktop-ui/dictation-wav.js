// Recorded speech as the transcription and the call's microphone test take it: the captured
// blocks resampled linearly to 16 kHz and written as 16-bit mono WAV, in Base64.

const RATE = 16000;
const MIN_SAMPLES = 2400;
const HEADER_BYTES = 44;
const TEXT_SLICE = 16384;

function sample16(x) {
  const clamped = Math.max(-1, Math.min(1, x));
  // Halves round upwards, as Math.round does.
  return Math.round(clamped < 0 ? clamped * 32768 : clamped * 32767);
}

export function encodeDictationWav(blocks, sampleRate) {
  let n = 0;
  for (const block of blocks) n += block.length;
  const input = new Float32Array(n);
  let at = 0;
  for (const block of blocks) {
    input.set(block, at);
    at += block.length;
  }
  const ratio = sampleRate / RATE;
  const m = Math.floor(n / ratio);
  if (!(m >= MIN_SAMPLES)) throw new Error("voice_empty");
  const bytes = new Uint8Array(HEADER_BYTES + 2 * m);
  const view = new DataView(bytes.buffer);
  const ascii = (offset, text) => {
    for (let i = 0; i < text.length; i += 1) bytes[offset + i] = text.charCodeAt(i);
  };
  ascii(0, "RIFF");
  view.setUint32(4, 36 + 2 * m, true);
  ascii(8, "WAVEfmt ");
  view.setUint32(16, 16, true);
  view.setUint16(20, 1, true);
  view.setUint16(22, 1, true);
  view.setUint32(24, RATE, true);
  view.setUint32(28, RATE * 2, true);
  view.setUint16(32, 2, true);
  view.setUint16(34, 16, true);
  ascii(36, "data");
  view.setUint32(40, 2 * m, true);
  for (let i = 0; i < m; i += 1) {
    const p = i * ratio;
    const l = Math.floor(p);
    const f = p - l;
    const x = input[l] * (1 - f) + input[Math.min(n - 1, l + 1)] * f;
    view.setInt16(HEADER_BYTES + 2 * i, sample16(x), true);
  }
  let text = "";
  for (let i = 0; i < bytes.length; i += TEXT_SLICE) {
    text += String.fromCharCode.apply(null, bytes.subarray(i, i + TEXT_SLICE));
  }
  return btoa(text);
}
