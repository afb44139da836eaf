// The call window's voice detector, loaded from the files the client serves itself (no audio or
// model leaves the machine for detection), and the Base64 audio of the service read back.

export const DETECTOR_SCRIPTS = ["ort.wasm.min.js", "bundle.min.js"];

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

export function base64ToBytes(text) {
  const binary = atob(text);
  const bytes = new Uint8Array(binary.length);
  for (let i = 0; i < binary.length; i += 1) bytes[i] = binary.charCodeAt(i);
  return bytes;
}
