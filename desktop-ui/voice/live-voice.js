// The call window's voice detector, loaded from the files the client serves itself (no audio or
// model leaves the machine for detection), and the WAV form of the user's speech.

export const DETECTOR_SCRIPTS = ["ort.wasm.min.js", "bundle.min.js"];

const SAMPLE_RATE = 16000;
const HEADER_BYTES = 44;
// String.fromCharCode takes its bytes as arguments; larger slices overflow the call stack.
const TEXT_SLICE = 16384;

function fail(code) {
  return new Error(code);
}

// Loads the two scripts once per page: every conversation and reconnection shares them. `renew`
// drops them so that the next load runs a fresh runtime (a WebAssembly fault leaves the old one
// unusable).
export function createDetectorLoader({
  documentRef = globalThis.document,
  scope = globalThis,
  base = new URL("./", import.meta.url).href,
  scripts = DETECTOR_SCRIPTS,
} = {}) {
  let pending = null;
  let inserted = [];

  const insert = (name) =>
    new Promise((resolve, reject) => {
      const script = documentRef.createElement("script");
      script.src = base + name;
      script.async = false;
      script.onload = () => resolve();
      script.onerror = () => {
        script.remove();
        inserted = inserted.filter((s) => s !== script);
        reject(fail("voice_detector_unavailable"));
      };
      inserted.push(script);
      documentRef.head.appendChild(script);
    });

  const load = () => {
    if (!pending) {
      const run = (async () => {
        for (const name of scripts) await insert(name);
        const MicVAD = scope.vad?.MicVAD;
        if (!MicVAD) throw fail("voice_detector_unavailable");
        return { MicVAD, base };
      })();
      pending = run;
      run.catch(() => {
        if (pending === run) pending = null;
      });
    }
    return pending;
  };

  const renew = () => {
    pending = null;
    for (const script of inserted) script.remove();
    inserted = [];
    // The runtime's script declares `ort` with var: a global that cannot be deleted, and this
    // module's strict code would throw trying. Emptied, it is declared afresh by the next load.
    for (const name of ["vad", "ort"]) {
      if (!Reflect.deleteProperty(scope, name)) scope[name] = undefined;
    }
  };

  return { load, renew };
}

// Test builds serve a light stand-in for the detector under /test/ (tests/support/
// light-detector.js): the GUI tests that do not listen to speech run on it, and the host marks
// their pages with `__yuvoTestDetector`. Nothing sets the mark in a shipping build.
export function pageDetectorSource(scope = globalThis) {
  if (scope.__yuvoTestDetector !== "light") return {};
  return { scripts: ["light-detector.js"], base: new URL("/test/", scope.location.href).href };
}

let pageLoader = null;
const shared = () => (pageLoader ??= createDetectorLoader(pageDetectorSource()));

export function loadDetector() {
  return shared().load();
}

export function renewDetector() {
  shared().renew();
}

// The runtime stays on the page's own thread: one thread, no worker proxy.
export function ortConfig(ort) {
  ort.env.wasm.numThreads = 1;
  ort.env.wasm.proxy = false;
}

// The configuration the call creates its detector with; the callbacks and the microphone come
// from the conversation.
export function detectorOptions({ base, audioContext, getStream, resumeStream, callbacks = {} }) {
  return {
    model: "v5",
    startOnLoad: false,
    baseAssetPath: base,
    onnxWASMBasePath: base,
    ortConfig,
    positiveSpeechThreshold: 0.75,
    negativeSpeechThreshold: 0.4,
    minSpeechMs: 256,
    preSpeechPadMs: 350,
    redemptionMs: 700,
    submitUserSpeechOnPause: true,
    audioContext,
    getStream,
    resumeStream,
    ...callbacks,
  };
}

// A failure that came out of the runtime's WebAssembly (a memory fault, or a bare number it
// threw) rather than from the page or the microphone.
const WASM_ERRORS = ["RuntimeError", "CompileError", "LinkError"];

export function isRuntimeFault(error) {
  if (!(error instanceof Error)) return true;
  const wasm = globalThis.WebAssembly;
  if (WASM_ERRORS.some((k) => (wasm?.[k] && error instanceof wasm[k]) || error.name === k)) return true;
  return /out of bounds memory access|memory access out of bounds|unreachable/i.test(error.message);
}

export function pcmSample(value) {
  const clamped = Math.max(-1, Math.min(1, Number(value) || 0));
  return Math.round(clamped < 0 ? clamped * 32768 : clamped * 32767);
}

export function bytesToBase64(bytes) {
  let text = "";
  for (let i = 0; i < bytes.length; i += TEXT_SLICE) {
    text += String.fromCharCode.apply(null, bytes.subarray(i, i + TEXT_SLICE));
  }
  return btoa(text);
}

export function base64ToBytes(text) {
  const binary = atob(text);
  const bytes = new Uint8Array(binary.length);
  for (let i = 0; i < binary.length; i += 1) bytes[i] = binary.charCodeAt(i);
  return bytes;
}

export function pcmBytes(samples) {
  const bytes = new Uint8Array(samples.length * 2);
  const view = new DataView(bytes.buffer);
  for (let i = 0; i < samples.length; i += 1) view.setInt16(i * 2, pcmSample(samples[i]), true);
  return bytes;
}

export function encodeWave(samples) {
  const data = pcmBytes(samples);
  const bytes = new Uint8Array(HEADER_BYTES + data.length);
  const view = new DataView(bytes.buffer);
  const ascii = (offset, text) => {
    for (let i = 0; i < text.length; i += 1) bytes[offset + i] = text.charCodeAt(i);
  };
  ascii(0, "RIFF");
  view.setUint32(4, bytes.length - 8, true);
  ascii(8, "WAVEfmt ");
  view.setUint32(16, 16, true);
  view.setUint16(20, 1, true);
  view.setUint16(22, 1, true);
  view.setUint32(24, SAMPLE_RATE, true);
  view.setUint32(28, SAMPLE_RATE * 2, true);
  view.setUint16(32, 2, true);
  view.setUint16(34, 16, true);
  ascii(36, "data");
  view.setUint32(40, data.length, true);
  bytes.set(data, HEADER_BYTES);
  return bytesToBase64(bytes);
}
