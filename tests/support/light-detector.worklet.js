// The light detector's tap on the microphone (see light-detector.js): the input's first channel,
// handed to the page in blocks of 1024 samples (about 21 ms at 48 kHz) as the audio thread
// receives it. "stop" from the page ends it.
class LightDetectorFrames extends AudioWorkletProcessor {
  constructor() {
    super();
    this.block = new Float32Array(1024);
    this.filled = 0;
    this.stopped = false;
    this.port.onmessage = () => {
      this.stopped = true;
    };
  }

  process(inputs) {
    if (this.stopped) return false;
    const channel = inputs[0]?.[0];
    if (!channel) return true;
    for (let at = 0; at < channel.length; ) {
      const taken = Math.min(channel.length - at, this.block.length - this.filled);
      this.block.set(channel.subarray(at, at + taken), this.filled);
      this.filled += taken;
      at += taken;
      if (this.filled === this.block.length) {
        this.port.postMessage(this.block.buffer, [this.block.buffer]);
        this.block = new Float32Array(1024);
        this.filled = 0;
      }
    }
    return true;
  }
}

registerProcessor("light-detector-frames", LightDetectorFrames);
