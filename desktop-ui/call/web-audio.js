// The page side of the `desktop_audio` protocol: where the web view's own output plays (Windows),
// it answers every action here with the same fields as the local service, scheduling the reply's
// packets back to back on a Web Audio clock.

import { base64ToBytes } from "./live-voice.js";
import { bytesToBase64 } from "../dictation-wav.js";

const RATE = 24000;
const START_LEAD_SECONDS = 0.025;
const MAX_PACKET_TEXT = 100000;
const MAX_RECORDING_TEXT = 16000000;
const MAX_RECORDING_SECONDS = 120;
const VISUAL_SECONDS = 0.24;
const MAX_CANCELLED = 512;

function fail(code) {
  return new Error(code);
}

function clampVolume(value) {
  return Number.isFinite(value) ? Math.min(1, Math.max(0, value)) : 1;
}

function canChooseOutput(AudioContextClass) {
  return typeof AudioContextClass?.prototype?.setSinkId === "function";
}

export async function webAudioOutputs({
  AudioContextClass = globalThis.AudioContext,
  mediaDevices = globalThis.navigator?.mediaDevices,
} = {}) {
  const answer = { ok: true, default_label: "", outputs: [] };
  if (!canChooseOutput(AudioContextClass) || !mediaDevices) return answer;
  const devices = (await mediaDevices.enumerateDevices()).filter(
    (d) => d.kind === "audiooutput" && d.deviceId && d.deviceId !== "default",
  );
  answer.outputs = devices.map((d, i) => ({ id: d.deviceId, label: d.label || `Audio ${i + 1}` }));
  return answer;
}

export class WebAudioBackend {
  #shared;
  #AudioContextClass;
  #mediaDevices;
  #current = null;
  #cancelled = [];

  constructor({
    context = null,
    AudioContextClass = globalThis.AudioContext,
    mediaDevices = globalThis.navigator?.mediaDevices,
  } = {}) {
    this.#shared = context;
    this.#AudioContextClass = AudioContextClass;
    this.#mediaDevices = mediaDevices;
  }

  async handle(args = {}) {
    const { action, playbackId = "" } = args;
    if (action === "outputs") {
      return webAudioOutputs({ AudioContextClass: this.#AudioContextClass, mediaDevices: this.#mediaDevices });
    }
    if (action === "stop") return this.#stop(playbackId);
    if (action === "state") return this.#state(playbackId, args.visualize === true);
    if (action === "play" || action === "stream_start") return this.#start(args);
    const playback = this.#current;
    if (!playback || playback.id !== playbackId) return stopped(playbackId);
    if (action === "stream_append") {
      if (playback.ended) throw fail("voice_audio_invalid");
      this.#append(playback, args.audio);
    } else if (action === "stream_end") {
      playback.ended = true;
    } else if (action === "volume") {
      playback.volume = clampVolume(args.volume);
      playback.gain.gain.value = playback.volume;
    } else {
      throw fail("audio_action_invalid");
    }
    return this.#state(playbackId, false);
  }

  async #start({ action, playbackId = "", audio = "", outputId = "", volume }) {
    this.#release();
    if (this.#cancelled.includes(playbackId)) return stopped(playbackId);
    const context = this.#shared || new this.#AudioContextClass({ latencyHint: "interactive" });
    const gain = context.createGain();
    const playback = {
      id: playbackId,
      context,
      gain,
      streaming: action === "stream_start",
      ended: action === "play",
      segments: [],
      sources: new Set(),
      duration: 0,
      played: 0,
      next: 0,
      outputId,
      outputLabel: "",
      volume: clampVolume(volume),
    };
    gain.gain.value = playback.volume;
    gain.connect(context.destination);
    this.#current = playback;
    try {
      if (outputId) {
        if (typeof context.setSinkId !== "function") throw fail("audio_output_unavailable");
        await context.setSinkId(outputId);
        this.#lookUpLabel(playback);
      }
      await context.resume();
      if (this.#current !== playback) return stopped(playbackId);
      if (playback.streaming) {
        this.#append(playback, audio);
      } else {
        if (typeof audio !== "string" || !audio || audio.length > MAX_RECORDING_TEXT) {
          throw fail("voice_audio_invalid");
        }
        const bytes = base64ToBytes(audio);
        const buffer = await context.decodeAudioData(bytes.buffer);
        if (this.#current !== playback) return stopped(playbackId);
        if (!(buffer.duration > 0) || buffer.duration > MAX_RECORDING_SECONDS) {
          throw fail("voice_audio_invalid");
        }
        this.#schedule(playback, buffer);
      }
    } catch (error) {
      if (this.#current === playback) this.#release();
      throw error;
    }
    return this.#state(playbackId, false);
  }

  // The label never delays playback: it is filled in when the device list answers.
  #lookUpLabel(playback) {
    Promise.resolve()
      .then(() => this.#mediaDevices?.enumerateDevices())
      .then((devices) => {
        const device = (devices || []).find((d) => d.deviceId === playback.outputId);
        if (device?.label) playback.outputLabel = device.label;
      })
      .catch(() => {});
  }

  #append(playback, text) {
    let bytes;
    try {
      if (typeof text !== "string" || !text || text.length > MAX_PACKET_TEXT) throw fail("voice_audio_invalid");
      bytes = base64ToBytes(text);
    } catch {
      throw fail("voice_audio_invalid");
    }
    if (bytes.length === 0 || bytes.length % 2 !== 0) throw fail("voice_audio_invalid");
    const view = new DataView(bytes.buffer);
    const samples = new Float32Array(bytes.length / 2);
    for (let i = 0; i < samples.length; i += 1) samples[i] = view.getInt16(i * 2, true) / 32768;
    const buffer = playback.context.createBuffer(1, samples.length, RATE);
    buffer.copyToChannel(samples, 0);
    this.#schedule(playback, buffer);
  }

  #schedule(playback, buffer) {
    const { context } = playback;
    const start = Math.max(context.currentTime + START_LEAD_SECONDS, playback.next);
    const source = context.createBufferSource();
    source.buffer = buffer;
    source.connect(playback.gain);
    source.onended = () => playback.sources.delete(source);
    playback.sources.add(source);
    source.start(start);
    playback.segments.push({ buffer, start });
    playback.next = start + buffer.duration;
    playback.duration += buffer.duration;
  }

  #state(playbackId, visualize) {
    const playback = this.#current;
    if (!playback || playback.id !== playbackId) return stopped(playbackId);
    const now = playback.context.currentTime;
    while (playback.segments.length && playback.segments[0].start + playback.segments[0].buffer.duration <= now) {
      playback.played += playback.segments.shift().buffer.duration;
    }
    let position = playback.played;
    let sounding = null;
    for (const segment of playback.segments) {
      const into = now - segment.start;
      if (into > 0) position += Math.min(into, segment.buffer.duration);
      if (!sounding && into >= 0 && into < segment.buffer.duration) sounding = segment;
    }
    const done = playback.ended && now >= playback.next;
    const answer = {
      ok: true,
      playback_id: playback.id,
      status: done ? "ended" : "playing",
      current_time: Math.min(position, playback.duration),
      duration: playback.duration,
      output_id: playback.outputId,
      output_label: playback.outputLabel,
      volume: playback.volume,
      clock_valid: playback.context.state === "running",
      buffering: !sounding && !done,
    };
    if (visualize && sounding) answer.speech_pcm = speechWindow(sounding, now, position);
    return answer;
  }

  #stop(playbackId) {
    if (playbackId) {
      this.#cancelled.push(playbackId);
      if (this.#cancelled.length > MAX_CANCELLED) this.#cancelled.shift();
    }
    if (!playbackId || this.#current?.id === playbackId) this.#release();
    return stopped(playbackId);
  }

  #release() {
    const playback = this.#current;
    this.#current = null;
    if (!playback) return;
    for (const source of playback.sources) {
      try {
        source.stop();
      } catch {
        // A source that never started or already ended has nothing to stop.
      }
      source.disconnect();
    }
    playback.sources.clear();
    playback.gain.disconnect();
    if (playback.context !== this.#shared) playback.context.close()?.catch?.(() => {});
  }
}

function stopped(playbackId) {
  return { ok: true, status: "stopped", playback_id: playbackId };
}

// The next 240 ms of the sounding segment from the current sample, for the portrait's mouth,
// always at 24 kHz: a decoded recording's buffer runs at the context's own rate.
function speechWindow(segment, now, position) {
  const { buffer } = segment;
  const step = buffer.sampleRate / RATE;
  const channel = buffer.getChannelData(0);
  const from = Math.max(0, (now - segment.start) * buffer.sampleRate);
  const count = Math.max(0, Math.min(Math.round(VISUAL_SECONDS * RATE), Math.floor((channel.length - from) / step)));
  const bytes = new Uint8Array(count * 2);
  const view = new DataView(bytes.buffer);
  for (let i = 0; i < count; i += 1) {
    const value = Math.max(-1, Math.min(1, channel[Math.floor(from + i * step)]));
    view.setInt16(i * 2, Math.round(value * 32767), true);
  }
  return {
    data: bytesToBase64(bytes),
    sample_rate: RATE,
    channels: 1,
    sample_offset: Math.floor(position * RATE),
  };
}
