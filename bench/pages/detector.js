// The call's listening path and nothing else: the microphone through the detector's worklet in
// one audio context, the same model on every frame, the same silent keep-alive into the output.
// `window.detectorFloor` answers once frames arrive (or with the failure); `window.detectorLoadedAt`
// holds the wall-clock time the detector was ready, before the microphone is asked for, which a
// window without the call's permission can time too.
import { createDetectorLoader, detectorOptions, isRuntimeFault } from "/call/live-voice.js";

async function listen() {
  const loader = createDetectorLoader();
  const audioContext = new AudioContext();
  await audioContext.resume();
  const stream = () =>
    navigator.mediaDevices.getUserMedia({
      audio: { channelCount: 1, echoCancellation: true, noiseSuppression: true, autoGainControl: true },
    });
  let frames = 0;
  // As in the call: one fault of the engine while the session is built gets a fresh runtime.
  const build = async () => {
    const { MicVAD, base } = await loader.load();
    return MicVAD.new(
      detectorOptions({ base, audioContext, getStream: stream, resumeStream: stream,
        callbacks: { onFrameProcessed: () => { frames += 1; } } }),
    );
  };
  const vad = await build().catch((error) => {
    if (!isRuntimeFault(error)) throw error;
    loader.renew();
    return build();
  });
  window.detectorLoadedAt = performance.timeOrigin + performance.now();
  await vad.start();
  const keepAlive = audioContext.createGain();
  keepAlive.gain.value = 0;
  vad._vadNode.connect(keepAlive);
  keepAlive.connect(audioContext.destination);
  return () => frames;
}

const started = listen();
started.catch((error) => { window.detectorFailure = String(error?.message ?? error); });
window.detectorFloor = () =>
  started.then((frames) => ({ frames: frames() }), (error) => ({ error: String(error?.message ?? error) }));
