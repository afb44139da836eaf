// The light stand-in detector of the test builds (tests/support/light-detector.js): what it
// hears as speech, the turns it reports, and the call's conversation driven through it.
import { test } from "node:test";
import assert from "node:assert/strict";
import { readFileSync } from "node:fs";

import { createDetectorLoader, detectorOptions, pageDetectorSource } from "../../desktop-ui/call/live-voice.js";
import { createDuplexConversation } from "../../desktop-ui/call/duplex-voice.js";
import { fakeTimers, settle } from "./chat-fakes.mjs";
import { FakePlayer, fakeMicrophone } from "./voice-fakes.mjs";

const SOURCE = readFileSync(new URL("../support/light-detector.js", import.meta.url), "utf8");
const RATE = 16000;
const FRAME = 512;
// The call's own thresholds and margins.
const CALL = detectorOptions({ base: "yuvoai://localhost/test/", getStream() {}, resumeStream() {} });

// The audio graph the detector builds, recorded: the context's worklet modules, the detector's
// node with its port, and the microphone sources connected to it.
function fakeAudio(sampleRate = 48000) {
  const graph = { modules: [], nodes: [], sources: [] };
  class AudioWorkletNode {
    constructor(context, name) {
      Object.assign(this, { context, name, connected: true, posted: [] });
      this.port = { onmessage: null, postMessage: (message) => this.posted.push(message) };
      graph.nodes.push(this);
    }
    connect() {}
    disconnect() {
      this.connected = false;
    }
  }
  class MediaStreamAudioSourceNode {
    constructor(context, { mediaStream }) {
      Object.assign(this, { context, mediaStream, target: null });
      graph.sources.push(this);
    }
    connect(node) {
      this.target = node;
    }
    disconnect() {
      this.target = null;
    }
  }
  const context = {
    sampleRate,
    closed: false,
    destination: {},
    audioWorklet: { addModule: async (url) => graph.modules.push(url) },
    async resume() {},
    async close() {
      this.closed = true;
    },
    createGain: () => ({ gain: { value: 1 }, connect() {}, disconnect() {} }),
  };
  class AudioContext {
    constructor() {
      graph.ownContext = { ...context, closed: false, close() { this.closed = true; } };
      return graph.ownContext;
    }
  }
  const vad = {};
  new Function("globalThis", "AudioContext", "AudioWorkletNode", "MediaStreamAudioSourceNode", SOURCE)(
    vad, AudioContext, AudioWorkletNode, MediaStreamAudioSourceNode);
  // The microphone speaks: `samples` at the context's rate, in the worklet's blocks.
  graph.hear = (samples) => {
    for (let at = 0; at < samples.length; at += 1024) {
      graph.nodes.at(-1).port.onmessage({ data: samples.slice(at, at + 1024).buffer });
    }
  };
  return { ...vad.vad, graph, context };
}

const { createLoudness, createResampler, createTurns } = fakeAudio().lightDetector;

// A sound at `rate`: each part is [seconds, amplitude, hz], with an optional beep
// [every s, length s, amplitude, hz] laid over it; the phase runs on across parts.
function sound(parts, { rate = RATE, beep = null } = {}) {
  const total = Math.round(parts.reduce((sum, [seconds]) => sum + seconds, 0) * rate);
  const out = new Float32Array(total);
  let at = 0;
  for (const [seconds, amplitude, hz] of parts) {
    const end = at + Math.round(seconds * rate);
    for (; at < end; at += 1) out[at] = amplitude * Math.sin((2 * Math.PI * hz * at) / rate);
  }
  if (beep) {
    const [every, length, amplitude, hz] = beep;
    for (let i = 0; i < total; i += 1) {
      if ((i / rate) % every < length) out[i] += amplitude * Math.sin((2 * Math.PI * hz * i) / rate);
    }
  }
  return out;
}

// Every seventh frame silent and every fifth half silent, as a busy engine's capture delivers.
function gaps(samples) {
  const out = samples.slice();
  for (let frame = 0; frame * FRAME < out.length; frame += 1) {
    if (frame % 7 === 3) out.fill(0, frame * FRAME, (frame + 1) * FRAME);
    else if (frame % 5 === 1) out.fill(0, frame * FRAME, frame * FRAME + FRAME / 2);
  }
  return out;
}

const framesOf = (samples) =>
  Array.from({ length: Math.floor(samples.length / FRAME) }, (_, i) => samples.slice(i * FRAME, (i + 1) * FRAME));

// Syllables of a voice: `count` loud stretches of 0.2 s, 0.05 s of the room between them.
const voice = (count, amplitude = 0.5, room = 0.02) =>
  Array.from({ length: count }, () => [[0.2, amplitude, 220], [0.05, room, 150]]).flat();

// The turns the call's options report over `samples`, each with the frame it came at (an end
// with its length in frames).
function turnsOver(samples, options = CALL) {
  const events = [];
  let index = -1;
  const turns = createTurns(options, (name, value) => {
    if (name === "frame") index += 1;
    else events.push(name === "end" ? [name, index, value.length / FRAME] : [name, index]);
  });
  turns.resume();
  for (const frame of framesOf(samples)) turns.process(frame);
  return { events, turns };
}

test("steady sound, beeps and silence are never speech; a voice over the room is", () => {
  const likelihoods = (samples) => {
    const loudness = createLoudness();
    return framesOf(samples).map((frame) => loudness.next(frame));
  };
  const cases = [
    ["digital silence", sound([[5, 0, 0]])],
    ["a steady hum", sound([[5, 0.1, 150]])],
    ["a hum after digital silence", sound([[0.5, 0, 0], [5, 0.1, 150]])],
    ["a hum with gaps", gaps(sound([[5, 0.1, 150]]))],
    // The engine's mock microphone: a hum with a short loud beep twice a second.
    ["a hum with beeps", sound([[10, 0.1, 150]], { beep: [0.5, 0.07, 0.5, 1500] })],
    // Louder than a voice over the room, but over before a syllable would be.
    ["short clicks", sound([[10, 0.1, 150]], { beep: [0.5, 0.07, 0.7, 1500] })],
    // The mock on a busy machine: frames and half frames of silence where its audio fell behind.
    ["beeps with gaps", gaps(sound([[10, 0.1, 150]], { beep: [0.5, 0.07, 0.5, 1500] }))],
  ];
  for (const [what, samples] of cases) {
    const heard = likelihoods(samples);
    assert.ok(Math.max(...heard) < CALL.positiveSpeechThreshold, `${what}: ${Math.max(...heard)}`);
  }
  // A loud tone that rises over the room and goes on becomes the room within seconds.
  const tone = likelihoods(sound([[1, 0.01, 150], [10, 0.5, 220]]));
  assert.ok(tone[Math.ceil(RATE / FRAME) + 2] >= CALL.positiveSpeechThreshold);
  assert.ok(tone.slice(Math.ceil((3 * RATE) / FRAME)).every((p) => p < CALL.negativeSpeechThreshold));

  const room = 0.02;
  const heard = likelihoods(sound([[1, room, 150], ...voice(4, 0.5, room), [1, room, 150]]));
  const speech = heard.map((p) => p >= CALL.positiveSpeechThreshold);
  const firstVoiced = Math.ceil(RATE / FRAME);
  assert.equal(speech.indexOf(true) - firstVoiced <= 1, true, "heard within a frame of the first syllable");
  assert.ok(speech.filter(Boolean).length >= 20, `${speech.filter(Boolean).length} speech frames in 1 s of voice`);
  assert.ok(heard.slice(-20).every((p) => p < CALL.negativeSpeechThreshold), "quiet once the voice stops");
  // 12 dB over the room is not loud enough.
  const soft = likelihoods(sound([[1, room, 150], ...voice(4, room * 4, room)]));
  assert.ok(soft.every((p) => p < CALL.positiveSpeechThreshold));
  // A fan that stops leaves the room quieter within half a second: a voice after it is heard.
  const afterFan = likelihoods(sound([[2, 0.3, 100], [0.6, room, 150], ...voice(1, 0.2, room)]));
  const voiced = Math.ceil((2.6 * RATE) / FRAME);
  assert.ok(afterFan.slice(voiced, voiced + 6).some((p) => p >= CALL.positiveSpeechThreshold), "a voice after the fan");
});

test("a voice is a start, a real start, and an end with the pad and the wait; a cough a misfire", () => {
  const room = 0.02;
  const { events } = turnsOver(sound([[1, room, 150], ...voice(4, 0.5, room), [1.5, room, 150]]));
  assert.deepEqual(events.map(([name]) => name), ["start", "realStart", "end"]);
  const [[, started], [, confirmed], [, ended, length]] = events;
  const minSpeech = Math.floor(CALL.minSpeechMs / 32);
  const pad = Math.floor(CALL.preSpeechPadMs / 32);
  const redemption = Math.floor(CALL.redemptionMs / 32);
  // The real start waits for 256 ms of speech frames, the dips between syllables not counted.
  assert.ok(confirmed >= started + minSpeech - 1, `${started} → ${confirmed}`);
  // The end comes 0.7 s after the last loud frame, and holds the pad before the start.
  const lastLoud = Math.floor((RATE + 4 * 0.25 * RATE - 0.05 * RATE) / FRAME);
  assert.ok(Math.abs(ended - (lastLoud + redemption)) <= 1, `ended at ${ended}, last loud ${lastLoud}`);
  assert.equal(length, pad + ended - started + 1);

  // A single loud 0.1 s: started, but too little speech.
  const cough = turnsOver(sound([[1, room, 150], [0.1, 0.5, 220], [1.5, room, 150]]));
  assert.deepEqual(cough.events.map(([name]) => name), ["start", "misfire"]);
});

test("a pause mid-speech submits what was heard only when the call asks for that", () => {
  const room = 0.02;
  const speaking = sound([[1, room, 150], ...voice(3, 0.5, room)]);
  for (const [submit, expected] of [[true, ["start", "realStart", "end"]], [false, ["start", "realStart"]]]) {
    const { events, turns } = turnsOver(speaking, { ...CALL, submitUserSpeechOnPause: submit });
    turns.pause();
    assert.deepEqual(events.map(([name]) => name), expected, `submit ${submit}`);
    // Paused, it hears nothing.
    const later = [];
    const after = createTurns(CALL, (name) => later.push(name));
    after.pause();
    for (const frame of framesOf(speaking)) after.process(frame);
    assert.deepEqual(later, []);
  }
});

test("the microphone's rate is brought to 16 kHz frames of 512 samples by averaging", () => {
  for (const rate of [48000, 44100, 16000]) {
    const resampler = createResampler(rate);
    const input = new Float32Array(rate).fill(0.25);
    const frames = [];
    for (let at = 0; at < input.length; at += 1000) frames.push(...resampler.push(input.subarray(at, at + 1000)));
    assert.equal(frames.length, Math.floor(RATE / FRAME), `${rate}`);
    assert.ok(frames.every((f) => f.length === FRAME && f.every((v) => Math.abs(v - 0.25) < 1e-6)), `${rate}`);
  }
  // What lies above 8 kHz averages out: the highest tone at 48 kHz leaves a third of itself.
  const [frame] = createResampler(48000).push(new Float32Array(1536).map((_, i) => (i % 2 ? -1 : 1)));
  assert.ok(frame.every((v) => Math.abs(v) <= 1 / 3 + 1e-6));
});

test("it starts on the call's stream and context, pauses and resumes the stream, and lets go", async () => {
  const { MicVAD, graph, context } = fakeAudio();
  const opened = [];
  const stream = (name) => {
    const track = { stopped: false, stop() { this.stopped = true; } };
    const made = { name, track, getTracks: () => [track] };
    opened.push(made);
    return made;
  };
  const events = [];
  const options = detectorOptions({
    base: "yuvoai://localhost/test/", audioContext: context,
    getStream: async () => stream("first"), resumeStream: async () => stream("again"),
    callbacks: {
      onFrameProcessed: () => events.push("frame"),
      onSpeechStart: () => events.push("start"),
      onSpeechRealStart: () => events.push("realStart"),
      onVADMisfire: () => events.push("misfire"),
      onSpeechEnd: (audio) => events.push(["end", audio.length]),
    },
  });
  await assert.rejects(MicVAD.new({ ...options, getStream: undefined }), /getStream is missing/);

  const vad = await MicVAD.new(options);
  assert.equal(vad.audioNode, null, "nothing opened before start");
  await vad.start();
  assert.deepEqual(graph.modules, ["yuvoai://localhost/test/light-detector.worklet.js"]);
  assert.equal(vad.audioNode, graph.nodes[0]);
  assert.equal(graph.sources[0].mediaStream, opened[0]);
  assert.equal(graph.sources[0].target, vad.audioNode);

  const room = 0.02;
  graph.hear(sound([[1, room, 150], ...voice(3, 0.5, room)], { rate: 48000 }));
  assert.equal(events.filter((e) => e === "frame").length, Math.floor((1.75 * RATE) / FRAME));
  assert.deepEqual(events.filter((e) => e !== "frame"), ["start", "realStart"]);
  // The call submits what it heard when it pauses.
  await vad.pause();
  assert.equal(events.at(-1)[0], "end");
  assert.equal(opened[0].track.stopped, true);
  assert.equal(graph.sources[0].target, null);

  await vad.start();
  assert.equal(graph.sources[1].mediaStream, opened[1]);
  assert.equal(graph.nodes.length, 1, "one node for the detector's life");
  await vad.destroy();
  assert.equal(opened[1].track.stopped, true);
  assert.deepEqual(graph.nodes[0].posted, ["stop"]);
  assert.equal(graph.nodes[0].connected, false);
  assert.equal(context.closed, false, "the call's context stays the call's");
  await vad.start();
  assert.equal(graph.sources.length, 2, "a destroyed detector starts no more");
});

test("the call's conversation hears a voice through it and sends it as its input", async () => {
  const { MicVAD, graph, context } = fakeAudio();
  const timers = fakeTimers();
  const microphone = fakeMicrophone();
  const states = [];
  const sent = [];
  let stream;
  const conversation = createDuplexConversation({
    player: new FakePlayer(),
    prepare: async () => {},
    connect: ({ signal, event }) => {
      stream = event;
      return new Promise((resolve) => signal.addEventListener("abort", resolve));
    },
    control: async (action, body) => {
      sent.push({ action, body });
      return action === "input" ? { accepted_sequence: body.sequence, next_sequence: body.sequence + 1 } : {};
    },
    onState: (phase) => states.push(phase),
    onError: (error) => assert.fail(String(error?.message ?? error)),
    onVisualError: (error) => assert.fail(String(error?.message ?? error)),
    // The rest of what a call page hears does not concern the detector.
    ...Object.fromEntries(["onDelta", "onResult", "onNotice", "onPointer", "onInterrupt", "onPhase",
      "onTrainerStep", "onLevel", "onStream", "onStreamStopped"].map((hook) => [hook, () => {}])),
    detector: async () => ({ MicVAD, base: "yuvoai://localhost/test/" }),
    renewRuntime: () => {},
    audioContext: context,
    mediaDevices: microphone,
    timers,
    clock: { now: () => timers.now() },
    log: { error() {} },
  });
  const started = conversation.start();
  for (let i = 0; i < 10 && !stream; i += 1) await settle();
  stream("session", { session_id: "0123456789abcdef0123456789abcdef", full_duplex: true, playback_ack_required: true,
    next_sequence: 0, dialogue_policy: 0, backend: "omni" });
  await started;
  assert.equal(states.at(-1), "listening");
  assert.equal(graph.sources[0].mediaStream, microphone.streams[0], "the stream the call opened first");

  const room = 0.02;
  graph.hear(sound([[1, room, 150], ...voice(4, 0.5, room), [1.5, room, 150]], { rate: 48000 }));
  await settle();
  assert.deepEqual(states.slice(-2), ["recording", "waiting"]);
  const [input] = sent.filter((s) => s.action === "input");
  assert.equal(input.body.final, true);
  const wav = Buffer.from(input.body.audio, "base64");
  // About 0.35 s of pad, 1 s of voice and 0.7 s of wait, at 16 kHz.
  const seconds = (wav.length - 44) / 2 / RATE;
  assert.ok(seconds > 1.9 && seconds < 2.2, `${seconds} s`);
  await conversation.close();
  assert.equal(graph.nodes[0].connected, false);
});

test("the host's mark makes the page's loader load the light detector from /test/", async () => {
  assert.deepEqual(pageDetectorSource({}), {});
  assert.deepEqual(pageDetectorSource({ __yuvoTestDetector: "other", location: { href: "yuvoai://localhost/call.html" } }), {});
  const source = pageDetectorSource({ __yuvoTestDetector: "light", location: { href: "yuvoai://localhost/call.html?chat=c" } });
  assert.deepEqual(source, { scripts: ["light-detector.js"], base: "yuvoai://localhost/test/" });

  const inserted = [];
  const scope = {};
  const documentRef = {
    head: { appendChild: (script) => inserted.push(script) },
    createElement: () => ({ remove() {} }),
  };
  const loading = createDetectorLoader({ documentRef, scope, ...source }).load();
  await settle();
  assert.deepEqual(inserted.map((s) => s.src), ["yuvoai://localhost/test/light-detector.js"]);
  new Function("globalThis", SOURCE)(scope);
  inserted[0].onload();
  const { MicVAD, base } = await loading;
  assert.equal(base, "yuvoai://localhost/test/");
  assert.equal(typeof MicVAD.new, "function");
});
