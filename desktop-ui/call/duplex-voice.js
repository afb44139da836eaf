// The client of a full-duplex voice call: it listens through the voice detector, sends the
// user's speech, plays the reply while reporting how much was really heard, and lets the user
// cut in. One object per connection; `connect` and `control` keep it independent of the host.
// This module holds the call's course (start, pause, resume, retry, failure, close) and the
// phase it shows; the session, the reply playing, the user's turns and the microphone are
// modules of their own, each installed here with the others' methods it needs.
import { collaborators } from "../page-utils.js";
import { loadDetector, renewDetector } from "./live-voice.js";
import { newId } from "./native-audio.js";
import { createDuplexSession, race } from "./duplex-session.js";
import { createDuplexPlayback } from "./duplex-playback.js";
import { createDuplexTurns } from "./duplex-turns.js";
import { createDuplexCapture } from "./duplex-capture.js";

const CODE = /^[a-z][a-z0-9_]{0,95}$/;
// A call that has its detector and still no session after this long will not connect: the
// ticket's own limit is minutes, and the user would watch "connecting" all that time.
const READY_TIMEOUT_MS = 20000;
const IDLE_MS = 600000;
const CLOSE_RACE_MS = 800;
const INTERRUPT_RACE_MS = 150;

const fail = (code) => new Error(code);

// Every hook the page gives is required: a call that silently dropped its replies' text, its
// failures or its microphone's level would look as if it worked.
const HOOKS = [
  "onState", "onDelta", "onResult", "onError", "onVisualError", "onNotice", "onPointer", "onInterrupt", "onPhase",
  "onTrainerStep", "onLevel", "onStream", "onStreamStopped",
];

export function createDuplexConversation(given) {
  const {
    player, prepare, connect, control, visual, trainerState, visualFrameTimeoutMs, detector, renewRuntime,
    audioContext, AudioContextClass, mediaDevices, microphoneId, readyTimeoutMs, timers, clock, makeId, log,
    onState, onDelta, onResult, onError, onVisualError, onNotice, onPointer, onInterrupt, onPhase, onTrainerStep,
    onLevel, onStream, onStreamStopped,
  } = collaborators("createDuplexConversation", given, {
    required: ["player", "prepare", "connect", "control", ...HOOKS],
    optional: {
      // A voice call without a camera or a shared screen, and without the coordinator.
      visual: null,
      trainerState: null,
      visualFrameTimeoutMs: 1800,
      detector: loadDetector,
      renewRuntime: renewDetector,
      audioContext: null,
      AudioContextClass: globalThis.AudioContext,
      mediaDevices: globalThis.navigator?.mediaDevices,
      microphoneId: "",
      readyTimeoutMs: READY_TIMEOUT_MS,
      timers: globalThis,
      clock: { now: () => Date.now() },
      makeId: newId,
      log: globalThis.console,
    },
  });

  let failed = false;
  let closed = false;
  let paused = false;
  let idle = null;
  let closePromise = null;

  const isClosed = () => closed;
  const isFailed = () => failed;
  const isPaused = () => paused;
  const canCapture = () => session.ready && !closed && !paused && !failed;

  function stopIdle() {
    if (idle === null) return;
    timers.clearTimeout(idle);
    idle = null;
  }

  function report(phase) {
    if (closed) return;
    onState(phase);
    visual?.activity?.(turns.speaking ? "recording" : phase);
  }

  function restingPhase() {
    if (turns.speaking || paused) return;
    report(playback.playing ? "speaking" : turns.pending ? "waiting" : "listening");
  }

  const session = createDuplexSession({
    connect,
    control,
    makeId,
    timers,
    closed: isClosed,
    failed: isFailed,
    failWith,
    handle,
    reopened: () => {
      failed = false;
    },
  });
  const playback = createDuplexPlayback({
    player,
    session,
    timers,
    closed: isClosed,
    failed: isFailed,
    failWith,
    showSpeaking: () => {
      if (!turns.speaking && !paused) report("speaking");
    },
    restingPhase,
    answered: (v) => turns.answered(v),
    onDelta,
    onPointer,
    onTrainerStep,
    onVisualError,
    onNotice,
    onInterrupt,
  });
  const turns = createDuplexTurns({
    session,
    playback,
    preRoll: () => capture.preRoll(),
    recover: (stalled) => capture.recover(stalled),
    timers,
    makeId,
    visual,
    visualFrameTimeoutMs,
    trainerState,
    closed: isClosed,
    failed: isFailed,
    paused: isPaused,
    canCapture,
    failWith,
    report,
    restingPhase,
    armIdle,
    onNotice,
    onInterrupt,
    onError,
    onVisualError,
  });
  const capture = createDuplexCapture({
    detector,
    renewRuntime,
    newContext: () => audioContext || new AudioContextClass(),
    ownsContext: !audioContext,
    getUserMedia: (constraints) => mediaDevices.getUserMedia(constraints),
    microphoneId,
    timers,
    clock,
    log,
    closed: isClosed,
    paused: isPaused,
    canCapture,
    failWith,
    pause,
    turn: turns,
    onLevel,
    onNotice,
    onStream,
    onStreamStopped,
  });

  // ---- Event intake ----

  async function handle(name, v) {
    if (closed || failed) return;
    const value = v && typeof v === "object" ? v : {};
    switch (name) {
      case "session":
        return session.accept(value);
      case "error":
        throw fail(value.error || "native_omni_duplex_failed");
      case "closed":
        throw fail("omni_call_closed");
      case "phase":
        onPhase(value);
        return;
      case "turn_committed":
        playback.committed(value);
        onResult(value);
        return;
      default:
        break;
    }
    if (playback.ignores(value.generation_id) || turns.ignores(value.request_id)) return;
    switch (name) {
      case "speech_started":
        return playback.started(value);
      case "audio_chunk":
        return playback.chunk(value);
      case "phrase_boundary":
        return playback.boundary(value);
      case "speech_done":
        return playback.done(value);
      case "dialogue_action":
        turns.dialogueAction(value);
        return playback.dialogueAction(value);
      case "input_consumed":
      case "input_rejected":
        return turns.inputSettled(name, value);
      case "turn_error":
        return turns.turnError(value);
      default:
        return undefined; // input_started, input_processed, transcript, web: nothing to do
    }
  }

  function armIdle() {
    stopIdle();
    idle = timers.setTimeout(() => {
      idle = null;
      if (closed) return;
      if (playback.playing || turns.pending || turns.speaking) {
        armIdle();
        return;
      }
      pause().then(() => onNotice("idle"));
    }, IDLE_MS);
  }

  // ---- Failure ----

  function failWith(error) {
    if (closed || failed) return;
    failed = true;
    session.down();
    paused = true;
    playback.stopTimers();
    capture.stopWatchdog();
    turns.stopDuration();
    const code = String(error?.message ?? error ?? "");
    if (session.teacher && session.id && CODE.test(code)) {
      race(timers, session.post("observe", { client_error: code }), CLOSE_RACE_MS).catch(() => {});
    }
    session.refuse(error);
    playback.take();
    playback.pause();
    session.abort();
    capture.stopStreams();
    Promise.resolve()
      .then(() => capture.pauseDetector())
      .catch(() => {});
    // A stalled microphone can be a wedged runtime: the next start loads a fresh one.
    if (code === "voice_microphone_stalled") renewRuntime();
    report("generation-error");
    onError(error);
    armIdle();
  }

  // ---- The call's course ----

  async function start() {
    report("loading");
    try {
      playback.listen();
      if (!(await capture.begin())) return;
      const readyBy = clock.now() + readyTimeoutMs;
      await race(timers, prepare(), readyTimeoutMs, "native_omni_voice_timeout");
      await session.open(Math.max(0, readyBy - clock.now()));
      if (closed) return;
      capture.startWatchdog();
      report("listening");
      armIdle();
    } catch (error) {
      await close();
      throw error;
    }
  }

  async function pause({ preserveVisual = false, error = null } = {}) {
    if (closed) return;
    paused = true;
    capture.stopWatchdog();
    stopIdle();
    turns.stopDuration();
    turns.drop();
    capture.stopStreams();
    session.chainInput((prior) => turns.interrupt(prior));
    await capture.recovering;
    await capture.pauseDetector();
    if (!preserveVisual) visual?.pause?.();
    report("paused");
    if (error) onError(error);
  }

  async function resume() {
    if (closed || failed) return;
    await capture.recovering;
    paused = false;
    await capture.resumeContext();
    await capture.startDetector();
    capture.keepAwake();
    capture.forgetStalls();
    capture.startWatchdog();
    report("listening");
    armIdle();
  }

  async function retry() {
    if (closed) return;
    session.retire();
    await turns.interrupt(session.inputs).catch(() => {});
    await session.drain();
    turns.forget();
    session.restart();
    playback.restart();
    paused = false;
    await capture.recovering;
    await capture.resumeContext();
    await capture.startDetector();
    capture.keepAwake();
    capture.forgetStalls();
    await session.open(readyTimeoutMs);
    if (closed) return;
    capture.startWatchdog();
    armIdle();
    if (!turns.resend()) report("listening");
  }

  function settleClose(step) {
    return race(timers, Promise.resolve().then(step), CLOSE_RACE_MS).catch(() => {});
  }

  function close() {
    if (closePromise) return closePromise;
    const hadFailed = failed;
    closed = true;
    paused = true;
    session.down();
    const g = playback.take();
    const request = turns.close();
    session.refuse(fail("voice_closed"));
    playback.stopTimers();
    capture.stopWatchdog();
    turns.stopDuration();
    stopIdle();
    playback.unlisten();
    capture.release();
    onInterrupt();
    const remote = async () => {
      if (!session.id || hadFailed) return;
      if (g || request) {
        const body = {};
        if (g) Object.assign(body, { generation_id: g.id, played_samples: g.played });
        if (request) body.request_id = request;
        await race(timers, session.post("interrupt", body), INTERRUPT_RACE_MS).catch(() => {});
      }
      await session.post("close");
    };
    // The microphone's tracks stop in a step of their own: stopping one takes the engine tens of
    // milliseconds, which an end of the call must not spend before the window hears of it.
    closePromise = Promise.all([
      settleClose(() => capture.stopStreams()),
      settleClose(() => player.pause()),
      settleClose(() => capture.destroyDetector()),
      settleClose(() => visual?.close?.()),
      settleClose(() => capture.closeContext()),
      settleClose(remote),
    ]).then(() => {
      session.abort();
    });
    return closePromise;
  }

  async function observe(body) {
    if (!session.id || failed || closed) return { skipped: "not_ready" };
    return session.post("observe", body);
  }

  return {
    start,
    close,
    pause,
    resume,
    interrupt: () => turns.interrupt(),
    retry,
    observe,
    get sessionId() {
      return session.id;
    },
    get paused() {
      return paused || closed || !session.ready;
    },
  };
}
