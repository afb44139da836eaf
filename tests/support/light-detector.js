// A light stand-in for the call's voice detector, for the GUI tests that do not listen to
// speech. Test builds serve it under /test/; a client started with YUVO_TEST_VOICE_DETECTOR=light
// marks its pages, and the call page's detector loader then loads this script instead of the
// runtime and its model. It meets the conversation at the same seam (`vad.MicVAD.new(options)`,
// `start`, `pause`, `destroy`, the audio node the call keeps pulled) with the same events, but it
// judges each 32-ms frame by how far its loudness stands above the room's own level instead of
// by a model: nothing to compile, so a call window starts it in milliseconds.
//
// Loudness alone would hear a hum or a beep as speech; a voice is loud well over the room and
// holds that for a syllable. So the level is smoothed over ~100 ms before it is judged, the room
// level (the floor) is a low share of the last two seconds' levels, and a frame counts as speech
// from 15 dB over the floor (the call's threshold of 0.75 on a 6-18 dB scale). The mock
// microphone of the test builds (a steady hum with a short beep twice a second, and gaps of
// silence when the machine is busy) therefore never reads as speech.
(function install(scope) {
  "use strict";

  const RATE = 16000;
  const FRAME = 512;
  const FRAME_MS = (FRAME * 1000) / RATE;
  // Quieter than this is no sound at all (a muted or digital-silent source): it sets no floor.
  const SILENCE_DB = -60;
  const QUIET_OVER_FLOOR_DB = 6;
  const LOUD_OVER_FLOOR_DB = 18;
  const ATTACK = 1 - Math.exp(-FRAME_MS / 100);
  const FLOOR_FRAMES = Math.round(2000 / FRAME_MS);
  const FLOOR_SHARE = 0.1;
  const WORKLET = "light-detector.worklet.js";
  const PROCESSOR = "light-detector-frames";

  const decibels = (power) => 10 * Math.log10(power + 1e-12);

  // The speech likelihood (0-1) of each frame in turn, from its loudness over the floor: the
  // level that a tenth of the last two seconds of sound stayed under, the room between words.
  // A frame of digital silence (a gap while the engine's audio falls behind) tells nothing of
  // the room and is passed over.
  function createLoudness() {
    let smoothed = 0;
    let levels = [];
    return {
      next(frame) {
        let power = 0;
        for (const sample of frame) power += sample * sample;
        power /= frame.length || 1;
        if (decibels(power) <= SILENCE_DB) return 0;
        smoothed = smoothed === 0 || power < smoothed ? power : smoothed + (power - smoothed) * ATTACK;
        const level = decibels(smoothed);
        levels.push(level);
        if (levels.length > FLOOR_FRAMES) levels.shift();
        const sorted = [...levels].sort((a, b) => a - b);
        const floor = sorted[Math.floor((sorted.length - 1) * FLOOR_SHARE)];
        const over = level - floor - QUIET_OVER_FLOOR_DB;
        return Math.min(1, Math.max(0, over / (LOUD_OVER_FLOOR_DB - QUIET_OVER_FLOOR_DB)));
      },
      reset() {
        smoothed = 0;
        levels = [];
      },
    };
  }

  // The input at the context's rate as 512-sample frames at 16 kHz: each output sample is the
  // mean of the input samples it stands for, which also keeps what lies above 8 kHz out.
  function createResampler(inputRate) {
    const step = inputRate / RATE;
    let frame = new Float32Array(FRAME);
    let filled = 0;
    let sum = 0;
    let count = 0;
    let position = 0;
    return {
      push(samples) {
        const frames = [];
        for (const sample of samples) {
          sum += sample;
          count += 1;
          position += 1;
          if (position < step) continue;
          position -= step;
          frame[filled] = sum / count;
          filled += 1;
          sum = 0;
          count = 0;
          if (filled === FRAME) {
            frames.push(frame);
            frame = new Float32Array(FRAME);
            filled = 0;
          }
        }
        return frames;
      },
    };
  }

  function joined(frames) {
    const out = new Float32Array(frames.reduce((total, frame) => total + frame.length, 0));
    let at = 0;
    for (const frame of frames) {
      out.set(frame, at);
      at += frame.length;
    }
    return out;
  }

  // The detector's turn-taking over frames: a start at the first speech frame, a real start
  // once `minSpeechMs` of speech frames are in, an end (with the pre-speech pad, the speech and
  // the wait) after `redemptionMs` below the negative threshold, and a misfire instead of an
  // end when too little of it was speech. `emit(name, value)` gets "frame", "start",
  // "realStart", "misfire" and "end".
  function createTurns(options, emit) {
    const frames = (ms) => Math.floor(ms / FRAME_MS);
    const positive = options.positiveSpeechThreshold;
    const negative = options.negativeSpeechThreshold;
    const minSpeech = frames(options.minSpeechMs);
    const pad = frames(options.preSpeechPadMs);
    const redemption = frames(options.redemptionMs);
    const loudness = createLoudness();
    let kept = [];
    let speaking = false;
    let realStart = false;
    let speechFrames = 0;
    let quietFrames = 0;
    let active = false;

    function end() {
      const audio = joined(kept);
      const heard = speechFrames;
      const wasSpeaking = speaking;
      kept = [];
      speaking = false;
      realStart = false;
      speechFrames = 0;
      quietFrames = 0;
      if (!wasSpeaking) return;
      if (heard >= minSpeech) emit("end", audio);
      else emit("misfire");
    }

    return {
      process(frame) {
        if (!active) return;
        const likelihood = loudness.next(frame);
        emit("frame", { isSpeech: likelihood, notSpeech: 1 - likelihood }, frame);
        const speech = likelihood >= positive;
        kept.push(frame);
        if (speech) {
          speechFrames += 1;
          quietFrames = 0;
          if (!speaking) {
            speaking = true;
            emit("start");
          }
        }
        if (speaking && !realStart && speechFrames >= minSpeech) {
          realStart = true;
          emit("realStart");
        }
        if (speaking && likelihood < negative && ++quietFrames >= redemption) end();
        if (!speaking && kept.length > pad) kept.splice(0, kept.length - pad);
      },
      pause() {
        active = false;
        if (options.submitUserSpeechOnPause) end();
        else {
          kept = [];
          speaking = false;
          realStart = false;
          speechFrames = 0;
          quietFrames = 0;
        }
        loudness.reset();
      },
      resume() {
        active = true;
      },
    };
  }

  const stopTracks = async (stream) => {
    for (const track of stream.getTracks()) track.stop();
  };

  class MicVAD {
    #options;
    #turns;
    #state = "new";
    #listening = false;
    #stream = null;
    #context = null;
    #ownContext = false;
    #node = null;
    #source = null;

    static async new(options = {}) {
      for (const name of ["positiveSpeechThreshold", "negativeSpeechThreshold", "minSpeechMs",
        "preSpeechPadMs", "redemptionMs", "getStream", "resumeStream"]) {
        if (options[name] === undefined) throw new Error(`light detector: ${name} is missing`);
      }
      const detector = new MicVAD(options);
      if (options.startOnLoad) await detector.start();
      return detector;
    }

    constructor(options) {
      this.#options = { baseAssetPath: "./", pauseStream: stopTracks, ...options };
      const callbacks = {
        frame: "onFrameProcessed", start: "onSpeechStart", realStart: "onSpeechRealStart",
        misfire: "onVADMisfire", end: "onSpeechEnd",
      };
      this.#turns = createTurns(this.#options, (name, ...values) => this.#options[callbacks[name]]?.(...values));
    }

    // The node the call connects to its silent keep-alive, so that the engine keeps pulling it.
    get audioNode() {
      return this.#node;
    }

    get listening() {
      return this.#listening;
    }

    async start() {
      if (this.#state === "destroyed" || this.#state === "starting" || this.#listening) return;
      if (this.#state === "new") {
        this.#state = "starting";
        try {
          this.#stream = await this.#options.getStream();
          this.#context = this.#options.audioContext ?? new AudioContext();
          this.#ownContext = !this.#options.audioContext;
          await this.#context.audioWorklet.addModule(this.#options.baseAssetPath + WORKLET);
          this.#node = new AudioWorkletNode(this.#context, PROCESSOR);
          const resampler = createResampler(this.#context.sampleRate);
          this.#node.port.onmessage = (event) => {
            for (const frame of resampler.push(new Float32Array(event.data))) this.#turns.process(frame);
          };
        } catch (error) {
          this.#state = "failed";
          throw error;
        }
        // Destroyed while it started: what it opened goes with it.
        if (this.#state === "destroyed") {
          await this.#options.pauseStream(this.#stream);
          await this.#release();
          return;
        }
        this.#state = "started";
      } else if (this.#state === "started") {
        this.#stream = await this.#options.resumeStream(this.#stream);
      } else {
        return;
      }
      this.#source = new MediaStreamAudioSourceNode(this.#context, { mediaStream: this.#stream });
      this.#source.connect(this.#node);
      this.#turns.resume();
      this.#listening = true;
    }

    async pause() {
      if (!this.#listening) return;
      this.#listening = false;
      await this.#options.pauseStream(this.#stream);
      this.#source.disconnect();
      this.#turns.pause();
    }

    async destroy() {
      if (this.#listening) await this.pause();
      const starting = this.#state === "starting";
      this.#state = "destroyed";
      // A start under way lets go of what it opens as it ends.
      if (!starting) await this.#release();
    }

    async #release() {
      const node = this.#node;
      this.#node = null;
      if (!node) return;
      node.port.postMessage("stop");
      node.port.onmessage = null;
      node.disconnect();
      if (this.#ownContext) await this.#context.close();
    }
  }

  scope.vad = { MicVAD, lightDetector: { createLoudness, createResampler, createTurns } };
})(globalThis);
