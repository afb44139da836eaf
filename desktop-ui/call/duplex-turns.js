// The user's turns in the duplex call: what the detector heard becomes an utterance, sent while
// a reply plays so the service can decide to yield, and as a whole recording once the user
// stops; the turn waits for its answer, can be taken back, and is sent again after a
// reconnection. A user who starts speaking cuts the reply that plays.
import { collaborators } from "../page-utils.js";
import { bytesToBase64, encodeWave, pcmBytes } from "../dictation-wav.js";
import { boundedSet } from "./duplex-playback.js";
import { race } from "./duplex-session.js";

const VISUAL_ORIGINS = new Set(["visual", "continuation", "trainer"]);
const SPEECH_LIMIT_MS = 28500;
const PARTIAL_SAMPLES = 6400;
const MIN_SPEECH = 2400;
const MAX_RECORDING = 480000;

const fail = (code) => new Error(code);

function joinFrames(frames, total) {
  const out = new Float32Array(total);
  let at = 0;
  for (const frame of frames) {
    out.set(frame.subarray(0, Math.min(frame.length, total - at)), at);
    at += Math.min(frame.length, total - at);
  }
  return out;
}

// The page gives: the `session` and the `playback`; `preRoll()` and `recover(stalled)` of the
// capture; `timers` and `makeId`; the `visual` session (or null), `visualFrameTimeoutMs` and
// `trainerState` (or null); getters of the call's `closed`, `failed`, `paused` and
// `canCapture`; `failWith(error)`, `report(phase)`, `restingPhase()` and `armIdle()`; and the
// hooks `onNotice`, `onInterrupt`, `onError` and `onVisualError`.
export function createDuplexTurns(given) {
  const {
    session, playback, preRoll, recover, timers, makeId, visual, visualFrameTimeoutMs, trainerState,
    closed, failed, paused, canCapture, failWith, report, restingPhase, armIdle,
    onNotice, onInterrupt, onError, onVisualError,
  } = collaborators("createDuplexTurns", given, {
    required: [
      "session", "playback", "preRoll", "recover", "timers", "makeId", "visual", "visualFrameTimeoutMs",
      "trainerState", "closed", "failed", "paused", "canCapture", "failWith", "report", "restingPhase", "armIdle",
      "onNotice", "onInterrupt", "onError", "onVisualError",
    ],
  });

  let utterance = null;
  let pendingTurn = "";
  let lastSamples = null;
  let duration = null;
  const ignoredRequests = boundedSet();

  const stopped = () => closed() || failed();

  function stopDuration() {
    if (duration === null) return;
    timers.clearTimeout(duration);
    duration = null;
  }

  function newUtterance(fromPreRoll) {
    const heard = fromPreRoll ? preRoll() : { frames: [], samples: 0 };
    return {
      id: makeId(),
      frames: heard.frames.slice(),
      queued: heard.samples,
      recording: heard.frames,
      recorded: heard.samples,
      confirmed: false,
      probing: false,
      sent: false,
    };
  }

  // ---- Events of the service about the turn ----

  // A reply to the turn begins: the turn is answered.
  function answered(v) {
    if (!v.progress && v.request_id && v.request_id === pendingTurn) {
      pendingTurn = "";
      lastSamples = null;
    }
  }

  // The service took up what the user showed: its answer is awaited like a spoken turn's.
  function dialogueAction(v) {
    if (VISUAL_ORIGINS.has(v.origin) && !pendingTurn && v.request_id) pendingTurn = v.request_id;
  }

  function inputSettled(name, v) {
    if (!pendingTurn || v.request_id !== pendingTurn) return;
    pendingTurn = "";
    lastSamples = null;
    restingPhase();
    if (name === "input_rejected" && !utterance && !paused()) onNotice("speech-not-recognized");
  }

  function turnError(v) {
    const mine = (pendingTurn && v.request_id === pendingTurn) || (v.request_id && v.request_id === playback.requestId);
    if (!mine) return;
    pendingTurn = "";
    lastSamples = null;
    onInterrupt();
    restingPhase();
    onError(fail(v.error || "teacher_turn_failed"));
  }

  // ---- What the detector heard ----

  function flush() {
    const u = utterance;
    if (!u || !(u.confirmed || u.probing) || !u.queued || failed()) return;
    // Partial input only helps the service decide while a reply plays; at rest only the
    // final recording goes out, so recognition is not slowed by growing previews.
    if (!playback.playing) {
      u.frames = [];
      u.queued = 0;
      return;
    }
    const samples = joinFrames(u.frames, u.queued);
    u.frames = [];
    u.queued = 0;
    u.sent = true;
    session.sendInput({ request_id: u.id, final: false, pcm: bytesToBase64(pcmBytes(samples)) });
  }

  function frame(copy) {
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

  function speechStart() {
    if (!canCapture() || utterance) return;
    utterance = newUtterance(true);
    utterance.probing = playback.playing && !pendingTurn;
    visual?.activity?.("recording");
    if (utterance.probing) flush();
  }

  function speechRealStart() {
    if (!canCapture()) return;
    if (!utterance) utterance = newUtterance(true);
    const u = utterance;
    if (session.adaptive) {
      if (pendingTurn) {
        const request = pendingTurn;
        ignoredRequests.add(request);
        pendingTurn = "";
        lastSamples = null;
        session.appendInput(async () => {
          if (!session.id || stopped()) return;
          await session.post("interrupt", { request_id: request, preserve_question: true });
        });
      }
      u.confirmed = true;
      if (playback.playing) {
        report("speaking");
        onNotice("listening-while-speaking");
      } else {
        report("recording");
      }
    } else {
      lastSamples = null;
      session.chainInput((prior) => interrupt(prior));
      u.confirmed = true;
      report("recording");
    }
    armIdle();
    flush();
    stopDuration();
    duration = timers.setTimeout(() => {
      duration = null;
      if (utterance === u) recover(false);
    }, SPEECH_LIMIT_MS);
  }

  function misfire() {
    drop();
    if (!paused()) restingPhase();
  }

  // The utterance under way is given up; what of it went out is taken back.
  function drop() {
    const u = utterance;
    utterance = null;
    stopDuration();
    if (u?.sent) session.discard(u.id);
  }

  function takeFrames() {
    if (!visual?.frames) return Promise.resolve([]);
    return race(timers, visual.frames(), visualFrameTimeoutMs, "screen_capture_timeout").then(
      (frames) => (Array.isArray(frames) ? frames : []),
      (error) => {
        onVisualError(error);
        return [];
      },
    );
  }

  function submit(samples) {
    if (closed() || paused() || failed()) return;
    const u = utterance || { ...newUtterance(false), confirmed: true };
    utterance = null;
    stopDuration();
    const list = samples || new Float32Array(0);
    if (list.length < MIN_SPEECH) {
      if (u.sent) session.discard(u.id);
      if (!playback.playing && !pendingTurn && !paused()) report("listening");
      return;
    }
    const kept = list.length > MAX_RECORDING ? list.subarray(0, MAX_RECORDING) : list;
    lastSamples = kept;
    pendingTurn = u.id;
    report(session.adaptive && playback.playing ? "speaking" : "waiting");
    const frames = takeFrames();
    session.sendInput(async () => {
      const taken = await frames;
      const body = { request_id: u.id, final: true, audio: encodeWave(kept), frames: taken };
      if (taken.some((shown) => shown?.source === "screen") && trainerState) body.trainer = await trainerState();
      return body;
    });
  }

  // Before the microphone restarts: answers the step that, once the detector has stopped,
  // sends the utterance it cut if it was confirmed speech, or drops it.
  function beforeReset() {
    const u = utterance;
    return () => {
      if (!u || utterance !== u) return;
      if (u.confirmed) submit(joinFrames(u.recording, u.recorded));
      else {
        drop();
        if (!paused()) restingPhase();
      }
    };
  }

  // The user cuts in: the reply playing and the turn awaiting one end here, and the service
  // hears how much of the reply was played, once `after` has settled.
  async function interrupt(after) {
    const g = playback.take();
    const request = pendingTurn;
    if (request) ignoredRequests.add(request);
    pendingTurn = "";
    onInterrupt();
    const pausing = playback.pause();
    await g?.settle();
    await Promise.resolve(after).catch(() => {});
    await pausing;
    if (!session.id || failed() || (!g && !request)) return;
    const body = {};
    if (g) Object.assign(body, { generation_id: g.id, played_samples: g.played });
    if (request) body.request_id = request;
    await session.post("interrupt", body);
  }

  // The call ends: answers the turn still awaiting its answer (its later events are dropped).
  function close() {
    const request = pendingTurn;
    if (request) ignoredRequests.add(request);
    pendingTurn = "";
    utterance = null;
    return request;
  }

  return {
    answered,
    dialogueAction,
    inputSettled,
    turnError,
    frame,
    speechStart,
    speechRealStart,
    misfire,
    speechEnd: (samples) => submit(samples),
    beforeReset,
    interrupt,
    drop,
    close,
    stopDuration,
    // A reconnection starts without the turn under way; `resend()` then sends again the last
    // recording that got no answer, and answers whether there was one.
    forget() {
      pendingTurn = "";
      utterance = null;
      stopDuration();
    },
    resend() {
      if (!lastSamples) return false;
      utterance = { ...newUtterance(false), confirmed: true };
      submit(lastSamples);
      return true;
    },
    ignores: (id) => ignoredRequests.has(id),
    get pending() {
      return pendingTurn !== "";
    },
    get speaking() {
      return utterance !== null;
    },
  };
}
