import { test } from "node:test";
import assert from "node:assert/strict";

import { createDuplexConversation } from "../../desktop-ui/call/duplex-voice.js";
import { fakeTimers, settle } from "./chat-fakes.mjs";
import { FakePlayer, GEN, GEN2, fakeContext, fakeDetector, fakeMicrophone, packet } from "./voice-fakes.mjs";

const SESSION = "0123456789abcdef0123456789abcdef";
const SESSION2 = "fedcba9876543210fedcba9876543210";

const frame = (n = 512, value = 0.1) => new Float32Array(n).fill(value);

// The hooks a test does not watch.
const ignoredHooks = Object.fromEntries(["onDelta", "onResult", "onPointer", "onInterrupt", "onPhase", "onTrainerStep",
  "onLevel", "onStream", "onStreamStopped"].map((name) => [name, () => {}]));

// One conversation with every collaborator faked. `answer(action, body)` scripts the control
// requests; by default inputs are accepted in order and acks never complete.
function call({ answer, session = {}, ...overrides } = {}) {
  const timers = fakeTimers();
  const player = new FakePlayer();
  const detector = fakeDetector();
  const microphone = fakeMicrophone();
  const states = [];
  const errors = [];
  const notices = [];
  const sent = [];
  const streams = [];
  let renewals = 0;
  const control = (action, body) => {
    sent.push({ action, body, at: timers.now() });
    if (answer) {
      const scripted = answer(action, body);
      if (scripted !== undefined) return scripted;
    }
    if (action === "input") return Promise.resolve({ accepted_sequence: body.sequence, next_sequence: body.sequence + 1 });
    if (action === "ack") return Promise.resolve({ completed: false });
    return Promise.resolve({});
  };
  const connect = ({ signal, event }) => {
    const stream = { signal, event, ended: null };
    streams.push(stream);
    return new Promise((resolve) => {
      stream.end = resolve;
      signal.addEventListener("abort", () => resolve());
    });
  };
  const onError = (error) => errors.push(error.message ?? String(error));
  const conversation = createDuplexConversation({
    player,
    prepare: async () => {},
    connect,
    control,
    ...ignoredHooks,
    onState: (phase) => states.push(phase),
    onError,
    onVisualError: onError,
    onNotice: (notice) => notices.push(notice),
    detector: detector.load,
    renewRuntime: () => (renewals += 1),
    audioContext: fakeContext(),
    mediaDevices: microphone,
    timers,
    clock: { now: () => timers.now() },
    log: { error() {} },
    ...overrides,
  });
  const h = {
    timers,
    player,
    detector,
    microphone,
    states,
    errors,
    notices,
    sent,
    streams,
    conversation,
    renewals: () => renewals,
    emit: (name, value) => streams[streams.length - 1].event(name, value),
    vad: () => detector.last(),
    actions: (name) => sent.filter((s) => s.action === name),
    async begin(extra = {}) {
      const started = conversation.start();
      await settle();
      h.emit("session", {
        session_id: SESSION,
        full_duplex: true,
        playback_ack_required: true,
        next_sequence: 0,
        dialogue_policy: 0,
        backend: "omni",
        ...session,
        ...extra,
      });
      await started;
      await settle();
      return h;
    },
    // The detector hears `samples` of speech: start, confirmation, frames, end.
    async speak(samples, { end = true } = {}) {
      const o = h.vad().options;
      o.onSpeechStart();
      o.onSpeechRealStart();
      for (let left = samples; left > 0; left -= 512) o.onFrameProcessed({ isSpeech: 0.9 }, frame(Math.min(512, left)));
      if (end) o.onSpeechEnd(new Float32Array(samples).fill(0.2));
      await settle();
    },
    async reply(generation, chunks, samplesEach = 4800, extra = {}) {
      h.emit("speech_started", { generation_id: generation, request_id: extra.request_id ?? "", ...extra });
      for (let i = 0; i < chunks; i += 1) {
        h.emit("audio_chunk", packet(samplesEach, { generation, sequence: i, offset: i * samplesEach }));
      }
      await settle();
    },
  };
  return h;
}

test("the session handshake accepts one well-formed session event", async () => {
  const cases = [
    [{}, null],
    [{ session_id: SESSION.toUpperCase() }, "omni_stream_invalid"],
    [{ session_id: "abc" }, "omni_stream_invalid"],
    [{ full_duplex: false }, "omni_stream_invalid"],
    [{ playback_ack_required: "yes" }, "omni_stream_invalid"],
    [{ next_sequence: -1 }, "omni_stream_invalid"],
  ];
  for (const [session, error] of cases) {
    const h = call({ session });
    if (error) {
      await assert.rejects(h.begin(), new RegExp(error));
      assert.equal(h.sent.length, 0);
    } else {
      await h.begin();
      assert.equal(h.conversation.sessionId, SESSION);
      assert.deepEqual(h.states, ["loading", "listening"]);
      h.emit("session", { session_id: SESSION2, full_duplex: true, playback_ack_required: true, next_sequence: 0 });
      await settle();
      assert.deepEqual(h.errors, ["omni_stream_invalid"]);
      assert.equal(h.states.at(-1), "generation-error");
    }
  }
  // Before the handshake nothing is sent: observe answers "not_ready".
  const early = call();
  early.conversation.start().catch(() => {});
  await settle();
  assert.deepEqual(await early.conversation.observe({ frames: [] }), { skipped: "not_ready" });
  assert.equal(early.sent.length, 0);
  // The microphone is asked for before the connection, with the call's constraints.
  assert.deepEqual(early.microphone.streams[0].constraints, {
    audio: { channelCount: 1, echoCancellation: true, noiseSuppression: true, autoGainControl: true },
  });
  early.conversation.close();
});

test("the stream ending or failing without a close fails the call", async () => {
  for (const [end, expected] of [
    [(s) => s.end(), "native_omni_stream_incomplete"],
    [(s, h) => h.emit("closed", {}), "omni_call_closed"],
    [(s, h) => h.emit("error", {}), "native_omni_duplex_failed"],
    [(s, h) => h.emit("error", { error: "model_busy" }), "model_busy"],
  ]) {
    const h = await call().begin();
    end(h.streams[0], h);
    await settle();
    assert.deepEqual(h.errors, [expected]);
    assert.equal(h.streams[0].signal.aborted, true);
  }
});

test("a call without a session 20 s after its detector started fails the start", async () => {
  // A ticket that never answers, a stream that never sends its first event, and a preparation
  // that hangs: each is bounded by the same 20 s from the detector's start.
  const never = () => new Promise(() => {});
  for (const [what, overrides] of [
    ["ticket", { connect: never }],
    ["first event", {}],
    ["preparation", { prepare: never }],
  ]) {
    const slow = call(overrides);
    const started = slow.conversation.start();
    let outcome = null;
    started.then(() => (outcome = "started"), (error) => (outcome = error.message));
    await settle();
    await slow.timers.advance(19999);
    assert.equal(outcome, null, what);
    await slow.timers.advance(1);
    await slow.timers.advance(800);
    assert.equal(outcome, "native_omni_voice_timeout", what);
  }
});

test("a missing microphone fails the start before the detector is loaded", async () => {
  const missing = Object.assign(new Error("Invalid constraint"), { name: "OverconstrainedError" });
  const h = call({ mediaDevices: { getUserMedia: async () => { throw missing; } } });
  await assert.rejects(h.conversation.start(), (error) => error === missing);
  assert.equal(h.detector.loads, 0);
  assert.equal(h.streams.length, 0);
  // With a microphone, the detector takes the stream already opened rather than a second one.
  const ok = await call().begin();
  assert.equal(ok.microphone.streams.length, 1);
  assert.equal(ok.vad().starts, 1);
});

test("a detector that dies inside WebAssembly fails the start plainly and renews the runtime", async () => {
  const fault = () => new WebAssembly.RuntimeError("Out of bounds memory access");
  // [arrange, the start's failure, runtimes renewed, loads of the scripts]
  const cases = [
    [(d) => (d.failNew = 17884416), "voice_detector_failed", 2, 2],
    [(d) => (d.failNew = fault()), "voice_detector_failed", 2, 2],
    [(d) => (d.failStart = fault()), "voice_detector_failed", 1, 1],
    [(d) => (d.failStart = new DOMException("denied", "NotAllowedError")), "denied", 0, 1],
    [(d) => (d.failNew = new Error("model: bad magic")), "bad magic", 0, 1],
  ];
  for (const [arrange, expected, renewals, loads] of cases) {
    const h = call();
    arrange(h.detector);
    await assert.rejects(h.conversation.start(), new RegExp(expected));
    assert.equal(h.renewals(), renewals, expected);
    assert.equal(h.detector.loads, loads, expected);
    assert.equal(h.streams.length, 0);
  }
});

test("one fault while the detector is built is met with a fresh runtime, and the call starts", async () => {
  const h = call();
  h.detector.failNew = new WebAssembly.RuntimeError("Out of bounds memory access");
  h.detector.failNewTimes = 1;
  await h.begin();
  assert.equal(h.renewals(), 1);
  assert.equal(h.detector.loads, 2);
  assert.equal(h.detector.made.length, 1);
  assert.equal(h.vad().starts, 1);
  assert.equal(h.states.at(-1), "listening");
  assert.deepEqual(h.errors, []);
});

test("a call closed while its detector is being built does not build another after a fault", async () => {
  let release;
  let loads = 0;
  const detector = async () => {
    loads += 1;
    return {
      base: "yuvoai://localhost/call/",
      MicVAD: {
        new: () => new Promise((_, reject) => {
          release = () => reject(new WebAssembly.RuntimeError("Out of bounds memory access"));
        }),
      },
    };
  };
  const h = call({ detector });
  const started = h.conversation.start();
  await settle();
  await h.conversation.close();
  release();
  await assert.rejects(started, /voice_detector_failed/);
  assert.equal(loads, 1);
  assert.equal(h.renewals(), 1);
  assert.equal(h.streams.length, 0);
});

test("transient control failures are retried twice with the same command id", async () => {
  const h = call({ answer: (action) => (action === "ack" ? Promise.reject(new Error("TypeError: Failed to fetch")) : undefined) });
  await h.begin();
  await h.reply(GEN, 2);
  h.player.currentTime = 0.1;
  await h.timers.advance(250);
  await h.timers.advance(1000);
  const acks = h.actions("ack");
  assert.deepEqual(acks.map((a) => a.at - acks[0].at), [0, 150, 450]);
  assert.equal(new Set(acks.map((a) => a.body.command_id)).size, 1);
  assert.equal(acks[0].body.session_id, SESSION);
  assert.deepEqual(h.errors, ["TypeError: Failed to fetch"]);
  await h.timers.advance(5000);
  assert.equal(h.actions("ack").length, 3);

  // A failure that is not transient is passed on at once.
  const plain = call({ answer: (action) => (action === "ack" ? Promise.reject(new Error("desktop_bff_http_400")) : undefined) });
  await plain.begin();
  await plain.reply(GEN, 1);
  plain.player.currentTime = 0.1;
  await plain.timers.advance(1000);
  assert.equal(plain.actions("ack").length, 1);
  assert.deepEqual(plain.errors, ["desktop_bff_http_400"]);
});

test("closing stops retrying inputs but still retries the close", async () => {
  let closes = 0;
  const h = call({
    answer: (action) => {
      if (action === "input") return Promise.reject(new Error("Failed to fetch"));
      if (action === "close" && (closes += 1) === 1) return Promise.reject(new Error("desktop_bff_http_503"));
      return undefined;
    },
  });
  await h.begin();
  await h.speak(4000);
  assert.equal(h.actions("input").length, 1);
  const closing = h.conversation.close();
  await h.timers.advance(1000);
  await closing;
  assert.equal(h.actions("input").length, 1);
  const sentCloses = h.actions("close");
  assert.equal(sentCloses.length, 2);
  assert.equal(sentCloses[0].body.command_id, sentCloses[1].body.command_id);
  assert.equal(h.vad().destroyed, true);
  assert.ok(h.microphone.streams.every((s) => s.track.stopped));
});

test("an input answered with another sequence fails the call", async () => {
  const h = call({ session: { next_sequence: 4 }, answer: (action) => (action === "input" ? Promise.resolve({ accepted_sequence: 4, next_sequence: 6 }) : undefined) });
  await h.begin();
  await h.speak(4000);
  assert.equal(h.actions("input")[0].body.sequence, 4);
  assert.deepEqual(h.errors, ["duplex_sequence_conflict"]);
});

test("events waiting beyond 2 MiB (4 MiB for a teacher) overflow the queue", async () => {
  for (const [backend, fits] of [["omni", 20], ["teacher", 41]]) {
    const h = call({ session: { backend } });
    await h.begin();
    let release;
    h.player.holdBegin = new Promise((resolve) => (release = resolve));
    h.emit("speech_started", { generation_id: GEN });
    // Each chunk is just over 100,000 characters of JSON.
    for (let i = 0; i < fits; i += 1) h.emit("audio_chunk", packet(37500, { sequence: i, offset: i * 37500 }));
    await settle();
    assert.deepEqual(h.errors, [], backend);
    h.emit("audio_chunk", packet(37500, { sequence: fits, offset: fits * 37500 }));
    await settle();
    assert.deepEqual(h.errors, ["audio_queue_overflow"], backend);
    // A teacher session tells the service why the call failed.
    assert.deepEqual(h.actions("observe").map((o) => o.body.client_error), backend === "teacher" ? ["audio_queue_overflow"] : []);
    release();
  }
});

test("one event larger than the whole queue is a stream fault, not a playback delay", async () => {
  for (const [backend, size] of [["omni", 2 * 1024 * 1024], ["teacher", 4 * 1024 * 1024]]) {
    const h = call({ session: { backend } });
    await h.begin();
    h.emit("phase", { phase: "web_search", pad: "x".repeat(size) });
    await settle();
    assert.deepEqual(h.errors, ["omni_stream_invalid"], backend);
  }
});

test("inconsistent generations, chunks, boundaries and totals fail the call", async () => {
  const cases = [
    ["chunk sequence 0 twice", (h) => h.emit("audio_chunk", packet(4800, { sequence: 0, offset: 4800 })), "voice_audio_invalid"],
    ["chunk at a wrong offset", (h) => h.emit("audio_chunk", packet(4800, { sequence: 1, offset: 4000 })), "voice_audio_invalid"],
    ["boundary beyond received + 240", (h) => h.emit("phrase_boundary", { generation_id: GEN, sample_end: 4800 + 241 }), "voice_audio_invalid"],
    ["boundary at 0", (h) => h.emit("phrase_boundary", { generation_id: GEN, sample_end: 0 }), "voice_audio_invalid"],
    ["short speech_done", (h) => h.emit("speech_done", { generation_id: GEN, samples: 4799, chunks: 1 }), "voice_audio_invalid"],
    ["speech_started while active", (h) => h.emit("speech_started", { generation_id: GEN2 }), "native_omni_generation_order"],
    ["chunk of another generation", (h) => h.emit("audio_chunk", packet(4800, { generation: GEN2, sequence: 1, offset: 4800 })), "native_omni_generation_order"],
    ["boundary within received + 240", (h) => h.emit("phrase_boundary", { generation_id: GEN, sample_end: 5040 }), null],
    ["done of another generation", (h) => h.emit("speech_done", { generation_id: GEN2, samples: 1, chunks: 9 }), null],
    ["a transcript", (h) => h.emit("transcript", { text: "привет" }), null],
  ];
  for (const adaptive of [0, 1]) {
    for (const [name, act, expected] of cases) {
      const h = call({ session: { dialogue_policy: adaptive } });
      await h.begin();
      await h.reply(GEN, 1);
      act(h);
      await settle();
      assert.deepEqual(h.errors, expected ? [expected] : [], `${name}, policy ${adaptive}`);
    }
  }
});

test("speech shorter than 0.15 s is dropped; a misfire after partial input is discarded once", async () => {
  for (const [samples, inputs] of [[2399, 0], [2400, 1]]) {
    const h = call();
    await h.begin();
    h.vad().options.onSpeechStart();
    h.vad().options.onSpeechRealStart();
    h.vad().options.onSpeechEnd(new Float32Array(samples));
    await settle();
    assert.equal(h.actions("input").length, inputs, `${samples}`);
    assert.equal(h.states.at(-1), inputs ? "waiting" : "listening");
    if (inputs) {
      const body = h.actions("input")[0].body;
      assert.equal(body.final, true);
      assert.equal(Buffer.from(body.audio, "base64").length, 44 + 2 * samples);
      assert.deepEqual(body.frames, []);
    }
  }
  // Speech begins while a reply plays and nothing is pending: it probes at once.
  const h = call();
  await h.begin();
  await h.reply(GEN, 2);
  const o = h.vad().options;
  o.onFrameProcessed({ isSpeech: 0.9 }, frame());
  o.onSpeechStart();
  await settle();
  const partial = h.actions("input")[0].body;
  assert.equal(partial.final, false);
  assert.equal(Buffer.from(partial.pcm, "base64").length, 1024);
  o.onVADMisfire();
  await settle();
  assert.deepEqual(h.actions("discard").map((d) => d.body.request_id), [partial.request_id]);
  assert.equal(h.states.at(-1), "speaking");
});

test("in an adaptive session speaking over a reply keeps it playing and cancels the pending question", async () => {
  const h = call({ session: { dialogue_policy: 1 } });
  await h.begin();
  await h.speak(4000);
  const question = h.actions("input")[0].body.request_id;
  // A progress reply plays while the question is still pending.
  await h.reply(GEN, 2, 4800, { progress: true, request_id: question });
  await h.timers.advance(50);
  await h.speak(20000, { end: false });
  const interrupt = h.actions("interrupt");
  assert.deepEqual(interrupt.map((i) => ({ ...i.body, command_id: undefined })), [
    { request_id: question, preserve_question: true, session_id: SESSION, command_id: undefined },
  ]);
  // The reply was not stopped: no pause of the player after it began.
  assert.equal(h.player.calls.slice(h.player.calls.findIndex((c) => c[0] === "begin")).filter((c) => c[0] === "pause").length, 0);
  // The pre-roll goes out at the confirmation; then a partial every 6,400 samples or more.
  const partials = h.actions("input").filter((i) => i.body.final === false);
  const sizes = partials.map((p) => Buffer.from(p.body.pcm, "base64").length / 2);
  assert.equal(sizes[0], 4000);
  assert.ok(sizes.length >= 3);
  for (const size of sizes.slice(1)) assert.ok(size >= 6400 && size < 6400 + 512, `${size}`);
  assert.deepEqual(partials.map((p) => p.body.sequence), sizes.map((_, i) => i + 1));
  assert.equal(new Set(partials.map((p) => p.body.request_id)).size, 1);
  assert.equal(h.states.at(-1), "speaking");
  assert.ok(h.notices.includes("listening-while-speaking"));
});

test("a yield cuts at the first boundary not yet given to the player, without a final ack", async () => {
  const h = call({ session: { dialogue_policy: 1 } });
  await h.begin();
  await h.reply(GEN, 10); // 48,000 samples received
  h.player.currentTime = 13000 / 24000;
  await h.timers.advance(50);
  const given = () => h.player.named("append").reduce((n, [, c]) => n + Buffer.from(c.data, "base64").length / 2, 0);
  assert.equal(given(), 25000);
  h.emit("phrase_boundary", { generation_id: GEN, sample_end: 20000 });
  h.emit("phrase_boundary", { generation_id: GEN, sample_end: 40000 });
  h.emit("dialogue_action", { origin: "semantic", action: "yield", generation_id: GEN });
  await settle();
  assert.ok(h.notices.includes("yielding"));
  h.player.currentTime = 2;
  await h.timers.advance(50);
  assert.equal(given(), 40000);
  const appended = h.player.named("append").map(([, c]) => [c.sequence, c.sample_offset]);
  assert.deepEqual(appended.map(([s]) => s), appended.map((_, i) => i));
  assert.equal(h.player.named("finish").length, 1);
  h.player.fire("ended");
  await settle();
  assert.deepEqual(h.actions("interrupt").map((i) => [i.body.generation_id, i.body.played_samples]), [[GEN, 40000]]);
  assert.ok(h.actions("ack").every((a) => a.body.played_samples < 40000));
  assert.equal(h.states.at(-1), "listening");
});

test("acknowledgements follow a stalling clock: never backwards, never beyond what was received", async () => {
  const h = call({ answer: (action, body) => (action === "ack" ? Promise.resolve({ completed: body.played_samples === 9600 }) : undefined) });
  await h.begin();
  // Listening, only the microphone's watchdog and the idle pause wait: acknowledgements and
  // pacing have nothing to follow until a reply comes.
  const listening = h.timers.pending().length;
  await h.reply(GEN, 2);
  assert.equal(h.timers.pending().length, listening + 2, "a reply without its acknowledgements and pacing");
  const clock = [0.1, 0.2, 0.2, 0.15, 5];
  for (const t of clock) {
    h.player.currentTime = t;
    await h.timers.advance(250);
  }
  assert.deepEqual(h.actions("ack").map((a) => a.body.played_samples), [2400, 4800, 9600]);
  // The last one counted all received audio and completed the generation.
  assert.equal(h.states.at(-1), "listening");
  h.player.currentTime = 9;
  await h.timers.advance(1000);
  assert.equal(h.actions("ack").length, 3);
  assert.equal(h.timers.pending().length, listening, "acknowledgements and pacing outlived their reply");

  // The final acknowledgement of a finished reply reports every sample received.
  const f = call({ answer: (action) => (action === "ack" ? Promise.resolve({ completed: true }) : undefined) });
  await f.begin();
  await f.reply(GEN, 3);
  f.emit("speech_done", { generation_id: GEN, samples: 14400, chunks: 3 });
  await settle();
  assert.equal(f.player.named("finish").length, 1);
  f.player.currentTime = 0.4;
  f.player.fire("ended");
  await settle();
  assert.deepEqual(f.actions("ack").map((a) => a.body.played_samples), [14400]);
});

test("a stalled microphone restarts twice, then fails the call and renews the runtime", async () => {
  const h = call();
  await h.begin();
  const vad = h.vad();
  await h.timers.advance(2250);
  assert.equal(vad.starts, 2);
  await h.timers.advance(2250);
  assert.equal(vad.starts, 3);
  assert.deepEqual(h.errors, []);
  await h.timers.advance(2250);
  assert.deepEqual(h.errors, ["voice_microphone_stalled"]);
  assert.equal(h.renewals(), 1);

  // Frames in between (a second's worth) forgive earlier stalls.
  const healthy = call();
  await healthy.begin();
  for (let round = 0; round < 4; round += 1) {
    await healthy.timers.advance(2250);
    for (let i = 0; i < 32; i += 1) healthy.vad().options.onFrameProcessed({ isSpeech: 0 }, frame());
  }
  assert.deepEqual(healthy.errors, []);
});

test("speech of 28.5 s is sent as it stands and capture restarts", async () => {
  const h = call();
  await h.begin();
  const o = h.vad().options;
  o.onSpeechStart();
  o.onSpeechRealStart();
  // 31 s of frames arrive, with the clock moving so the watchdog stays calm.
  for (let ms = 0; ms < 28500; ms += 250) {
    for (let i = 0; i < 8; i += 1) o.onFrameProcessed({ isSpeech: 0.9 }, frame(1000));
    await h.timers.advance(250);
  }
  await settle();
  const finals = h.actions("input").filter((i) => i.body.final);
  assert.equal(finals.length, 1);
  const samples = (Buffer.from(finals[0].body.audio, "base64").length - 44) / 2;
  assert.ok(samples <= 480000 && samples >= 200000, `${samples}`);
  assert.equal(h.vad().starts, 2);
  assert.equal(h.vad().pauses, 1);
});

test("600 s without anything to do pauses the call with the notice idle", async () => {
  const h = call();
  await h.begin();
  const feed = () => {
    for (let i = 0; i < 8; i += 1) h.vad().options.onFrameProcessed({ isSpeech: 0 }, frame());
  };
  for (let s = 0; s < 599; s += 1) {
    feed();
    await h.timers.advance(1000);
  }
  assert.deepEqual(h.notices, []);
  feed();
  await h.timers.advance(1000);
  assert.deepEqual(h.notices, ["idle"]);
  assert.equal(h.states.at(-1), "paused");
  assert.equal(h.conversation.paused, true);
});

test("close settles in 800 ms when the service never answers", async () => {
  const h = call({ answer: (action) => (action === "close" || action === "interrupt" ? new Promise(() => {}) : undefined) });
  await h.begin();
  await h.reply(GEN, 1);
  let settled = false;
  h.conversation.close().then(() => (settled = true));
  await settle();
  await h.timers.advance(799);
  assert.equal(settled, false);
  await h.timers.advance(1);
  assert.equal(settled, true);
  assert.deepEqual(h.sent.filter((s) => s.action !== "ack").map((s) => s.action), ["interrupt", "close"]);
  assert.equal(h.actions("interrupt")[0].body.generation_id, GEN);
  assert.equal(h.streams[0].signal.aborted, true);
  assert.equal(h.conversation.close(), h.conversation.close());
});

test("retry after a failure while waiting sends the same speech on a new session", async () => {
  const h = call({ session: { next_sequence: 7 } });
  await h.begin();
  await h.speak(4000);
  const first = h.actions("input")[0].body;
  assert.equal(first.sequence, 7);
  assert.equal(h.states.at(-1), "waiting");
  h.streams[0].end();
  await settle();
  assert.deepEqual(h.errors, ["native_omni_stream_incomplete"]);
  const retried = h.conversation.retry();
  await settle();
  assert.equal(h.streams.length, 2);
  h.emit("session", { session_id: SESSION2, full_duplex: true, playback_ack_required: true, next_sequence: 3 });
  await retried;
  await settle();
  const again = h.actions("input")[1].body;
  assert.equal(again.session_id, SESSION2);
  assert.equal(again.sequence, 3);
  assert.equal(again.audio, first.audio);
  assert.notEqual(again.request_id, first.request_id);
  assert.equal(h.states.at(-1), "waiting");
});

test("the answer to a pending question settles it; a turn error keeps the call", async () => {
  const cases = [
    ["input_consumed", {}, "listening", [], []],
    ["input_rejected", {}, "listening", ["speech-not-recognized"], []],
    ["turn_error", { error: "teacher_step_failed" }, "listening", [], ["teacher_step_failed"]],
    ["turn_error", {}, "listening", [], ["teacher_turn_failed"]],
  ];
  for (const [name, extra, phase, notices, errors] of cases) {
    let interrupts = 0;
    const h = call({ onInterrupt: () => (interrupts += 1) });
    await h.begin();
    await h.speak(4000);
    const request = h.actions("input")[0].body.request_id;
    const before = interrupts;
    h.emit(name, { request_id: "someone-else", ...extra });
    await settle();
    assert.equal(h.states.at(-1), "waiting", name);
    h.emit(name, { request_id: request, ...extra });
    await settle();
    assert.equal(h.states.at(-1), phase, name);
    assert.deepEqual(h.notices, notices, name);
    assert.deepEqual(h.errors, errors, name);
    assert.equal(interrupts > before, name === "turn_error", name);
    assert.equal(h.conversation.paused, false);
  }
});

test("a revise cuts with the continuation, and a committed turn keeps its audio for replay", async () => {
  const results = [];
  const h = call({ session: { dialogue_policy: 1 }, onResult: (r) => results.push(r) });
  await h.begin();
  await h.reply(GEN, 4);
  await h.timers.advance(50);
  h.emit("phrase_boundary", { generation_id: GEN, sample_end: 9000 });
  h.emit("phrase_boundary", { generation_id: GEN, sample_end: 15000 });
  h.emit("dialogue_action", { origin: "semantic", action: "revise", generation_id: GEN, request_id: "r-next" });
  await settle();
  assert.deepEqual(h.notices, ["updating-answer"]);
  h.player.fire("ended");
  await settle();
  const [cut] = h.actions("interrupt");
  assert.deepEqual([cut.body.played_samples, cut.body.continue_request_id], [15000, "r-next"]);
  // Later events of the cut generation are dropped; its committed turn is still reported.
  h.emit("audio_chunk", packet(4800, { sequence: 4, offset: 19200 }));
  const turn = { generation_id: GEN, chat_id: "c1", assistant_id: "m1", audio: { sha256: "d" } };
  h.emit("turn_committed", turn);
  await settle();
  assert.deepEqual(h.errors, []);
  assert.deepEqual(results, [turn]);
  assert.equal(h.player.recording, turn);
});

test("a microphone that goes away pauses the call and says so", async () => {
  const h = call();
  await h.begin();
  h.microphone.streams[0].track.end();
  await settle();
  assert.equal(h.states.at(-1), "paused");
  assert.deepEqual(h.errors, ["voice_microphone_lost"]);
  assert.equal(h.microphone.streams[0].track.stopped, true);
  await h.conversation.resume();
  assert.equal(h.states.at(-1), "listening");
  assert.equal(h.microphone.streams.length, 2);
});

test("the level meter is handed each microphone stream with the detector's own context", async () => {
  const context = fakeContext();
  const handed = [];
  const stopped = [];
  const h = call({
    audioContext: context,
    onStream: (stream, given) => handed.push({ stream, given }),
    onStreamStopped: (stream) => stopped.push(stream),
  });
  await h.begin();
  assert.equal(handed.length, 1);
  assert.equal(handed[0].given, context, "a meter with a context of its own runs a second audio pipeline");
  assert.equal(h.vad().options.audioContext, context);
  await h.conversation.pause();
  assert.deepEqual(stopped, [handed[0].stream]);
});

test("a hook the page leaves out or misspells stops the install, naming it", () => {
  const hooks = ["onState", "onDelta", "onResult", "onError", "onVisualError", "onNotice", "onPointer", "onInterrupt",
    "onPhase", "onTrainerStep", "onLevel", "onStream", "onStreamStopped"];
  for (const hook of hooks) {
    assert.throws(() => call({ [hook]: undefined }), new RegExp(`^Error: createDuplexConversation: missing collaborator "${hook}"$`));
  }
  assert.throws(() => call({ onStates: () => {} }), /createDuplexConversation: unknown collaborator "onStates"/);
});
