import { test } from "node:test";
import assert from "node:assert/strict";

import { createDetectorLoader, detectorOptions, isRuntimeFault, ortConfig } from "../../desktop-ui/call/live-voice.js";

// A document that records the scripts inserted and lets the test load or break each.
function fakeDocument() {
  const inserted = [];
  const head = {
    appendChild(script) {
      script.parent = head;
      inserted.push(script);
    },
  };
  return {
    head,
    inserted,
    live: () => inserted.filter((s) => s.parent),
    createElement(tag) {
      assert.equal(tag, "script");
      return {
        remove() {
          this.parent = null;
        },
      };
    },
  };
}

const settle = () => new Promise((resolve) => setImmediate(resolve));

test("loadDetector inserts each script once, in order, and a failed load is forgotten", async () => {
  const documentRef = fakeDocument();
  const scope = {};
  const loader = createDetectorLoader({ documentRef, scope, base: "yuvoai://localhost/call/" });
  const first = loader.load();
  const second = loader.load();
  await settle();
  assert.deepEqual(documentRef.inserted.map((s) => s.src), ["yuvoai://localhost/call/ort.wasm.min.js"]);
  documentRef.inserted[0].onload();
  await settle();
  assert.equal(documentRef.inserted[1].src, "yuvoai://localhost/call/bundle.min.js");
  // The bundle fails: it leaves the document and both callers hear it.
  documentRef.inserted[1].onerror();
  await assert.rejects(first, /voice_detector_unavailable/);
  await assert.rejects(second, /voice_detector_unavailable/);
  assert.deepEqual(documentRef.live().map((s) => s.src.split("/").pop()), ["ort.wasm.min.js"]);

  const again = loader.load();
  await settle();
  documentRef.inserted[2].onload();
  await settle();
  assert.equal(documentRef.inserted[3].src.split("/").pop(), "bundle.min.js");
  scope.vad = { MicVAD: "the class" };
  documentRef.inserted[3].onload();
  assert.deepEqual(await again, { MicVAD: "the class", base: "yuvoai://localhost/call/" });
  assert.equal(loader.load(), loader.load());
  assert.equal(documentRef.inserted.length, 4);

  // After a runtime fault both scripts come afresh, so the next start gets a new runtime. The
  // runtime's script declares `ort` with var, which leaves a global no one can delete.
  Object.defineProperty(scope, "ort", { value: { old: true }, writable: true, enumerable: true, configurable: false });
  loader.renew();
  assert.equal(documentRef.live().length, 0);
  assert.equal(scope.vad, undefined);
  assert.equal(scope.ort, undefined);
  const fresh = loader.load();
  await settle();
  documentRef.inserted[4].onload();
  await settle();
  scope.vad = { MicVAD: "new class" };
  documentRef.inserted[5].onload();
  assert.equal((await fresh).MicVAD, "new class");
  assert.deepEqual(documentRef.live().map((s) => s.src.split("/").pop()), ["ort.wasm.min.js", "bundle.min.js"]);
});

test("the detector runs single-threaded on the page with the call's thresholds", () => {
  const ort = { env: { wasm: { numThreads: 4, proxy: true } } };
  ortConfig(ort);
  assert.deepEqual(ort.env.wasm, { numThreads: 1, proxy: false });
  const getStream = () => {};
  const options = detectorOptions({ base: "B/", audioContext: "ctx", getStream, resumeStream: getStream, callbacks: { onSpeechEnd: "end" } });
  assert.deepEqual(
    { ...options, ortConfig: undefined, getStream: undefined, resumeStream: undefined },
    {
      model: "v5",
      startOnLoad: false,
      baseAssetPath: "B/",
      onnxWASMBasePath: "B/",
      ortConfig: undefined,
      positiveSpeechThreshold: 0.75,
      negativeSpeechThreshold: 0.4,
      minSpeechMs: 256,
      preSpeechPadMs: 350,
      redemptionMs: 700,
      submitUserSpeechOnPause: true,
      audioContext: "ctx",
      getStream: undefined,
      resumeStream: undefined,
      onSpeechEnd: "end",
    },
  );
});

test("runtime faults are told apart from the page's own failures", () => {
  const cases = [
    [17884416, true],
    ["abort", true],
    [new WebAssembly.RuntimeError("memory access out of bounds"), true],
    [new Error("Out of bounds memory access"), true],
    [new DOMException("Permission denied", "NotAllowedError"), false],
    [new Error("OverconstrainedError"), false],
    [new Error("voice_closed"), false],
  ];
  for (const [error, fault] of cases) assert.equal(isRuntimeFault(error), fault, String(error));
});
