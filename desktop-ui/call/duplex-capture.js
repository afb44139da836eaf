// The duplex call's ear: the microphone's streams, the audio context, the voice detector and
// its callbacks, the last moments heard before speech began, and the watchdog that restarts a
// microphone gone silent. What the detector hears goes on to the user's turn.
import { collaborators } from "../page-utils.js";
import { detectorOptions, isRuntimeFault } from "./live-voice.js";

const WATCHDOG_MS = 250;
const STALL_MS = 2000;
const HEALTHY_SAMPLES = 16000;
const DETECTOR_TRIES = 2;
const PRE_ROLL = 8192;

const fail = (code) => new Error(code);

// The page gives: `detector()` (the detector's class and base), `renewRuntime()`, `newContext()`
// (the audio context to listen in), `ownsContext` (whether closing the call closes it),
// `getUserMedia(constraints)` and `microphoneId`; `timers`, `clock` and `log`; getters of the call's `closed` and `paused` and of `canCapture`; `failWith(error)`;
// `pause({error})`, the call's pause; the `turn` (the user's turn it hands what it hears: `frame`,
// `speechStart`, `speechRealStart`, `misfire`, `speechEnd`, `beforeReset`); and the hooks
// `onLevel`, `onNotice`, `onStream(stream, context)` and `onStreamStopped(stream)`.
export function createDuplexCapture(given) {
  const {
    detector, renewRuntime, newContext, ownsContext, getUserMedia, microphoneId, timers, clock, log,
    closed, paused, canCapture, failWith, pause, turn, onLevel, onNotice, onStream, onStreamStopped,
  } = collaborators("createDuplexCapture", given, {
    required: [
      "detector", "renewRuntime", "newContext", "ownsContext", "getUserMedia", "microphoneId", "timers",
      "clock", "log", "closed", "paused", "canCapture", "failWith", "pause", "turn", "onLevel", "onNotice",
      "onStream", "onStreamStopped",
    ],
  });

  let context = null;
  let vad = null;
  let keepAlive = null;
  let keptNode = null;
  let preRoll = [];
  let preRollSamples = 0;
  let streams = [];
  let firstStream = null;
  let lastFrameAt = 0;
  let recovery = null;
  let recoveries = 0;
  let healthySamples = 0;
  let captureReset = false;
  let watchdog = null;

  function stopWatchdog() {
    if (watchdog === null) return;
    timers.clearInterval(watchdog);
    watchdog = null;
  }

  async function getStream() {
    const audio = {
      channelCount: 1,
      echoCancellation: true,
      noiseSuppression: true,
      autoGainControl: true,
    };
    if (microphoneId) audio.deviceId = { exact: microphoneId };
    const stream = await getUserMedia({ audio });
    if (closed() || paused()) {
      for (const track of stream.getTracks()) track.stop();
      throw fail("voice_closed");
    }
    streams.push(stream);
    for (const track of stream.getAudioTracks()) {
      if (track.getSettings?.().echoCancellation === false) onNotice("echo");
      track.addEventListener?.("ended", () => {
        if (!streams.includes(stream) || paused() || closed()) return;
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
    turn.frame(copy);
  }

  // The detector's callbacks, quiet while the microphone restarts.
  const unlessResetting = (step) => (...args) => {
    if (!captureReset) step(...args);
  };

  function startWatchdog() {
    stopWatchdog();
    lastFrameAt = clock.now();
    healthySamples = 0;
    watchdog = timers.setInterval(() => {
      if (canCapture() && !recovery && clock.now() - lastFrameAt > STALL_MS) recover(true);
    }, WATCHDOG_MS);
  }

  // Restarts the microphone and the detector: after a stall (`stalled`), or when one utterance
  // ran too long. The speech heard so far still goes out when it was confirmed.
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
      stopWatchdog();
      const settleTurn = turn.beforeReset();
      try {
        await vad.pause();
        settleTurn();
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
        if (attempt >= tries || closed()) throw fail("voice_detector_failed");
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
      onSpeechStart: unlessResetting(turn.speechStart),
      onSpeechRealStart: unlessResetting(turn.speechRealStart),
      onVADMisfire: unlessResetting(turn.misfire),
      onSpeechEnd: unlessResetting(turn.speechEnd),
    };
    return guardRuntime(async () => {
      const { MicVAD, base } = await detector();
      return MicVAD.new(
        detectorOptions({ base, audioContext: context, getStream: takeStream, resumeStream: getStream, callbacks }),
      );
    }, DETECTOR_TRIES);
  }

  // The microphone first: a machine without one (or a refusal) is told within moments, not
  // after the detector's runtime has loaded, which takes many seconds on a busy machine.
  // Answers false when the call closed while the detector was built.
  async function begin() {
    context = newContext();
    firstStream = await getStream();
    await context.resume();
    const created = await createDetector();
    if (closed()) {
      await created.destroy();
      return false;
    }
    vad = created;
    await guardRuntime(() => vad.start());
    attachKeepAlive();
    return true;
  }

  return {
    begin,
    recover,
    startWatchdog,
    stopWatchdog,
    stopStreams,
    // The last moments heard, for an utterance that begins with them.
    preRoll: () => ({ frames: preRoll.slice(), samples: preRollSamples }),
    // The detector listens again after a pause or a reconnection.
    resumeContext: () => context.resume(),
    startDetector: () => vad.start(),
    keepAwake: attachKeepAlive,
    forgetStalls() {
      recoveries = 0;
    },
    pauseDetector: () => vad?.pause(),
    destroyDetector: () => vad?.destroy(),
    // Closes the audio context the call made itself; a given one stays its owner's.
    closeContext: () => (context && ownsContext ? context.close() : undefined),
    release() {
      keepAlive?.disconnect();
      keepAlive = null;
    },
    // The restart under way, if any: a pause or a reconnection waits for it.
    get recovering() {
      return recovery;
    },
  };
}
