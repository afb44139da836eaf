import { test } from "node:test";
import assert from "node:assert/strict";
import { createVisualSession, frameSize, showVisualPointer } from "../../desktop-ui/call/live-visual.js";
import { fakeTimers, settle } from "./chat-fakes.mjs";
import { installDom } from "./dom.mjs";

function fakeVideo(width = 640, height = 480) {
  return {
    videoWidth: width,
    videoHeight: height,
    readyState: 4,
    srcObject: null,
    attributes: new Map(),
    async play() {},
    removeAttribute(name) {
      this.attributes.delete(name);
      if (name === "src") delete this.src;
    },
  };
}

function fakeDocument() {
  const encoded = [];
  return {
    encoded,
    defaultView: { createImageBitmap: async () => ({ close() {} }) },
    createElement(tag) {
      assert.equal(tag, "canvas");
      const canvas = {
        width: 0,
        height: 0,
        getContext: () => ({
          clearRect() {},
          drawImage() {},
          getImageData: (x, y, w, h) => ({ data: new Uint8ClampedArray(w * h * 4) }),
        }),
        toDataURL(type, quality) {
          encoded.push({ type, quality, width: canvas.width, height: canvas.height });
          return `data:${type};base64,JPEG${canvas.width}x${canvas.height}`;
        },
      };
      return canvas;
    },
  };
}

function fakeStream(settings = {}) {
  const track = {
    stopped: false,
    stop() { this.stopped = true; },
    getSettings: () => settings,
    addEventListener() {},
  };
  return { track, getTracks: () => [track], getVideoTracks: () => [track] };
}

function fakeMedia({ devices = [], capture } = {}) {
  const requests = [];
  return {
    requests,
    async getUserMedia(constraints) {
      requests.push(constraints);
      return capture ? capture(constraints) : fakeStream({ facingMode: constraints.video.facingMode?.exact ?? "user", deviceId: "cam-1" });
    },
    async enumerateDevices() {
      return devices;
    },
  };
}

let ids = 0;
const randomUUID = () => `00000000-0000-0000-0000-${String(++ids).padStart(12, "0")}`;

function session(options = {}) {
  const documentRef = options.documentRef ?? fakeDocument();
  const camera = options.camera ?? fakeVideo();
  const screen = options.screen ?? { src: undefined, removeAttribute(name) { if (name === "src") this.src = undefined; } };
  const timers = fakeTimers();
  const visual = createVisualSession({
    camera, screen, documentRef, timers, randomUUID,
    mediaDevices: options.mediaDevices ?? fakeMedia(),
    ...options,
  });
  return { visual, camera, screen, documentRef, timers };
}

test("frame sizes keep the edge and pixel limits", () => {
  const cases = [
    [1920, 1080, "screen", { width: 1280, height: 720 }],
    [4000, 3000, "camera", { width: 640, height: 480 }],
    [10, 10, "camera", { width: 28, height: 28 }],
    [3000, 3000, "screen", { width: 960, height: 960 }],
  ];
  for (const [w, h, source, expected] of cases) assert.deepEqual(frameSize(w, h, source), expected, `${w}×${h} ${source}`);
});

test("frames grab the camera at its size and quality, with an id, and resolve pointers", async () => {
  const camera = fakeVideo(4000, 3000);
  const s = session({ camera });
  await s.visual.enableCamera();
  const [frame] = await s.visual.frames();
  assert.equal(frame.source, "camera");
  assert.match(frame.id, /^[0-9a-f]{32}$/);
  assert.equal(frame.data, "JPEG640x480");
  assert.deepEqual(s.documentRef.encoded.at(-1), { type: "image/jpeg", quality: 0.78, width: 640, height: 480 });
  const cases = [
    [{ frame_id: frame.id, x: 0.5, y: 0.5 }, frame],
    [{ frame_id: frame.id, x: 1, y: 1 }, frame],
    [{ frame_id: frame.id, x: 1, y: 0.2, width: 0.1, height: 0.1 }, null],
    [{ frame_id: frame.id, x: 0.2, y: 0.2, width: 0, height: 0.1 }, null],
    [{ frame_id: frame.id, x: Number.NaN, y: 0.2 }, null],
    [{ frame_id: "other", x: 0.5, y: 0.5 }, null],
  ];
  for (const [pointer, expected] of cases) assert.equal(s.visual.pointedFrame(pointer), expected, JSON.stringify(pointer));
});

function adapter({ frames = [], failAt = Infinity } = {}) {
  const calls = { start: 0, stop: 0, frame: 0 };
  let release = null;
  return {
    calls,
    hold() { return new Promise((resolve) => { release = resolve; }); },
    release: () => release?.(),
    async start() { calls.start += 1; },
    async stop() { calls.stop += 1; },
    async frame() {
      calls.frame += 1;
      if (calls.frame >= failAt) throw new Error("screen_session_closed");
      const next = frames.shift() ?? { data: "SCREEN", width: 1280, height: 720, id: `f${calls.frame}` };
      return typeof next === "function" ? next() : next;
    },
  };
}

test("the native screen refreshes its preview, shares the adapter's frame and keeps its id", async () => {
  const screenAdapter = adapter();
  const s = session({ screenAdapter });
  await Promise.all([s.visual.enableScreen(), s.visual.enableScreen()]);
  assert.equal(screenAdapter.calls.start, 1, "a second enable while pending is ignored");
  assert.equal(s.screen.src, "data:image/jpeg;base64,SCREEN");
  await s.timers.advance(500);
  assert.equal(screenAdapter.calls.frame, 2);
  const [frame] = await s.visual.frames();
  assert.equal(frame.source, "screen");
  assert.equal(frame.id, "f3");
  assert.equal(s.visual.pointedFrame({ frame_id: "f3", x: 0.1, y: 0.1 }), frame);
  await s.visual.disableScreen();
  assert.equal(screenAdapter.calls.stop, 1);
  assert.equal(s.screen.src, undefined);
  assert.equal(s.visual.screenEnabled, false);
});

test("a failing frame fetch while sharing turns the screen off and reports once", async () => {
  const errors = [];
  const screenAdapter = adapter({ failAt: 2 });
  const s = session({ screenAdapter, onError: (error) => errors.push(error.message) });
  await s.visual.enableScreen();
  await s.timers.advance(500);
  await s.timers.advance(2000);
  assert.deepEqual(errors, ["screen_session_closed"]);
  assert.equal(s.visual.screenEnabled, false);
  assert.equal(screenAdapter.calls.stop, 1);
});

test("frames answer nothing for a selection that changed while they waited", async () => {
  let hold;
  const screenAdapter = adapter();
  const s = session({ screenAdapter });
  await s.visual.enableScreen();
  screenAdapter.frame = () => new Promise((resolve) => { hold = resolve; });
  const pending = s.visual.frames();
  await settle();
  await s.visual.disableScreen();
  hold({ data: "LATE", width: 1, height: 1 });
  assert.deepEqual(await pending, []);
});

test("a frame over 600,000 characters fails the turn's frames", async () => {
  const screenAdapter = adapter({ frames: [{ data: "A", width: 1, height: 1 }, { data: "A".repeat(600001), width: 1280, height: 720 }] });
  const s = session({ screenAdapter });
  await s.visual.enableScreen();
  await assert.rejects(s.visual.frames(), /video_frame_too_large/);
});

test("without an adapter or display capture the screen cannot start", async () => {
  const s = session({ mediaDevices: fakeMedia() });
  await assert.rejects(s.visual.enableScreen(), /screen_capture_unsupported/);
  assert.equal(s.visual.screenEnabled, false);
});

test("switching the camera falls back to a labelled input, else restores the previous one", async () => {
  const overconstrained = Object.assign(new Error("no such facing"), { name: "OverconstrainedError" });
  const cases = [
    [[{ kind: "videoinput", deviceId: "cam-1", label: "Front" }, { kind: "videoinput", deviceId: "cam-2", label: "Back Camera" }, { kind: "videoinput", deviceId: "cam-3", label: "Front" }], "cam-2", null],
    [[{ kind: "videoinput", deviceId: "cam-1", label: "A" }, { kind: "videoinput", deviceId: "cam-2", label: "A" }, { kind: "videoinput", deviceId: "cam-3", label: "B" }], "cam-1", "camera_switch_unavailable"],
  ];
  for (const [devices, expectedDevice, expectedError] of cases) {
    const mediaDevices = fakeMedia({
      devices,
      capture(constraints) {
        if (constraints.video.facingMode?.exact) throw overconstrained;
        const deviceId = constraints.video.deviceId?.exact ?? "cam-1";
        return fakeStream({ deviceId, facingMode: deviceId === "cam-2" ? "environment" : "user" });
      },
    });
    const states = [];
    const s = session({ mediaDevices, onChange: (state) => states.push(state) });
    await s.visual.enableCamera();
    assert.equal(states.at(-1).cameraFacing, "user");
    const attempt = s.visual.switchCamera();
    if (expectedError) await assert.rejects(attempt, new RegExp(expectedError));
    else await attempt;
    assert.equal(states.at(-1).cameraDeviceId, expectedDevice, devices.map((d) => d.label).join(","));
    assert.equal(states.at(-1).camera, true);
    assert.equal(states.at(-1).cameraPending, false);
  }
});

test("the scene observer samples the camera and sends changed frames", async () => {
  const observed = [];
  const s = session({
    observe: async (request) => {
      observed.push(request);
      return { analyzed: true, elapsed_ms: 0 };
    },
    clock: () => s.timers.now(),
  });
  await s.visual.enableCamera();
  assert.match(s.visual.sessionId, /^[0-9a-f]{32}$/);
  s.visual.activity("listening");
  await s.timers.advance(500);
  const sent = observed.filter((request) => !request.reset);
  assert.equal(sent.length, 1);
  assert.equal(sent[0].frames[0].source, "camera");
  await s.visual.close();
  assert.equal(s.visual.cameraEnabled, false);
});

// The native screen's JPEG reaches the engine's decoder as bytes, asked for at the thumbnail's
// size, and is drawn only once decoded; the bitmap is closed once drawn. A frame the engine
// cannot decode fails the sample as a frame not ready.
test("the scene observer thumbnails a native screen frame from its bytes, once decoded", async () => {
  const jpeg = Uint8Array.from([0xff, 0xd8, 0xff, 0xe0, 0x00, 0x10, 0x4a, 0x46, 0x49, 0x46]);
  const data = Buffer.from(jpeg).toString("base64");
  for (const decodes of [true, false]) {
    const events = [];
    const documentRef = fakeDocument();
    const createElement = documentRef.createElement.bind(documentRef);
    documentRef.createElement = (tag) => {
      const canvas = createElement(tag);
      const getContext = canvas.getContext;
      canvas.getContext = () => ({ ...getContext(), drawImage: (source, ...at) => events.push(["drawn", source.name, ...at]) });
      return canvas;
    };
    documentRef.defaultView = {
      async createImageBitmap(blob, options) {
        events.push(["asked", blob.type, [...new Uint8Array(await blob.arrayBuffer())], options]);
        await new Promise((resolve) => setImmediate(resolve));
        if (!decodes) throw new DOMException("not an image", "InvalidStateError");
        events.push(["decoded"]);
        return { name: "bitmap", close: () => events.push(["closed"]) };
      },
    };
    const observed = [];
    const states = [];
    const s = session({
      documentRef,
      screenAdapter: adapter({ frames: Array.from({ length: 5 }, (_, i) => ({ data, width: 1280, height: 720, id: `f${i}` })) }),
      observe: async (request) => {
        observed.push(request);
        return { analyzed: true, elapsed_ms: 0 };
      },
      onObservation: (value) => states.push(value.kind),
      clock: () => s.timers.now(),
    });
    await s.visual.enableScreen();
    s.visual.activity("listening");
    await s.timers.advance(500);
    for (let i = 0; i < 5; i++) await new Promise((resolve) => setImmediate(resolve));
    await s.timers.advance(0);
    const asked = ["asked", "image/jpeg", [...jpeg], { resizeWidth: 128, resizeHeight: 72, resizeQuality: "low" }];
    if (decodes) {
      assert.deepEqual(events, [asked, ["decoded"], ["drawn", "bitmap", 0, 0, 128, 72], ["closed"]]);
      assert.equal(observed.filter((request) => !request.reset).length, 1);
    } else {
      assert.deepEqual(events, [asked]);
      assert.deepEqual([observed.filter((request) => !request.reset).length, states.at(-1)], [0, "unavailable"]);
    }
    await s.visual.close();
  }
});

// A voice call has no camera or screen: its observer has nothing to look at, so nothing ticks
// until a source comes, and ticking stops again when the last one goes.
test("the scene observer keeps no tick without a camera or a screen", async () => {
  const observed = [];
  const states = [];
  let attach = null;
  const s = session({
    observe: async (request) => {
      observed.push(request);
      return { analyzed: true, elapsed_ms: 0 };
    },
    onObservation: (value) => states.push(value.kind),
    clock: () => s.timers.now(),
    // The camera comes only when the test lets it: a slow device, granted after the reset.
    mediaDevices: { ...fakeMedia(), getUserMedia: () => new Promise((resolve) => { attach = resolve; }) },
  });
  s.visual.activity("listening");
  await s.timers.advance(10_000);
  assert.deepEqual(s.timers.pending(), [], "a voice call keeps a tick waiting");
  assert.deepEqual([observed.length, states], [0, []]);

  const enabling = s.visual.enableCamera();
  await s.timers.advance(2000);
  assert.equal(observed.filter((request) => !request.reset).length, 0, "sampled before the camera was there");
  attach(fakeStream({ deviceId: "cam-1" }));
  await enabling;
  await s.timers.advance(500);
  assert.equal(observed.filter((request) => !request.reset).length, 1, "the camera's first frame was not sent");

  s.visual.disableCamera();
  await s.timers.advance(0);
  const sent = observed.length;
  await s.timers.advance(10_000);
  assert.deepEqual([observed.length, s.timers.pending()], [sent, []], "ticks went on after the camera went off");
  await s.visual.close();
});

test("a pointer is drawn as a bounded box with a cut label, and the return button hides it", (t) => {
  const dom = installDom();
  t.after(() => dom.close());
  const container = document.createElement("div");
  container.className = "call-pointer";
  document.body.append(container);
  const label = "x".repeat(100);
  showVisualPointer(container, { data: "AAA", width: 1280, height: 720 }, { x: 0.25, y: 0.5, width: 0.5, height: 0.25, label });
  const wrapper = container.querySelector(".pointed-frame");
  assert.ok(wrapper);
  assert.equal(wrapper.style.getPropertyValue("--frame-ratio"), String(1280 / 720));
  const mark = wrapper.querySelector(".pointer-mark");
  assert.equal(mark.style.left, "25%");
  assert.equal(mark.style.width, "50%");
  assert.equal(mark.textContent, "");
  assert.equal(wrapper.querySelector(".pointer-label").textContent.length, 80);
  assert.equal(wrapper.querySelector("img").getAttribute("src"), "data:image/jpeg;base64,AAA");
  const back = container.querySelector(".pointer-return");
  assert.equal(back.textContent, "Кадр ответа · Вернуться к трансляции");
  back.click();
  assert.equal(container.hidden, true);
  assert.equal(container.childNodes.length, 0);

  const plain = document.createElement("div");
  showVisualPointer(plain, { data: "B", width: 10, height: 10 }, { x: 1, y: 1, label: "<b>model</b>" });
  assert.equal(plain.querySelector(".pointer-mark").textContent, "↖");
  assert.equal(plain.querySelector(".pointer-label").textContent, "<b>model</b>");
  assert.equal(plain.querySelector("b"), null, "model text never becomes markup");
});
