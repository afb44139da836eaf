// Every sound the assistant makes in the pages goes through one player: whole recordings,
// replies streamed packet by packet, and stored replies paged in from the local service. It
// speaks the action protocol of `desktop_audio`; where the web view's own output is used
// (Windows), the page backend answers it, elsewhere the local service plays.

import { WebAudioBackend, webAudioOutputs } from "./web-audio.js";

export const PCM_RATE = 24000;
const POLL_MS = 120;
const AHEAD_SECONDS = 8;
const AHEAD_WAIT_MS = 100;
const MAX_PACKET_TEXT = 100000;
const WAV_PREFIX = "data:audio/wav;base64,";
const ID = /^[0-9a-f]{32}$/;
const PREFERENCES_KEY = "yuvo.call.audio";

export function newId(cryptoRef = globalThis.crypto) {
  return cryptoRef.randomUUID().replaceAll("-", "");
}

export function usesWebAudio(navigatorRef = globalThis.navigator) {
  const platform = navigatorRef?.userAgentData?.platform || navigatorRef?.platform || "";
  return /windows|win32|win64/i.test(platform);
}

export function audioOutputs(invoke, { navigatorRef } = {}) {
  if (usesWebAudio(navigatorRef)) return webAudioOutputs();
  return invoke("desktop_audio", { action: "outputs" });
}

export function audioPreferences(storage = globalThis.localStorage) {
  let saved = {};
  try {
    const parsed = JSON.parse(storage.getItem(PREFERENCES_KEY) || "{}");
    if (parsed && typeof parsed === "object") saved = parsed;
  } catch {
    saved = {};
  }
  const volume = Number.isFinite(saved.volume) ? Math.min(1, Math.max(0, saved.volume)) : 1;
  return {
    outputId: typeof saved.outputId === "string" ? saved.outputId : "",
    volume,
    microphoneId: typeof saved.microphoneId === "string" ? saved.microphoneId : "",
  };
}

function invalid() {
  return new Error("voice_audio_invalid");
}

// Decoded length of base64 text without decoding it; null when the text is not base64.
export function base64Length(text) {
  if (typeof text !== "string" || text.length % 4 !== 0 || !/^[A-Za-z0-9+/]*={0,2}$/.test(text)) {
    return null;
  }
  const padding = text.endsWith("==") ? 2 : text.endsWith("=") ? 1 : 0;
  return (text.length / 4) * 3 - padding;
}

export class NativeAudioPlayer extends EventTarget {
  #invoke;
  #preferences;
  #backend;
  #timers;
  #makeId;
  #poll = null;
  #epoch = 0;
  #fence = Promise.resolve();
  #pcmSequence = 0;
  #pcmSamples = 0;
  // The playback the output said is over (ended or stopped): it has nothing left to stop.
  #over = "";

  constructor({
    invoke,
    preferences = () => ({ outputId: "", volume: 1 }),
    audioBackend,
    timers = globalThis,
    makeId = newId,
    navigatorRef = globalThis.navigator,
  } = {}) {
    super();
    this.#invoke = invoke;
    this.#preferences = preferences;
    this.#backend = audioBackend || (usesWebAudio(navigatorRef) ? new WebAudioBackend() : null);
    this.#timers = timers;
    this.#makeId = makeId;
    this.src = null;
    this.paused = true;
    this.currentTime = 0;
    this.duration = 0;
    this.id = "";
    this.generationId = "";
    this.volume = 1;
    this.outputLabel = "";
    this.error = null;
    this.visualizationEnabled = false;
  }

  #audio(args) {
    return this.#backend ? this.#backend.handle(args) : this.#invoke("desktop_audio", args);
  }

  #emit(name, detail) {
    this.dispatchEvent(new CustomEvent(name, { detail }));
  }

  #output() {
    const prefs = this.#preferences() || {};
    const volume = Number.isFinite(prefs.volume) ? prefs.volume : this.volume;
    return { outputId: prefs.outputId || "", volume };
  }

  #current(epoch, id) {
    return epoch === this.#epoch && id === this.id && !this.paused;
  }

  #fail(error) {
    this.paused = true;
    this.error = error;
    this.#stopPolling();
    this.#emit("error", { error });
  }

  // A failure of a start that is still current pauses the player; the caller hears it.
  #keepFailure(error, epoch, id) {
    if (epoch !== this.#epoch || id !== this.id) return;
    this.paused = true;
    this.error = error;
    this.#stopPolling();
  }

  #stopPolling() {
    if (this.#poll !== null) this.#timers.clearTimeout(this.#poll);
    this.#poll = null;
  }

  #schedulePoll(epoch, id) {
    this.#stopPolling();
    this.#poll = this.#timers.setTimeout(async () => {
      this.#poll = null;
      if (!this.#current(epoch, id)) return;
      try {
        const state = await this.#audio({ action: "state", playbackId: id, visualize: this.visualizationEnabled });
        if (this.#current(epoch, id)) this.#applyState(state, epoch, id);
      } catch (error) {
        if (this.#current(epoch, id)) this.#fail(error);
      }
    }, POLL_MS);
  }

  #applyState(state, epoch, id) {
    const answer = state || {};
    this.#emit("audiostate", { generationId: this.generationId, state: answer });
    this.currentTime = Number(answer.current_time) || 0;
    this.duration = Number(answer.duration) || 0;
    if (answer.output_label) this.outputLabel = answer.output_label;
    if (answer.status === "ended" || answer.status === "stopped") {
      this.#over = id;
      this.paused = true;
      this.#stopPolling();
      this.#emit("ended");
      return;
    }
    if (answer.status === "error") {
      this.#fail(answer.error || "audio_playback_failed");
      return;
    }
    this.#schedulePoll(epoch, id);
  }

  setRecording(result) {
    if (result?.audio?.data) {
      this.src = WAV_PREFIX + result.audio.data;
    } else {
      this.src = { chatId: result.chat_id, messageId: result.assistant_id, audio: result.audio };
    }
  }

  pause() {
    this.#epoch += 1;
    this.#emit("audioclear");
    this.generationId = "";
    this.paused = true;
    this.#stopPolling();
    const id = this.id;
    this.id = "";
    // A stop for a playback already over would cost the next start a round trip to the output
    // for nothing: the next reply's first packet waits for it.
    if (id && id !== this.#over) {
      this.#fence = this.#fence
        .catch(() => {})
        .then(() => this.#audio({ action: "stop", playbackId: id }));
    }
    return this.#fence;
  }

  async play() {
    if (typeof this.src === "string") return this.#playRecording(this.src);
    if (this.src && typeof this.src === "object") return this.#playStored(this.src);
    throw invalid();
  }

  async #playRecording(src) {
    const pausing = this.pause();
    const epoch = this.#epoch;
    await pausing.catch(() => {});
    if (epoch !== this.#epoch) return;
    const id = this.#makeId();
    this.id = id;
    this.paused = false;
    this.currentTime = 0;
    const { outputId, volume } = this.#output();
    try {
      const state = await this.#audio({
        action: "play",
        playbackId: id,
        audio: src.startsWith(WAV_PREFIX) ? src.slice(WAV_PREFIX.length) : src,
        outputId,
        volume,
      });
      if (!this.#current(epoch, id)) return;
      this.#applyState(state, epoch, id);
      if (!this.paused) this.#emit("playing");
    } catch (error) {
      this.#keepFailure(error, epoch, id);
      throw error;
    }
  }

  async #playStored(stored) {
    const id = this.#makeId();
    await this.beginGeneration(id);
    const epoch = this.#epoch;
    const digest = stored.audio?.sha256;
    const fetchPage = async (offset) => {
      const answer = await this.#invoke("desktop_omni_audio", {
        chatId: stored.chatId,
        messageId: stored.messageId,
        offset,
      });
      if (!answer?.audio || answer.audio.sha256 !== digest || !answer.chunk) throw invalid();
      return answer.chunk;
    };
    let chunk;
    try {
      chunk = await fetchPage(0);
      if (!this.#current(epoch, id)) return;
      await this.appendPCM({ ...chunk, generation_id: id });
    } catch (error) {
      this.#keepFailure(error, epoch, id);
      throw error;
    }
    this.#pageRest(stored, id, epoch, chunk.next_offset, fetchPage);
  }

  async #pageRest(stored, id, epoch, firstOffset, fetchPage) {
    const wait = () => new Promise((resolve) => this.#timers.setTimeout(resolve, AHEAD_WAIT_MS));
    try {
      let offset = firstOffset;
      while (offset !== null && offset !== undefined) {
        while (this.#current(epoch, id) && this.#pcmSamples / PCM_RATE - this.currentTime > AHEAD_SECONDS) {
          await wait();
        }
        if (!this.#current(epoch, id)) return;
        const chunk = await fetchPage(offset);
        if (!this.#current(epoch, id)) return;
        await this.appendPCM({ ...chunk, generation_id: id });
        offset = chunk.next_offset;
      }
      if (this.#current(epoch, id)) await this.finishStream();
    } catch (error) {
      if (this.#current(epoch, id)) this.#fail(error);
    }
  }

  async beginGeneration(id) {
    if (typeof id !== "string" || !ID.test(id)) throw invalid();
    const pausing = this.pause();
    this.id = id;
    this.generationId = id;
    this.paused = false;
    this.currentTime = 0;
    this.duration = 0;
    this.#pcmSequence = 0;
    this.#pcmSamples = 0;
    await pausing;
  }

  async appendPCM(chunk) {
    const id = this.generationId;
    if (!id || chunk?.generation_id !== id || this.paused) return;
    const bytes = base64Length(chunk.data);
    if (
      chunk.format !== "pcm_s16le" ||
      chunk.sample_rate !== PCM_RATE ||
      chunk.channels !== 1 ||
      typeof chunk.data !== "string" ||
      chunk.data.length > MAX_PACKET_TEXT ||
      !bytes ||
      bytes % 2 !== 0 ||
      chunk.sequence !== this.#pcmSequence ||
      chunk.sample_offset !== this.#pcmSamples
    ) {
      throw invalid();
    }
    const first = this.#pcmSequence === 0;
    this.#pcmSequence += 1;
    this.#pcmSamples += bytes / 2;
    const epoch = this.#epoch;
    const { outputId, volume } = this.#output();
    const state = await this.#audio({
      action: first ? "stream_start" : "stream_append",
      playbackId: id,
      generationId: id,
      audio: chunk.data,
      outputId,
      volume,
    });
    if (!this.#current(epoch, id)) return;
    this.#applyState(state, epoch, id);
    if (first && !this.paused) this.#emit("playing");
  }

  async finishStream() {
    const id = this.id;
    if (!id || this.paused) return;
    const epoch = this.#epoch;
    const state = await this.#audio({ action: "stream_end", playbackId: id, generationId: id });
    if (this.#current(epoch, id)) this.#applyState(state, epoch, id);
  }

  async setVolume(volume) {
    this.volume = volume;
    if (!this.id || this.paused) return;
    await this.#audio({ action: "volume", playbackId: this.id, volume });
  }
}
