// The pages' one WAV writer: a 16-kHz mono 16-bit WAV file in Base64, as the transcription and
// the call's service expect it. Pure; the dictation, the call's turns and its microphone and
// speaker tests all write with it.
//
// The encoder takes the recording block by block as the microphone delivers it, so that the
// dictation's stop has only the last few samples and the header left to do: the user waits on
// that stop. The text is the same as encoding the whole recording at once.
const OUTPUT_RATE = 16000;
const MIN_SAMPLES = 2400; // 0.15 s: less holds no word worth sending
const SLICE = 16384;
// Base64 turns each 3 bytes into 4 characters on their own, so whole groups can be written as
// soon as their bytes are final. 16,383 bytes are whole groups within one slice.
const GROUPS = SLICE - (SLICE % 3);
const HEADER = 44;

// Negative and positive full scale differ by one step; halves round upwards (Math.round).
function pcm16(x) {
  const clamped = x < -1 ? -1 : x > 1 ? 1 : x;
  return Math.round(clamped < 0 ? clamped * 32768 : clamped * 32767);
}

// String.fromCharCode over the whole recording would pass about a million arguments at once;
// slices keep each call within the engine's argument limit.
export function bytesToBase64(bytes) {
  let binary = "";
  for (let at = 0; at < bytes.length; at += SLICE) {
    binary += String.fromCharCode.apply(null, bytes.subarray(at, at + SLICE));
  }
  return btoa(binary);
}

// Samples are written straight into the bytes where the machine is little-endian, as WAV is; a
// DataView per sample costs several times more in the web view.
const LITTLE_ENDIAN = new Uint8Array(new Uint16Array([1]).buffer)[0] === 1;

function header(m, firstByte) {
  const bytes = new Uint8Array(HEADER + 1);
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
  // The header's 44 bytes end one byte short of a Base64 group; the first sample byte fills it.
  bytes[HEADER] = firstByte;
  return bytes;
}

// `push(block)` hands over a block of samples at `sampleRate`, which the encoder keeps and reads
// in place (give it a copy of a reused buffer); `finish()` answers the Base64 WAV text of all
// blocks pushed, or fails with "voice_empty" below 2,400 output samples. `seconds`, the longest
// recording expected, sizes the sample bytes up front: growing them inside a block's handler
// costs the web view several milliseconds a time.
export function createDictationEncoder(sampleRate, { seconds = 0 } = {}) {
  const rateValid = sampleRate > 0 && Number.isFinite(sampleRate);
  const parts = [];
  let n = 0; // input samples received
  let written = 0; // output samples written
  // The block holding input[l] for the next output sample, and its first index; l only grows.
  let index = 0;
  let first = 0;
  let pcm = new Uint8Array(0);
  let samples = null;
  let view = null;
  // Sample bytes from 1 on are written to `texts` in whole groups once final; byte 0 goes with
  // the header, whose length is known only at the end.
  let encoded = 1;
  const texts = [];

  function reserve(bytes) {
    if (bytes <= pcm.length) return;
    const grown = new Uint8Array(Math.max(bytes, 2 * pcm.length, 65536));
    grown.set(pcm);
    pcm = grown;
    samples = LITTLE_ENDIAN ? new Int16Array(pcm.buffer) : null;
    view = new DataView(pcm.buffer);
  }
  if (seconds > 0 && Number.isFinite(seconds)) reserve(2 * Math.ceil(seconds * OUTPUT_RATE));

  // Writes output samples up to `limit`. Before the end a sample between two input samples
  // waits for its right neighbour; at the end the last input sample stands in for it.
  function resample(limit, atEnd) {
    reserve(2 * limit);
    let i = written;
    let at0 = first;
    let k = index;
    let block = parts[k];
    for (; i < limit; i++) {
      const p = (i * sampleRate) / OUTPUT_RATE;
      const l = Math.floor(p);
      const f = p - l;
      if (f > 0 && l + 1 >= n && !atEnd) break;
      while (l >= at0 + block.length) {
        at0 += block.length;
        block = parts[++k];
      }
      const at = l - at0;
      let x = block[at];
      if (f > 0) {
        // input[min(n - 1, l + 1)]: the next sample, in this block or the next one.
        const next = at + 1 < block.length ? block[at + 1] : k + 1 < parts.length ? parts[k + 1][0] : block[at];
        x = x * (1 - f) + next * f;
      }
      const value = pcm16(x);
      if (samples) samples[i] = value;
      else view.setInt16(2 * i, value, true);
    }
    written = i;
    first = at0;
    index = k;
  }

  function writeGroups(upto) {
    while (upto - encoded >= 3) {
      const length = Math.min(GROUPS, upto - encoded - ((upto - encoded) % 3));
      texts.push(btoa(String.fromCharCode.apply(null, pcm.subarray(encoded, encoded + length))));
      encoded += length;
    }
  }

  return {
    push(block) {
      if (block.length === 0) return;
      parts.push(block);
      n += block.length;
      if (!rateValid) return;
      // floor(n ÷ (rate ÷ 16000)) in whole numbers, so 6,615 samples at 44.1 kHz give 2,400, not 2,399.
      resample(Math.floor((n * OUTPUT_RATE) / sampleRate), false);
      writeGroups(2 * written);
    },
    finish() {
      const m = Math.floor((n * OUTPUT_RATE) / sampleRate);
      if (!(rateValid && m >= MIN_SAMPLES && Number.isFinite(m))) throw new Error("voice_empty");
      resample(m, true);
      writeGroups(2 * m);
      return bytesToBase64(header(m, pcm[0])) + texts.join("") + bytesToBase64(pcm.subarray(encoded, 2 * m));
    },
  };
}

export function encodeDictationWav(blocks, sampleRate) {
  const encoder = createDictationEncoder(sampleRate);
  for (const block of blocks) encoder.push(block);
  return encoder.finish();
}

// Samples already at 16 kHz as 16-bit little-endian PCM, without a header: the partial inputs
// a call sends while a reply plays.
export function pcmBytes(samples) {
  const bytes = new Uint8Array(samples.length * 2);
  const view = new DataView(bytes.buffer);
  for (let i = 0; i < samples.length; i += 1) view.setInt16(i * 2, pcm16(Number(samples[i])), true);
  return bytes;
}

// A whole recording already at 16 kHz, of any length (an empty one too): a call's turn, or the
// tone of its speaker test.
export function encodeWave(samples) {
  const bytes = new Uint8Array(HEADER + 2 * samples.length);
  bytes.set(header(samples.length, 0).subarray(0, HEADER));
  bytes.set(pcmBytes(samples), HEADER);
  return bytesToBase64(bytes);
}
