// Fakes for the call's voice modules: an audio context on a clock the test moves, and PCM
// packets as the local service sends them.

export const GEN = "a".repeat(32);
export const GEN2 = "b".repeat(32);

// `samples` of 16-bit PCM at 24 kHz, each sample `value`, as base64.
export function pcmData(samples, value = 1000) {
  const bytes = Buffer.alloc(samples * 2);
  for (let i = 0; i < samples; i += 1) bytes.writeInt16LE(value, i * 2);
  return bytes.toString("base64");
}

export function packet(samples, { generation = GEN, sequence = 0, offset = 0, ...rest } = {}) {
  return {
    generation_id: generation,
    format: "pcm_s16le",
    sample_rate: 24000,
    channels: 1,
    data: pcmData(samples),
    sequence,
    sample_offset: offset,
    ...rest,
  };
}

// A WAV header claiming `seconds` of 16 kHz mono audio; the fake context decodes only the header.
export function wavOfSeconds(seconds) {
  const header = Buffer.alloc(44);
  header.write("RIFF", 0, "latin1");
  header.writeUInt32LE(36 + seconds * 32000, 4);
  header.write("WAVEfmt ", 8, "latin1");
  header.writeUInt32LE(seconds * 32000, 40);
  return header.toString("base64");
}

export function fakeAudioBuffer(length, sampleRate, data = new Float32Array(length)) {
  return {
    length,
    sampleRate,
    duration: length / sampleRate,
    getChannelData: () => data,
    copyToChannel(samples) {
      data.set(samples);
    },
  };
}

export function fakeAudioContextClass({ sinks = true } = {}) {
  const made = [];
  class FakeAudioContext {
    constructor(options) {
      this.options = options;
      this.currentTime = 0;
      this.state = "suspended";
      this.destination = { name: "destination" };
      this.sources = [];
      this.closed = false;
      made.push(this);
    }
    async resume() {
      this.state = "running";
    }
    async close() {
      this.closed = true;
      this.state = "closed";
    }
    createGain() {
      return { gain: { value: 1 }, connected: [], connect(node) { this.connected.push(node); }, disconnect() { this.connected = []; } };
    }
    createBuffer(channels, length, sampleRate) {
      return fakeAudioBuffer(length, sampleRate);
    }
    createBufferSource() {
      const source = {
        buffer: null,
        startedAt: null,
        stopped: false,
        connect() {},
        disconnect() {},
        start(at) {
          this.startedAt = at;
        },
        stop() {
          this.stopped = true;
        },
      };
      this.sources.push(source);
      return source;
    }
    async decodeAudioData(buffer) {
      const view = Buffer.from(buffer);
      return fakeAudioBuffer(view.readUInt32LE(40) / 2, 16000);
    }
  }
  if (sinks) FakeAudioContext.prototype.setSinkId = async function setSinkId(id) {
    this.sinkId = id;
  };
  return { AudioContextClass: FakeAudioContext, made };
}

// The player as the conversation uses it: every call recorded, its clock set by the test.
export class FakePlayer extends EventTarget {
  constructor() {
    super();
    this.currentTime = 0;
    this.calls = [];
    this.error = null;
    this.hold = null; // a promise appendPCM waits for
    this.recording = null;
  }
  async beginGeneration(id) {
    this.calls.push(["begin", id]);
    if (this.holdBegin) await this.holdBegin;
  }
  async appendPCM(chunk) {
    this.calls.push(["append", chunk]);
    if (this.hold) await this.hold;
  }
  async finishStream() {
    this.calls.push(["finish"]);
  }
  async pause() {
    this.calls.push(["pause"]);
  }
  setRecording(result) {
    this.recording = result;
  }
  named(name) {
    return this.calls.filter((call) => call[0] === name);
  }
  fire(name) {
    this.dispatchEvent(new Event(name));
  }
}

export function fakeMicrophone() {
  const streams = [];
  return {
    streams,
    async getUserMedia(constraints) {
      const listeners = {};
      const track = {
        stopped: false,
        stop() {
          this.stopped = true;
        },
        getSettings: () => ({ echoCancellation: true }),
        addEventListener: (name, handler) => (listeners[name] = handler),
        end: () => listeners.ended?.(),
      };
      const stream = { constraints, track, getTracks: () => [track], getAudioTracks: () => [track] };
      streams.push(stream);
      return stream;
    },
  };
}

// The detector class: the test drives its callbacks; `failNew` makes creation reject.
export function fakeDetector() {
  const made = [];
  // `failNewTimes` bounds how many creations throw `failNew`.
  const state = { failNew: null, failNewTimes: Infinity, failStart: null, made, loads: 0 };
  class MicVAD {
    static async new(options) {
      if (state.failNew !== null && state.failNewTimes > 0) {
        state.failNewTimes -= 1;
        throw state.failNew;
      }
      const vad = new MicVAD(options);
      made.push(vad);
      return vad;
    }
    constructor(options) {
      this.options = options;
      this.starts = 0;
      this.pauses = 0;
      this.destroyed = false;
      this._vadNode = { connect() {} };
    }
    async start() {
      if (state.failStart !== null) throw state.failStart;
      this.starts += 1;
      await this.options.getStream();
    }
    async pause() {
      this.pauses += 1;
    }
    async destroy() {
      this.destroyed = true;
    }
  }
  state.load = async () => {
    state.loads += 1;
    return { MicVAD, base: "yuvoai://localhost/call/" };
  };
  state.last = () => made[made.length - 1];
  return state;
}

export function fakeContext() {
  return {
    state: "running",
    resumes: 0,
    destination: {},
    async resume() {
      this.resumes += 1;
    },
    async close() {
      this.closed = true;
    },
    createGain() {
      return { gain: { value: 1 }, connect() {}, disconnect() {} };
    },
  };
}
