// The pages' WAV writer: the dictation's resampling to 16 kHz, the header, the 16-bit rounding
// and the Base64 text, and the call's recordings already at 16 kHz, read back from the bytes.
import { test } from "node:test";
import assert from "node:assert/strict";
import { createDictationEncoder, encodeDictationWav, encodeWave } from "../../desktop-ui/dictation-wav.js";

const decode = (text) => Buffer.from(text, "base64");
const samplesOf = (bytes) => {
  const out = [];
  for (let at = 44; at < bytes.length; at += 2) out.push(bytes.readInt16LE(at));
  return out;
};
const header = (bytes) => [
  bytes.toString("latin1", 0, 4),
  bytes.readUInt32LE(4),
  bytes.toString("latin1", 8, 16),
  bytes.readUInt32LE(16),
  bytes.readUInt16LE(20),
  bytes.readUInt16LE(22),
  bytes.readUInt32LE(24),
  bytes.readUInt32LE(28),
  bytes.readUInt16LE(32),
  bytes.readUInt16LE(34),
  bytes.toString("latin1", 36, 40),
  bytes.readUInt32LE(40),
];
const ramp = (length, step) => Float32Array.from({ length }, (_, k) => k * step);
// Blocks of 4,096 as the processor delivers them, the last one short.
const blocksOf = (samples) => {
  const blocks = [];
  for (let at = 0; at < samples.length; at += 4096) blocks.push(samples.slice(at, at + 4096));
  return blocks;
};

test("48 kHz takes every third sample behind the 16-kHz mono header", () => {
  const input = ramp(7200, 1 / 8000);
  const bytes = decode(encodeDictationWav(blocksOf(input), 48000));
  assert.deepEqual(header(bytes), ["RIFF", 4836, "WAVEfmt ", 16, 1, 1, 16000, 32000, 2, 16, "data", 4800]);
  assert.equal(bytes.length, 44 + 4800);
  const expected = Array.from({ length: 2400 }, (_, i) => {
    const x = input[3 * i];
    return Math.round(x < 0 ? x * 32768 : x * 32767);
  });
  assert.deepEqual(samplesOf(bytes), expected);
});

test("fewer than 2,400 output samples fail voice_empty", () => {
  for (const [blocks, rate] of [
    [[ramp(7199, 0)], 48000],
    [[], 48000],
    [[ramp(4096, 0)], 0],
  ]) {
    assert.throws(() => encodeDictationWav(blocks, rate), { message: "voice_empty" }, `${rate}`);
  }
});

test("44.1 kHz interpolates between neighbours instead of taking the nearest sample", () => {
  const bytes = decode(encodeDictationWav(blocksOf(ramp(6615, 1 / 32767)), 44100));
  const samples = samplesOf(bytes);
  assert.equal(samples.length, 2400);
  assert.deepEqual(samples.slice(0, 4), [0, 3, 6, 8]);
  // The last output sample leans on the last input sample, never past it.
  assert.ok(samples[2399] <= 6614);
});

test("clamping and rounding to 16 bits", () => {
  // Each value held for 3 samples at 48 kHz, so output sample i is value i.
  const values = [0.5, 1.5, -1.5, -1 / 65536, -0.5, 1, -1, 0];
  const input = new Float32Array(7200);
  values.forEach((value, i) => input.fill(value, 3 * i, 3 * i + 3));
  const samples = samplesOf(decode(encodeDictationWav([input], 48000)));
  assert.deepEqual(samples.slice(0, values.length), [16384, 32767, -32768, 0, -16384, 32767, -32768, 0]);
});

test("30 seconds at 48 kHz is Node's Base64 of the same bytes", () => {
  const input = Float32Array.from({ length: 30 * 48000 }, (_, k) => Math.sin(k / 7) * 0.8);
  const text = encodeDictationWav(blocksOf(input), 48000);
  assert.equal(text.length, 1280060);
  const bytes = decode(text);
  assert.equal(bytes.toString("base64"), text);
  assert.equal(bytes.length, 44 + 960000);
  assert.equal(samplesOf(bytes)[1000], Math.round(input[3000] < 0 ? input[3000] * 32768 : input[3000] * 32767));
});

// The formula on the joined samples, written out plainly.
const reference = (input, rate) => {
  const m = Math.floor((input.length * 16000) / rate);
  return Array.from({ length: m }, (_, i) => {
    const p = (i * rate) / 16000;
    const l = Math.floor(p);
    const f = p - l;
    const x = Math.max(-1, Math.min(1, input[l] * (1 - f) + input[Math.min(input.length - 1, l + 1)] * f));
    return Math.round(x < 0 ? x * 32768 : x * 32767);
  });
};
let seed = 7;
const random = () => ((seed = (seed * 1103515245 + 12345) % 2147483648) / 2147483648);

test("blocks of any size, empty ones too, read as one recording", () => {
  for (const rate of [44100, 48000, 22050, 16000, 96000]) {
    const input = Float32Array.from({ length: 30000 + Math.floor(random() * 5000) }, () => random() * 2.4 - 1.2);
    const blocks = [];
    for (let at = 0; at < input.length;) {
      const size = [0, 1, 2, 3, 4096, Math.floor(random() * 700)][Math.floor(random() * 6)];
      blocks.push(input.slice(at, at + size));
      at += size;
    }
    assert.deepEqual(samplesOf(decode(encodeDictationWav(blocks, rate))), reference(input, rate), `${rate} Hz`);
  }
});

test("pushed block by block as recorded, the text is the whole recording's, byte for byte", () => {
  // The whole file built here from the reference samples and turned into Base64 by Node.
  const wholeFile = (input, rate) => {
    const samples = reference(input, rate);
    const bytes = Buffer.alloc(44 + 2 * samples.length);
    bytes.write("RIFF", 0, "latin1");
    bytes.writeUInt32LE(36 + 2 * samples.length, 4);
    bytes.write("WAVEfmt ", 8, "latin1");
    bytes.writeUInt32LE(16, 16);
    bytes.writeUInt16LE(1, 20);
    bytes.writeUInt16LE(1, 22);
    bytes.writeUInt32LE(16000, 24);
    bytes.writeUInt32LE(32000, 28);
    bytes.writeUInt16LE(2, 32);
    bytes.writeUInt16LE(16, 34);
    bytes.write("data", 36, "latin1");
    bytes.writeUInt32LE(2 * samples.length, 40);
    samples.forEach((value, i) => bytes.writeInt16LE(value, 44 + 2 * i));
    return bytes.toString("base64");
  };
  // Lengths whose files end on each of the three Base64 paddings; splits that put a sample's
  // right neighbour in the next block, single samples, empty blocks and one block of all; ten
  // seconds at 44.1 kHz in the processor's blocks, as the dictation records them.
  for (const [rate, length, sizes] of [
    [44100, 6615, [4096]],
    [44100, 6617, [1]],
    [44100, 6619, [0, 4096, 3, 0]],
    [48000, 7200, [7200]],
    [48000, 7203, [3, 4096]],
    [48000, 7206, [2, 4096, 1]],
    [22050, 20000, [441, 4096]],
    [96000, 43205, [4096, 17]],
    [16000, 2401, [1, 2]],
    // Below 16 kHz the last output samples lean on the last input sample, written at the end.
    [8000, 1201, [1]],
    [11025, 1700, [5, 0, 64]],
    [44100, 10 * 44100, [4096]],
  ]) {
    const input = Float32Array.from({ length }, () => random() * 2.4 - 1.2);
    // Room sized for a longer recording, for a shorter one (grown on the way) and none.
    for (const seconds of [31, 0.5, undefined]) {
      const encoder = createDictationEncoder(rate, seconds === undefined ? undefined : { seconds });
      for (let at = 0, k = 0; at < length; k++) {
        const size = sizes[k % sizes.length];
        encoder.push(input.slice(at, at + size));
        at += size;
      }
      const text = encoder.finish();
      const label = `${rate} Hz, ${length} samples in blocks of ${sizes}, room for ${seconds} s`;
      assert.equal(text, wholeFile(input, rate), label);
      assert.equal(text, encodeDictationWav([input], rate), label);
    }
  }
});

test("an encoder with too little or no usable rate fails voice_empty at the end, not before", () => {
  for (const [rate, length] of [[48000, 7199], [44100, 6614], [0, 4096], [Number.NaN, 4096], [-48000, 9000], [48000, 0]]) {
    const encoder = createDictationEncoder(rate);
    if (length > 0) encoder.push(ramp(length, 1 / length));
    assert.throws(() => encoder.finish(), { message: "voice_empty" }, `${rate} Hz, ${length} samples`);
  }
});

test("encodeWave writes the 44-byte header and rounds, clamps and scales each sample", () => {
  const empty = decode(encodeWave([]));
  assert.equal(empty.length, 44);
  assert.equal(empty.toString("latin1", 0, 4), "RIFF");
  assert.equal(empty.readUInt32LE(4), 36);
  assert.equal(empty.toString("latin1", 8, 16), "WAVEfmt ");
  assert.deepEqual(
    [16, 20, 22, 24, 28, 32, 34].map((at) => (at === 16 || at === 24 || at === 28 ? empty.readUInt32LE(at) : empty.readUInt16LE(at))),
    [16, 1, 1, 16000, 32000, 2, 16],
  );
  assert.equal(empty.toString("latin1", 36, 40), "data");
  assert.equal(empty.readUInt32LE(40), 0);

  const wave = decode(encodeWave([0.5, 1.5, -1.5, -0.5, 0]));
  assert.equal(wave.readUInt32LE(4), 36 + 10);
  assert.equal(wave.readUInt32LE(40), 10);
  assert.deepEqual([0, 1, 2, 3, 4].map((i) => wave.readInt16LE(44 + i * 2)), [16384, 32767, -32768, -16384, 0]);

  // Longer than one text slice: the bytes survive the slicing whole.
  const long = new Float32Array(40000).map((_, i) => ((i % 200) - 100) / 100);
  const bytes = decode(encodeWave(long));
  assert.equal(bytes.length, 44 + 80000);
  assert.equal(bytes.readInt16LE(44 + 2 * 39999), Math.round(((39999 % 200) - 100) / 100 * (39999 % 200 < 100 ? 32768 : 32767)));
});

test("a call's recording and a dictation at 16 kHz are written alike", () => {
  const samples = new Float32Array(5000).map((_, i) => Math.sin(i / 7) * 1.2);
  assert.equal(encodeWave(samples), encodeDictationWav([samples.subarray(0, 1234), samples.subarray(1234)], 16000));
});
