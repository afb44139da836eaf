// The client of a full-duplex voice call: it listens through the voice detector, sends the
// user's speech, plays the reply while reporting how much was really heard, and lets the user
// cut in. One object per connection; `connect` and `control` keep it independent of the host.

import {
  base64ToBytes,
  bytesToBase64,
  detectorOptions,
  encodeWave,
  isRuntimeFault,
  loadDetector,
  pcmBytes,
  renewDetector,
} from "./live-voice.js";
import { PCM_RATE, base64Length, newId } from "./native-audio.js";

const MIB = 1024 * 1024;
const ID = /^[0-9a-f]{32}$/;
const CODE = /^[a-z][a-z0-9_]{0,95}$/;
// Failures worth another try: the request may not have reached the service, or the service
// was briefly away. Matched anywhere in the failure's text.
const TRANSIENT =
  /duplex_control_timeout|Failed to fetch|desktop_bff_unavailable|NetworkError|desktop_bff_http_50[234]/;
// Actions that still go out once the call is closing: they end or settle what the service holds.
const CLOSING_ACTIONS = new Set(["close", "interrupt", "cancel", "ack"]);
const VISUAL_ORIGINS = new Set(["visual", "continuation", "trainer"]);
const RETRY_WAITS_MS = [150, 300];
// A call that has its detector and still no session after this long will not connect: the
// ticket's own limit is minutes, and the user would watch "connecting" all that time.
const READY_TIMEOUT_MS = 20000;
const ACK_MS = 250;
const PACE_MS = 50;
const WATCHDOG_MS = 250;
const STALL_MS = 2000;
const HEALTHY_SAMPLES = 16000;
const SPEECH_LIMIT_MS = 28500;
const IDLE_MS = 600000;
const CLOSE_RACE_MS = 800;
const DETECTOR_TRIES = 2;
const INTERRUPT_RACE_MS = 150;
const PARTIAL_SAMPLES = 6400;
const MIN_SPEECH = 2400;
const MAX_RECORDING = 480000;
const PRE_ROLL = 8192;
const AHEAD = 12000;
const PIECE = 4800;
const ADAPTIVE_BUFFER = 288000;
const BOUNDARY_SLACK = 240;
const IGNORE_LIMIT = 128;

function fail(code) {
  return new Error(code);
}

function messageOf(error) {
  return String(error?.message ?? error ?? "");
}

function isTransient(error) {
  return TRANSIENT.test(messageOf(error));
}

// Ids whose later events are dropped; the oldest go first.
function boundedSet() {
  const ids = new Set();
  return {
    add(id) {
      if (!id) return;
      ids.delete(id);
      ids.add(id);
      while (ids.size > IGNORE_LIMIT) ids.delete(ids.values().next().value);
    },
    has: (id) => ids.has(id),
  };
}

function joinFrames(frames, total) {
  const out = new Float32Array(total);
  let at = 0;
  for (const frame of frames) {
    out.set(frame.subarray(0, Math.min(frame.length, total - at)), at);
    at += Math.min(frame.length, total - at);
  }
  return out;
}

const nothing = () => {};

export function createDuplexConversation(options) {
  const {
    player,
    prepare,
    connect,
    control,
    onState,
    onDelta = nothing,
    onResult = nothing,
    onError = nothing,
    visualFrameTimeoutMs = 1800,
    onNotice = nothing,
    onPointer = nothing,
    onInterrupt = nothing,
    onPhase = nothing,
    onTrainerStep = nothing,
    trainerState = null,
    detector = loadDetector,
    renewRuntime = renewDetector,
    audioContext = null,
    AudioContextClass = globalThis.AudioContext,
    mediaDevices = globalThis.navigator?.mediaDevices,
    visual = null,
    microphoneId = "",
    readyTimeoutMs = READY_TIMEOUT_MS,
    onLevel = nothing,
    onStream = nothing,
    onStreamStopped = nothing,
    timers = globalThis,
    clock = { now: () => Date.now() },
    makeId = newId,
    log = globalThis.console,
  } = options;
  const onVisualError = options.onVisualError || onError;

  // Connection (the session and its requests).
  let session = "";
  let sequence = 0;
  let adaptive = false;
  let teacher = false;
  let ready = false;
  let failed = false;
  let closing = false;
  let closed = false;
  let paused = false;
  let transport = null;
  let transportRun = Promise.resolve();
  let connectionEpoch = 0;
  let inputChain = Promise.resolve();
  let playbackChain = Promise.resolve();
  let eventChain = Promise.resolve();
  let eventBytes = 0;
  let opening = null;
  let closePromise = null;
  const ignored = boundedSet();
  const ignoredRequests = boundedSet();

  // Speech and playback.
  let context = null;
  let vad = null;
  let keepAlive = null;
  let keptNode = null;
  let utterance = null;
  let active = null;
  let pendingTurn = "";
  let lastSamples = null;
  let preRoll = [];
  let preRollSamples = 0;
  let streams = [];
  let firstStream = null;
  let lastFrameAt = 0;
  let recovery = null;
  let recoveries = 0;
  let healthySamples = 0;
  let captureReset = false;
  const timer = { ack: null, pace: null, watchdog: null, duration: null, idle: null };

  const canCapture = () => ready && !closed && !closing && !paused && !failed;

  function stopTimer(name) {
    if (timer[name] === null) return;
    if (name === "ack" || name === "pace" || name === "watchdog") timers.clearInterval(timer[name]);
    else timers.clearTimeout(timer[name]);
    timer[name] = null;
  }

  function delay(ms) {
    return new Promise((resolve) => timers.setTimeout(resolve, ms));
  }

  function race(promise, ms, code = "duplex_race_timeout") {
    let handle;
    const limit = new Promise((_, reject) => {
      handle = timers.setTimeout(() => reject(fail(code)), ms);
    });
    return Promise.race([Promise.resolve().then(() => promise), limit]).finally(() => timers.clearTimeout(handle));
  }

  function report(phase) {
    if (closed) return;
    onState(phase);
    visual?.activity?.(utterance ? "recording" : phase);
  }

  function restingPhase() {
    if (utterance || paused) return;
    report(active ? "speaking" : pendingTurn ? "waiting" : "listening");
  }

  // ---- Control requests ----

  async function post(action, body = {}) {
    if (!session) throw fail("omni_call_not_ready");
    const request = { ...body, session_id: session, command_id: makeId() };
    for (let attempt = 0; ; attempt += 1) {
      try {
        return await control(action, request);
      } catch (error) {
        if (attempt >= RETRY_WAITS_MS.length || !isTransient(error)) throw error;
        await delay(RETRY_WAITS_MS[attempt]);
        if ((closing || closed) && !CLOSING_ACTIONS.has(action)) throw fail("voice_closed");
      }
    }
  }

  function appendInput(step) {
    const run = inputChain.then(step);
    inputChain = run.catch((error) => failWith(error));
    return run;
  }

  function sendInput(content) {
    return appendInput(async () => {
      if (closing || closed || failed) return;
      const body = typeof content === "function" ? await content() : content;
      if (!body || closing || closed || failed) return;
      const sent = sequence;
      const answer = await post("input", { ...body, sequence: sent });
      if (answer?.accepted_sequence !== sent || answer?.next_sequence !== sent + 1) {
        throw fail("duplex_sequence_conflict");
      }
      sequence = sent + 1;
    });
  }

  function discard(id) {
    appendInput(async () => {
      if (!session || closing || closed || failed) return;
      await post("discard", { request_id: id });
    });
  }

  // ---- Event intake ----

  function receive(name, value) {
    if (closing || closed || failed) return;
    const size = JSON.stringify(value ?? null).length;
    const limit = (teacher ? 4 : 2) * MIB;
    // One event larger than the whole queue is no playback falling behind: the stream is faulty.
    if (size > limit) {
      failWith(fail("omni_stream_invalid"));
      return;
    }
    if (eventBytes + size > limit) {
      failWith(fail("audio_queue_overflow"));
      return;
    }
    const epoch = connectionEpoch;
    eventBytes += size;
    const run = eventChain.then(() => handle(name, value));
    eventChain = run.then(
      () => {
        if (epoch === connectionEpoch) eventBytes -= size;
      },
      (error) => {
        if (epoch === connectionEpoch) eventBytes -= size;
        failWith(error);
      },
    );
  }

  async function handle(name, v) {
    if (closing || closed || failed) return;
    const value = v && typeof v === "object" ? v : {};
    switch (name) {
      case "session":
        return onSession(value);
      case "error":
        throw fail(value.error || "native_omni_duplex_failed");
      case "closed":
        throw fail("omni_call_closed");
      case "phase":
        onPhase(value);
        return;
      case "turn_committed":
        return onCommitted(value);
      default:
        break;
    }
    if (ignored.has(value.generation_id) || ignoredRequests.has(value.request_id)) return;
    switch (name) {
      case "speech_started":
        return onSpeechStarted(value);
      case "audio_chunk":
        return onChunk(value);
      case "phrase_boundary":
        return onBoundary(value);
      case "speech_done":
        return onSpeechDone(value);
      case "dialogue_action":
        return onDialogueAction(value);
      case "input_consumed":
      case "input_rejected":
        return onInputSettled(name, value);
      case "turn_error":
        return onTurnError(value);
      default:
        return undefined; // input_started, input_processed, transcript, web: nothing to do
    }
  }

  function onSession(v) {
    const sound =
      !session &&
      typeof v.session_id === "string" &&
      ID.test(v.session_id) &&
      v.full_duplex === true &&
      v.playback_ack_required === true &&
      Number.isSafeInteger(v.next_sequence) &&
      v.next_sequence >= 0;
    if (!sound) throw fail("omni_stream_invalid");
    session = v.session_id;
    sequence = v.next_sequence;
    adaptive = v.dialogue_policy === 1;
    teacher = v.backend === "teacher";
    ready = true;
    opening?.resolve();
  }

  async function onSpeechStarted(v) {
    if (active) {
      // The answer to the last acknowledgement may still be on its way behind these events.
      await playbackChain;
      if (active) throw fail("native_omni_generation_order");
    }
    if (!v.progress && v.request_id && v.request_id === pendingTurn) {
      pendingTurn = "";
      lastSamples = null;
    }
    const generation = {
      id: v.generation_id,
      requestId: v.request_id || "",
      progress: v.progress === true,
      samples: 0,
      chunks: 0,
      acked: 0,
      synthesized: false,
      buffers: [],
      sentSamples: 0,
      playChunks: 0,
      boundaries: [],
      cutAt: null,
      cutRequest: null,
      finished: false,
      pumping: false,
      acking: null,
      finalAck: false,
    };
    active = generation;
    followPlayback();
    await player.beginGeneration(v.generation_id);
    if (active !== generation) {
      await player.pause();
      return;
    }
    if (v.trainer) {
      Promise.resolve()
        .then(() => onTrainerStep(v.trainer))
        .catch((error) => onVisualError(error));
    }
    onDelta(v.text || "");
    for (const pointer of v.pointers || []) onPointer(pointer);
  }

  async function onChunk(v) {
    const g = active;
    if (!g || v.generation_id !== g.id) throw fail("native_omni_generation_order");
    const bytes = base64Length(v.data);
    if (v.sequence !== g.chunks || v.sample_offset !== g.samples || !bytes || bytes % 2 !== 0) {
      throw fail("voice_audio_invalid");
    }
    const samples = bytes / 2;
    if (adaptive) {
      if (g.samples + samples - g.sentSamples > ADAPTIVE_BUFFER) throw fail("audio_queue_overflow");
      g.buffers.push({ bytes: base64ToBytes(v.data), samples, offset: 0, chunk: v });
    }
    g.samples += samples;
    g.chunks += 1;
    if (!utterance && !paused) report("speaking");
    if (adaptive) await pace();
    else await player.appendPCM(v);
  }

  async function onBoundary(v) {
    const g = active;
    if (!g || v.generation_id !== g.id) return;
    const end = v.sample_end;
    if (!Number.isSafeInteger(end) || end <= 0 || end > g.samples + BOUNDARY_SLACK) {
      throw fail("voice_audio_invalid");
    }
    if (!adaptive) return;
    g.boundaries.push(end);
    chooseCut(g);
    await pace();
  }

  async function onSpeechDone(v) {
    const g = active;
    if (!g || v.generation_id !== g.id) return;
    if (v.samples !== g.samples || v.chunks !== g.chunks) throw fail("voice_audio_invalid");
    g.synthesized = true;
    if (adaptive) {
      await pace();
    } else if (!g.finished) {
      g.finished = true;
      await player.finishStream();
    }
  }

  async function onDialogueAction(v) {
    if (VISUAL_ORIGINS.has(v.origin) && !pendingTurn && v.request_id) pendingTurn = v.request_id;
    const g = active;
    if ((v.action === "yield" || v.action === "revise") && g && v.generation_id === g.id) {
      g.cutRequest = v;
      chooseCut(g);
      onNotice(v.action === "revise" ? "updating-answer" : "yielding");
      await pace();
    } else if (v.action === "queue" && g) {
      onNotice("question-queued");
    }
  }

  function onInputSettled(name, v) {
    if (!pendingTurn || v.request_id !== pendingTurn) return;
    pendingTurn = "";
    lastSamples = null;
    restingPhase();
    if (name === "input_rejected" && !utterance && !paused) onNotice("speech-not-recognized");
  }

  function onTurnError(v) {
    const mine = (pendingTurn && v.request_id === pendingTurn) || (active && v.request_id && v.request_id === active.requestId);
    if (!mine) return;
    pendingTurn = "";
    lastSamples = null;
    onInterrupt();
    restingPhase();
    onError(fail(v.error || "teacher_turn_failed"));
  }

  function onCommitted(v) {
    if (v.audio && (!active || v.generation_id === active.id)) player.setRecording(v);
    onResult(v);
  }

  // ---- Playback pacing and acknowledgements ----

  function playedPosition(g) {
    const heard = Math.floor(Math.max(0, Number(player.currentTime) || 0) * PCM_RATE);
    return Math.min(heard, g.samples);
  }

  function chooseCut(g) {
    if (!g.cutRequest || g.cutAt !== null) return;
    const later = g.boundaries.filter((end) => end >= g.sentSamples);
    if (later.length) g.cutAt = Math.min(...later);
  }

  async function pace() {
    const g = active;
    if (!g || !adaptive || g.pumping) return;
    g.pumping = true;
    try {
      chooseCut(g);
      const horizon = playedPosition(g) + AHEAD;
      const below = () => g.sentSamples < horizon && (g.cutAt === null || g.sentSamples < g.cutAt);
      while (active === g && g.buffers.length && below()) {
        const buffer = g.buffers[0];
        let count = Math.min(buffer.samples - buffer.offset, PIECE, horizon - g.sentSamples);
        if (g.cutAt !== null) count = Math.min(count, g.cutAt - g.sentSamples);
        const piece = buffer.bytes.subarray(buffer.offset * 2, (buffer.offset + count) * 2);
        const packet = {
          ...buffer.chunk,
          data: bytesToBase64(piece),
          sequence: g.playChunks,
          sample_offset: g.sentSamples,
        };
        // Reserved before the player is awaited, so a decision meanwhile never cuts earlier.
        g.playChunks += 1;
        g.sentSamples += count;
        buffer.offset += count;
        if (buffer.offset >= buffer.samples) g.buffers.shift();
        await player.appendPCM(packet);
        if (!utterance && !paused) report("speaking");
      }
      const atCut = g.cutAt !== null && g.sentSamples >= g.cutAt;
      const allGiven = g.synthesized && g.sentSamples >= g.samples;
      if (active === g && !g.finished && (atCut || allGiven)) {
        g.finished = true;
        await player.finishStream();
      }
    } finally {
      g.pumping = false;
    }
  }

  function acknowledge(final) {
    const g = active;
    if (!g || closing || closed || failed) return g?.acking || Promise.resolve();
    if (final) g.finalAck = true;
    if (g.acking) return g.acking;
    // Decided before any await, so that a skipped round leaves no request in flight behind.
    if (!g.finalAck && playedPosition(g) <= g.acked) return Promise.resolve();
    const run = (async () => {
      try {
        do {
          const isFinal = g.finalAck;
          g.finalAck = false;
          const played = isFinal && g.synthesized ? g.samples : playedPosition(g);
          const value = Math.max(g.acked, played);
          g.acked = value;
          const answer = await post("ack", { generation_id: g.id, played_samples: value });
          if (answer?.completed === true && active === g) {
            active = null;
            if (!utterance && !paused) report(pendingTurn ? "waiting" : "listening");
          }
        } while (g.finalAck && active === g && !closing && !closed && !failed);
      } finally {
        g.acking = null;
      }
    })();
    g.acking = run;
    playbackChain = run.catch((error) => failWith(error));
    return run;
  }

  function onPlayerEnded() {
    const g = active;
    if (!g) return;
    if (adaptive && g.cutRequest && g.cutAt !== null) stopOutput().catch((error) => failWith(error));
    else acknowledge(true);
  }

  function onPlayerError() {
    failWith(player.error || fail("audio_playback_failed"));
  }

  async function settleAcks(g) {
    await g?.acking?.catch(() => {});
  }

  async function interrupt(after) {
    const g = active;
    const request = pendingTurn;
    if (g) ignored.add(g.id);
    if (request) ignoredRequests.add(request);
    const played = g ? Math.max(g.acked, playedPosition(g)) : 0;
    active = null;
    pendingTurn = "";
    onInterrupt();
    const pausing = player.pause().catch(() => {});
    await settleAcks(g);
    await Promise.resolve(after).catch(() => {});
    await pausing;
    if (!session || failed || (!g && !request)) return;
    const body = {};
    if (g) Object.assign(body, { generation_id: g.id, played_samples: played });
    if (request) body.request_id = request;
    await post("interrupt", body);
  }

  async function stopOutput() {
    const g = active;
    if (!g) return;
    ignored.add(g.id);
    const played = Math.max(g.acked, g.cutAt ?? playedPosition(g));
    active = null;
    onInterrupt();
    await player.pause().catch(() => {});
    await settleAcks(g);
    if (session && !failed && !closing && !closed) {
      const body = { generation_id: g.id, played_samples: played };
      if (g.cutRequest?.action === "revise" && g.cutRequest.request_id) {
        body.continue_request_id = g.cutRequest.request_id;
      }
      await post("interrupt", body);
    }
    restingPhase();
  }

  // ---- Capture ----

  async function getStream() {
    const audio = {
      channelCount: 1,
      echoCancellation: true,
      noiseSuppression: true,
      autoGainControl: true,
    };
    if (microphoneId) audio.deviceId = { exact: microphoneId };
    const stream = await mediaDevices.getUserMedia({ audio });
    if (closing || closed || paused) {
      for (const track of stream.getTracks()) track.stop();
      throw fail("voice_closed");
    }
    streams.push(stream);
    for (const track of stream.getAudioTracks()) {
      if (track.getSettings?.().echoCancellation === false) onNotice("echo");
      track.addEventListener?.("ended", () => {
        if (!streams.includes(stream) || paused || closing || closed) return;
        pause({ error: fail("voice_microphone_lost") });
      });
    }
    // The level meter listens in this same context: a second one would run a second audio
    // pipeline for the whole call.
    onStream(stream, context);
    return stream;
  }

  // The stream asked for before the detector was loaded goes to the detector's first request.
  function takeStream() {
    const opened = firstStream;
    firstStream = null;
    const live = opened && streams.includes(opened) && opened.getTracks().every((track) => track.readyState !== "ended");
    return live ? opened : getStream();
  }

  function stopStreams() {
    const stopping = streams;
    streams = [];
    for (const stream of stopping) {
      for (const track of stream.getTracks()) track.stop();
      onStreamStopped(stream);
    }
  }

  function attachKeepAlive() {
    const node = vad?._vadNode || vad?.audioNode;
    if (!node || node === keptNode || !context) return;
    keepAlive?.disconnect();
    keepAlive = context.createGain();
    keepAlive.gain.value = 0;
    node.connect(keepAlive);
    keepAlive.connect(context.destination);
    keptNode = node;
  }

  function newUtterance(fromPreRoll) {
    const frames = fromPreRoll ? preRoll.slice() : [];
    const count = fromPreRoll ? preRollSamples : 0;
    return {
      id: makeId(),
      frames: frames.slice(),
      queued: count,
      recording: frames,
      recorded: count,
      confirmed: false,
      probing: false,
      sent: false,
    };
  }

  function flush() {
    const u = utterance;
    if (!u || !(u.confirmed || u.probing) || !u.queued || failed) return;
    // Partial input only helps the service decide while a reply plays; at rest only the
    // final recording goes out, so recognition is not slowed by growing previews.
    if (!active) {
      u.frames = [];
      u.queued = 0;
      return;
    }
    const samples = joinFrames(u.frames, u.queued);
    u.frames = [];
    u.queued = 0;
    u.sent = true;
    sendInput({ request_id: u.id, final: false, pcm: bytesToBase64(pcmBytes(samples)) });
  }

  function onFrame(probabilities, frame) {
    if (captureReset || !canCapture()) return;
    onLevel(probabilities?.isSpeech ?? 0);
    lastFrameAt = clock.now();
    healthySamples += frame.length;
    if (healthySamples >= HEALTHY_SAMPLES) recoveries = 0;
    const copy = Float32Array.from(frame);
    preRoll.push(copy);
    preRollSamples += copy.length;
    while (preRollSamples > PRE_ROLL && preRoll.length > 1) preRollSamples -= preRoll.shift().length;
    const u = utterance;
    if (!u) return;
    if (u.recorded < MAX_RECORDING) {
      const kept = copy.subarray(0, MAX_RECORDING - u.recorded);
      u.recording.push(kept);
      u.recorded += kept.length;
    }
    u.frames.push(copy);
    u.queued += copy.length;
    if (u.queued >= PARTIAL_SAMPLES) flush();
  }

  function onSpeechStart() {
    if (captureReset || !canCapture() || utterance) return;
    utterance = newUtterance(true);
    utterance.probing = Boolean(active) && !pendingTurn;
    visual?.activity?.("recording");
    if (utterance.probing) flush();
  }

  function onSpeechRealStart() {
    if (captureReset || !canCapture()) return;
    if (!utterance) utterance = newUtterance(true);
    const u = utterance;
    if (adaptive) {
      if (pendingTurn) {
        const request = pendingTurn;
        ignoredRequests.add(request);
        pendingTurn = "";
        lastSamples = null;
        appendInput(async () => {
          if (!session || closing || closed || failed) return;
          await post("interrupt", { request_id: request, preserve_question: true });
        });
      }
      u.confirmed = true;
      if (active) {
        report("speaking");
        onNotice("listening-while-speaking");
      } else {
        report("recording");
      }
    } else {
      lastSamples = null;
      const prior = inputChain;
      const run = interrupt(prior);
      inputChain = run.catch((error) => failWith(error));
      u.confirmed = true;
      report("recording");
    }
    armIdle();
    flush();
    stopTimer("duration");
    timer.duration = timers.setTimeout(() => {
      timer.duration = null;
      if (utterance === u) recover(false);
    }, SPEECH_LIMIT_MS);
  }

  function onMisfire() {
    if (captureReset) return;
    dropUtterance();
    if (!paused) restingPhase();
  }

  function dropUtterance() {
    const u = utterance;
    utterance = null;
    stopTimer("duration");
    if (u?.sent) discard(u.id);
  }

  function onSpeechEnd(samples) {
    if (captureReset) return;
    submit(samples);
  }

  function takeFrames() {
    if (!visual?.frames) return Promise.resolve([]);
    return race(visual.frames(), visualFrameTimeoutMs, "screen_capture_timeout").then(
        (frames) => (Array.isArray(frames) ? frames : []),
        (error) => {
          onVisualError(error);
          return [];
        },
      );
  }

  function submit(samples) {
    if (closing || closed || paused || failed) return;
    const u = utterance || { ...newUtterance(false), confirmed: true };
    utterance = null;
    stopTimer("duration");
    const list = samples || new Float32Array(0);
    if (list.length < MIN_SPEECH) {
      if (u.sent) discard(u.id);
      if (!active && !pendingTurn && !paused) report("listening");
      return;
    }
    const kept = list.length > MAX_RECORDING ? list.subarray(0, MAX_RECORDING) : list;
    lastSamples = kept;
    pendingTurn = u.id;
    report(adaptive && active ? "speaking" : "waiting");
    const frames = takeFrames();
    sendInput(async () => {
      const taken = await frames;
      const body = { request_id: u.id, final: true, audio: encodeWave(kept), frames: taken };
      if (taken.some((frame) => frame?.source === "screen") && trainerState) body.trainer = await trainerState();
      return body;
    });
  }

  // ---- Recovery and the watchdog ----

  function startWatchdog() {
    stopTimer("watchdog");
    lastFrameAt = clock.now();
    healthySamples = 0;
    timer.watchdog = timers.setInterval(() => {
      if (canCapture() && !recovery && clock.now() - lastFrameAt > STALL_MS) recover(true);
    }, WATCHDOG_MS);
  }

  function recover(stalled) {
    if (recovery) return recovery;
    if (stalled) {
      recoveries += 1;
      if (recoveries > 2) {
        failWith(fail("voice_microphone_stalled"));
        return Promise.resolve();
      }
    }
    const run = (async () => {
      captureReset = true;
      stopTimer("watchdog");
      const u = utterance;
      try {
        await vad.pause();
        if (u && utterance === u) {
          if (u.confirmed) submit(joinFrames(u.recording, u.recorded));
          else {
            dropUtterance();
            if (!paused) restingPhase();
          }
        }
        stopStreams();
        preRoll = [];
        preRollSamples = 0;
        if (!canCapture()) return;
        await context.resume();
        await vad.start();
        attachKeepAlive();
        startWatchdog();
      } finally {
        captureReset = false;
        recovery = null;
      }
    })();
    recovery = run.catch((error) => failWith(error));
    return recovery;
  }

  function armIdle() {
    stopTimer("idle");
    timer.idle = timers.setTimeout(() => {
      timer.idle = null;
      if (closing || closed) return;
      if (active || pendingTurn || utterance) {
        armIdle();
        return;
      }
      pause().then(() => onNotice("idle"));
    }, IDLE_MS);
  }

  // ---- Failure ----

  function failWith(error) {
    if (closing || closed || failed) return;
    failed = true;
    ready = false;
    paused = true;
    for (const name of ["ack", "pace", "watchdog", "duration"]) stopTimer(name);
    const code = messageOf(error);
    if (teacher && session && CODE.test(code)) {
      race(post("observe", { client_error: code }), CLOSE_RACE_MS).catch(() => {});
    }
    opening?.reject(error);
    const g = active;
    if (g) ignored.add(g.id);
    active = null;
    player.pause().catch(() => {});
    transport?.abort();
    stopStreams();
    Promise.resolve()
      .then(() => vad?.pause())
      .catch(() => {});
    // A stalled microphone can be a wedged runtime: the next start loads a fresh one.
    if (code === "voice_microphone_stalled") renewRuntime();
    report("generation-error");
    onError(error);
    armIdle();
  }

  // ---- Connection ----

  async function open(limitMs = readyTimeoutMs) {
    if (closing || closed) return;
    connectionEpoch += 1;
    const epoch = connectionEpoch;
    session = "";
    sequence = 0;
    failed = false;
    ready = false;
    transport = new AbortController();
    const { signal } = transport;
    const waiting = new Promise((resolve, reject) => {
      opening = { resolve, reject };
    });
    waiting.catch(() => {});
    const timeout = timers.setTimeout(() => failWith(fail("native_omni_voice_timeout")), limitMs);
    const event = (name, value) => {
      if (epoch === connectionEpoch) receive(name, value);
    };
    transportRun = Promise.resolve()
      .then(() => connect({ signal, event }))
      .then(
        async () => {
          await eventChain;
          if (epoch === connectionEpoch && !closing && !closed && !failed) {
            failWith(fail("native_omni_stream_incomplete"));
          }
        },
        (error) => {
          if (epoch === connectionEpoch) failWith(error);
        },
      );
    try {
      await waiting;
    } finally {
      timers.clearTimeout(timeout);
      opening = null;
    }
  }

  // Acknowledgements and pacing follow a reply: they start with one and stop at their first
  // round without one, so that a call that only listens keeps no timer of theirs running.
  function followPlayback() {
    if (closing || closed || failed || timer.ack !== null) return;
    const idle = () => {
      if (active) return false;
      stopTimer("ack");
      stopTimer("pace");
      return true;
    };
    timer.ack = timers.setInterval(() => {
      if (!idle()) acknowledge(false);
    }, ACK_MS);
    timer.pace = timers.setInterval(() => {
      if (!idle()) pace().catch((error) => failWith(error));
    }, PACE_MS);
  }

  // A WebAssembly fault inside the runtime (or a bare value it threw) leaves it unusable: the
  // scripts are loaded afresh for the next try, and the last one fails the start plainly. A call
  // closed meanwhile is not tried again.
  async function guardRuntime(step, tries = 1) {
    for (let attempt = 1; ; attempt += 1) {
      try {
        return await step();
      } catch (error) {
        if (!isRuntimeFault(error)) throw error;
        log?.error?.(error);
        renewRuntime();
        if (attempt >= tries || closing || closed) throw fail("voice_detector_failed");
      }
    }
  }

  // Building the detector compiles the runtime's WebAssembly and runs it over the model. On a
  // loaded machine the engine now and then faults there (an out-of-bounds access while the
  // session is built, about one start in 150 under heavy load) where a fresh runtime goes
  // through, so one fault is met with one more try; a second fails the start.
  function createDetector() {
    const callbacks = {
      onFrameProcessed: onFrame,
      onSpeechStart,
      onSpeechRealStart,
      onVADMisfire: onMisfire,
      onSpeechEnd,
    };
    return guardRuntime(async () => {
      const { MicVAD, base } = await detector();
      return MicVAD.new(
        detectorOptions({ base, audioContext: context, getStream: takeStream, resumeStream: getStream, callbacks }),
      );
    }, DETECTOR_TRIES);
  }

  async function start() {
    report("loading");
    try {
      context = audioContext || new AudioContextClass();
      player.addEventListener("ended", onPlayerEnded);
      player.addEventListener("error", onPlayerError);
      // The microphone first: a machine without one (or a refusal) is told within moments,
      // not after the detector's runtime has loaded, which takes many seconds on a busy machine.
      firstStream = await getStream();
      await context.resume();
      const created = await createDetector();
      if (closing || closed) {
        await created.destroy();
        return;
      }
      vad = created;
      await guardRuntime(() => vad.start());
      attachKeepAlive();
      const readyBy = clock.now() + readyTimeoutMs;
      await race(prepare(), readyTimeoutMs, "native_omni_voice_timeout");
      await open(Math.max(0, readyBy - clock.now()));
      if (closing || closed) return;
      startWatchdog();
      report("listening");
      armIdle();
    } catch (error) {
      await close();
      throw error;
    }
  }

  async function pause({ preserveVisual = false, error = null } = {}) {
    if (closing || closed) return;
    paused = true;
    for (const name of ["watchdog", "idle", "duration"]) stopTimer(name);
    dropUtterance();
    stopStreams();
    const run = interrupt(inputChain);
    inputChain = run.catch((failure) => failWith(failure));
    await recovery;
    await vad?.pause();
    if (!preserveVisual) visual?.pause?.();
    report("paused");
    if (error) onError(error);
  }

  async function resume() {
    if (closing || closed || failed) return;
    await recovery;
    paused = false;
    await context.resume();
    await vad.start();
    attachKeepAlive();
    recoveries = 0;
    startWatchdog();
    report("listening");
    armIdle();
  }

  async function retry() {
    if (closing || closed) return;
    connectionEpoch += 1;
    await interrupt(inputChain).catch(() => {});
    transport?.abort();
    await transportRun.catch(() => {});
    await eventChain.catch(() => {});
    pendingTurn = "";
    utterance = null;
    stopTimer("duration");
    inputChain = Promise.resolve();
    playbackChain = Promise.resolve();
    eventChain = Promise.resolve();
    eventBytes = 0;
    paused = false;
    await recovery;
    await context.resume();
    await vad.start();
    attachKeepAlive();
    recoveries = 0;
    await open();
    if (closing || closed) return;
    startWatchdog();
    armIdle();
    if (lastSamples) {
      utterance = { ...newUtterance(false), confirmed: true };
      submit(lastSamples);
    } else {
      report("listening");
    }
  }

  function settleClose(step) {
    return race(Promise.resolve().then(step), CLOSE_RACE_MS).catch(() => {});
  }

  function close() {
    if (closePromise) return closePromise;
    const hadFailed = failed;
    closing = true;
    closed = true;
    paused = true;
    ready = false;
    const g = active;
    const request = pendingTurn;
    const played = g ? Math.max(g.acked, playedPosition(g)) : 0;
    if (g) ignored.add(g.id);
    if (request) ignoredRequests.add(request);
    active = null;
    pendingTurn = "";
    utterance = null;
    opening?.reject(fail("voice_closed"));
    for (const name of Object.keys(timer)) stopTimer(name);
    player.removeEventListener("ended", onPlayerEnded);
    player.removeEventListener("error", onPlayerError);
    keepAlive?.disconnect();
    keepAlive = null;
    onInterrupt();
    const remote = async () => {
      if (!session || hadFailed) return;
      if (g || request) {
        const body = {};
        if (g) Object.assign(body, { generation_id: g.id, played_samples: played });
        if (request) body.request_id = request;
        await race(post("interrupt", body), INTERRUPT_RACE_MS).catch(() => {});
      }
      await post("close");
    };
    const ownContext = context && context !== audioContext;
    // The microphone's tracks stop in a step of their own: stopping one takes the engine tens of
    // milliseconds, which an end of the call must not spend before the window hears of it.
    closePromise = Promise.all([
      settleClose(stopStreams),
      settleClose(() => player.pause()),
      settleClose(() => vad?.destroy()),
      settleClose(() => visual?.close?.()),
      settleClose(() => (ownContext ? context.close() : undefined)),
      settleClose(remote),
    ]).then(() => {
      transport?.abort();
    });
    return closePromise;
  }

  async function observe(body) {
    if (!session || failed || closing || closed) return { skipped: "not_ready" };
    return post("observe", body);
  }

  return {
    start,
    close,
    pause,
    resume,
    interrupt: () => interrupt(),
    retry,
    observe,
    get sessionId() {
      return session;
    },
    get paused() {
      return paused || closed || !ready;
    },
  };
}
