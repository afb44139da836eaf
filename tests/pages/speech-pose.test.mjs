import { test } from "node:test";
import assert from "node:assert/strict";
import { MOUTHS, SpeechPose, framePose } from "../../desktop-ui/avatar/speech-pose.js";

const RATE = 16000;

function sines(frequencies, { seconds = 0.02, amplitude = 0.3, rate = RATE } = {}) {
  const n = Math.round(seconds * rate);
  return Float32Array.from({ length: n }, (_, i) =>
    frequencies.reduce((sum, f) => sum + (amplitude / frequencies.length) * Math.sin((2 * Math.PI * f * i) / rate), 0));
}

function pcmBase64(samples, channels = 1) {
  const bytes = Buffer.alloc(samples.length * 2 * channels);
  samples.forEach((value, i) => {
    for (let c = 0; c < channels; c++) bytes.writeInt16LE(Math.round(value * 32767), (i * channels + c) * 2);
  });
  return bytes.toString("base64");
}

const strongest = (pose) => MOUTHS[pose.indexOf(Math.max(...pose))];

test("band energies choose the mouth shape", () => {
  const cases = [
    [[1000], "aa"],
    [[300, 600], "oh"],
    [[1800], "ee"],
    [[3600], "ih"],
  ];
  for (const [frequencies, shape] of cases) {
    const pose = framePose(sines(frequencies), RATE);
    assert.equal(strongest(pose), shape, `${frequencies.join("+")} Hz`);
    assert.ok(pose.every((w) => w >= 0 && w <= 1));
  }
  const quiet = Float32Array.from({ length: 320 }, (_, i) => (i % 2 ? 0.0039 : -0.0039));
  assert.deepEqual(framePose(quiet, RATE), [0, 0, 0, 0, 0], "rms below 0.004 is silence");
});

function playing(extra = {}) {
  return {
    status: "playing",
    clock_valid: true,
    current_time: 1,
    duration: 5,
    buffering: false,
    speech_pcm: { data: pcmBase64(sines([1000], { seconds: 0.4 })), sample_rate: RATE, channels: 1, sample_offset: RATE },
    ...extra,
  };
}

test("the pose follows playback and closes the mouth when stale or paused", () => {
  const pose = new SpeechPose();
  pose.accept("g1", playing(), 1000);
  assert.equal(strongest(pose.pose("g1", 1100)), "aa");
  assert.ok(Math.max(...pose.pose("g1", 1260)) > 0, "260 ms after the state still moves");
  assert.deepEqual(pose.pose("g1", 1261), [0, 0, 0, 0, 0], "261 ms after it: closed");
  assert.deepEqual(pose.pose("g2", 1100), [0, 0, 0, 0, 0], "another playback");
  pose.accept("g1", { ...playing(), status: "paused" }, 1200);
  assert.deepEqual(pose.pose("g1", 1210), [0, 0, 0, 0, 0], "paused");
  pose.accept("g1", playing({ buffering: true }), 1300);
  assert.deepEqual(pose.pose("g1", 1310), [0, 0, 0, 0, 0], "buffering");
});

test("invalid PCM clears the frames", () => {
  const cases = [
    ["rate 4000", { sample_rate: 4000 }],
    ["three channels", { channels: 3 }],
    ["125,001 characters", { data: "A".repeat(125001) }],
  ];
  for (const [name, change] of cases) {
    const pose = new SpeechPose();
    pose.accept("g1", playing(), 1000);
    const state = playing();
    pose.accept("g1", { ...state, speech_pcm: { ...state.speech_pcm, ...change } }, 1010);
    assert.equal(pose.frames.length, 0, name);
    assert.deepEqual(pose.pose("g1", 1020), [0, 0, 0, 0, 0], name);
  }
  const pose = new SpeechPose();
  pose.accept("g1", playing(), 1000);
  const kept = pose.frames.length;
  pose.accept("g1", playing({ speech_pcm: undefined }), 1010);
  assert.equal(pose.frames.length, kept, "a state without PCM keeps the frames");
});

test("stereo samples are averaged and frames interpolate", () => {
  const pose = new SpeechPose();
  const samples = sines([1000], { seconds: 0.04 });
  pose.accept("g1", playing({ current_time: 0, speech_pcm: { data: pcmBase64(samples, 2), sample_rate: RATE, channels: 2, sample_offset: 0 } }), 0);
  assert.equal(pose.frames.length, 2);
  const middle = pose.pose("g1", 10);
  const expected = pose.frames[0].map((v, i) => v + (pose.frames[1][i] - v) * 0.5);
  middle.forEach((v, i) => assert.ok(Math.abs(v - expected[i]) < 1e-9));
});
