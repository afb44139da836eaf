import { test } from "node:test";
import assert from "node:assert/strict";
import { readFileSync } from "node:fs";
import { setupCallAvatar, avatarPreference } from "../../desktop-ui/avatar/call-avatar.js";
import { createAvatar } from "../../desktop-ui/avatar/avatar-renderer.js";
import {
  blinkAt, canvasSize, createDensityTracker, createPortrait, densityFor, needsPatches, patchCrop, targetRate,
} from "../../desktop-ui/avatar/portrait-renderer.js";
import { installDom } from "./dom.mjs";
import { FakeStorage } from "./page-harness.mjs";
import { settle } from "./chat-fakes.mjs";

const config = JSON.parse(readFileSync(new URL("../../desktop-ui/avatar/avatar.json", import.meta.url), "utf8"));

test("blinking, frame rate, density and canvas size", () => {
  for (const [t, expected] of [[0.06, 1], [0.32, 0.65], [0.2, 0], [5.73 + 0.06, 1]]) {
    assert.ok(Math.abs(blinkAt(t) - expected) < 1e-9, `blink at ${t}`);
  }
  assert.equal(targetRate({ mobile: false, quality: "auto", reducedMotion: false }), 60);
  assert.equal(targetRate({ mobile: false, quality: "eco", reducedMotion: false }), 30);
  assert.equal(targetRate({ mobile: false, quality: "high", reducedMotion: true }), 30);
  assert.equal(targetRate({ mobile: true, quality: "high", reducedMotion: false }), 30);
  assert.equal(densityFor("eco", 1.25, 2), 0.85);
  assert.equal(densityFor("high", 1.25, 3), 1.75);
  assert.equal(densityFor("auto", 1.25, 1), 1);
  assert.deepEqual(canvasSize(400, 500, 1.25), { width: 500, height: 625 });
  assert.equal(canvasSize(0.5, 500, 1.25), null);
});

test("the automatic density steps down on slow frames, not below 0.75", () => {
  const tracker = createDensityTracker();
  const seen = [tracker.density];
  for (let frame = 1; frame <= 1200; frame++) {
    // 36 slow frames in every 120 from frame 240 on.
    const slow = frame > 120 && frame % 120 < 36;
    if (tracker.frame(slow ? 0.05 : 0.016, 60)) seen.push(tracker.density);
  }
  assert.deepEqual(seen, [1.25, 1.05, 0.85, 0.75]);
  const steady = createDensityTracker();
  for (let frame = 1; frame <= 600; frame++) steady.frame(frame % 120 < 35 ? 0.05 : 0.016, 60);
  assert.equal(steady.density, 1.25, "35 slow frames are not enough");
});

function fakeGl({ maxTexture = 16384 } = {}) {
  const uniforms = new Map();
  const calls = { draws: 0, lost: 0, deleted: 0, uploads: [] };
  const gl = {
    VERTEX_SHADER: 1, FRAGMENT_SHADER: 2, COMPILE_STATUS: 3, LINK_STATUS: 4, ARRAY_BUFFER: 5, STATIC_DRAW: 6,
    FLOAT: 7, TEXTURE_2D: 8, TEXTURE0: 100, TEXTURE_WRAP_S: 9, TEXTURE_WRAP_T: 10, CLAMP_TO_EDGE: 11,
    TEXTURE_MIN_FILTER: 12, TEXTURE_MAG_FILTER: 13, LINEAR: 14, RGBA: 15, UNSIGNED_BYTE: 16,
    UNPACK_FLIP_Y_WEBGL: 17, MAX_TEXTURE_SIZE: 18, COLOR_BUFFER_BIT: 19, TRIANGLES: 20,
    uniforms, calls,
    createShader: () => ({}), shaderSource() {}, compileShader() {}, getShaderParameter: () => true,
    getShaderInfoLog: () => "", deleteShader() {}, createProgram: () => ({}), attachShader() {},
    linkProgram() {}, bindAttribLocation() {}, getProgramParameter: () => true, getProgramInfoLog: () => "", useProgram() {},
    deleteProgram() { calls.deleted += 1; }, createBuffer: () => ({}), bindBuffer() {}, bufferData() {},
    deleteBuffer() { calls.deleted += 1; }, getAttribLocation: () => 0, enableVertexAttribArray() {},
    vertexAttribPointer() {}, pixelStorei() {}, createTexture: () => ({}), activeTexture() {}, bindTexture() {},
    texParameteri() {},
    // A still goes up as it is, a canvas with what was drawn on it.
    texImage2D(...args) {
      const source = args.at(-1);
      calls.uploads.push(source.name ? { still: source.name } : { width: source.width, height: source.height, pixels: source.drawn });
    },
    deleteTexture() { calls.deleted += 1; },
    getUniformLocation: (_, name) => name,
    uniform1i() {}, uniform2f(name, ...v) { uniforms.set(name, v); }, uniform4f(name, ...v) { uniforms.set(name, v); },
    uniform1f(name, v) { uniforms.set(name, v); },
    clearColor() {}, viewport() {}, clear() {}, drawArrays() { calls.draws += 1; },
    getParameter: (name) => (name === 18 ? maxTexture : 0),
    getExtension: (name) => (name === "WEBGL_lose_context" ? { loseContext() { calls.lost += 1; } } : null),
  };
  return gl;
}

// The portrait's timers: one frame pending at a time, run by hand; `delays` are the waits asked.
function frameLoop() {
  let queued = null;
  let now = 0;
  const delays = [];
  return {
    timers: {
      setTimeout(step, ms) { queued = step; delays.push(ms); return 1; },
      clearTimeout() { queued = null; },
    },
    clock: () => now,
    delays,
    run(ms) {
      now += ms;
      const step = queued;
      queued = null;
      step?.();
    },
    get pending() { return queued !== null; },
  };
}

// A 2D context that remembers what was drawn on its canvas last, for the texture uploads.
function fake2d(canvas) {
  return {
    clearRect() { canvas.drawn = null; },
    drawImage(image, ...rect) { canvas.drawn = { image: image.name, rect }; },
  };
}

function portraitHost(window, gl) {
  const stage = window.document.createElement("div");
  const host = window.document.createElement("div");
  stage.append(host);
  window.document.body.append(stage);
  Object.defineProperty(host, "clientWidth", { value: 400 });
  Object.defineProperty(host, "clientHeight", { value: 500 });
  window.HTMLCanvasElement.prototype.getContext = function getContext(kind) {
    if (kind === "2d") return fake2d(this);
    return kind === "webgl" ? gl : null;
  };
  return host;
}

const image = () => ({ naturalWidth: 1024, naturalHeight: 1536 });

function player() {
  const target = new EventTarget();
  target.paused = true;
  target.id = "";
  return target;
}

test("the portrait draws with the motion the phase and the user's settings allow", async (t) => {
  const dom = installDom();
  // Frames come from its timers alone: a page asking for animation frames without pause loses
  // the engine's timed collections for good, and the call's garbage piles up.
  const animationFrames = [];
  globalThis.requestAnimationFrame = dom.window.requestAnimationFrame = (step) => animationFrames.push(step);
  t.after(() => {
    delete globalThis.requestAnimationFrame;
    dom.close();
  });
  for (const [reduced, phase, motion, rate] of [[false, "", 1, 60], [false, "waiting", 0.65, 60], [true, "", 0, 30]]) {
    const gl = fakeGl();
    const host = portraitHost(dom.window, gl);
    const loop = frameLoop();
    const statuses = [];
    const portrait = await createPortrait(host, player(), config, {
      loadImage: async () => image(),
      timers: loop.timers, clock: loop.clock,
      matchMedia: () => ({ matches: reduced }),
      ResizeObserverRef: null,
      devicePixelRatio: () => 1,
      onStatus: (value) => statuses.push(value),
    });
    portrait.setPhase(phase);
    assert.deepEqual(statuses, ["ready"]);
    const canvas = host.querySelector("canvas");
    assert.equal(canvas.getAttribute("role"), "img");
    assert.equal(canvas.width, 400);
    assert.ok(host.classList.contains("portrait"));
    assert.equal(host.parentElement.style.getPropertyValue("--portrait-aspect"), String(1024 / 1536 / 0.62));
    loop.run(16);
    assert.equal(gl.calls.draws, 1);
    loop.run(1000 / rate - 2);
    assert.equal(gl.calls.draws, 1, `a frame sooner than 1/${rate} s is skipped`);
    loop.run(2);
    assert.equal(gl.calls.draws, 2);
    assert.equal(loop.delays.at(-1), 1000 / rate, `the next frame is asked for 1/${rate} s on`);
    assert.equal(gl.uniforms.get("motion"), motion);
    if (reduced) assert.equal(gl.uniforms.get("blink"), 0);
    portrait.dispose();
    assert.equal(host.querySelector("canvas"), null);
    assert.equal(gl.calls.lost, 1);
    assert.equal(loop.pending, false, "no frame is requested after dispose");
    host.parentElement.remove();
  }
  assert.equal(animationFrames.length, 0, "no animation frame was asked for");
});

test("frames draw the mouth and eye patches only while one of them blends in", async (t) => {
  const dom = installDom();
  t.after(() => dom.close());
  // Their blend weights are smoothsteps from 0.08 (voice) and 0.32 (blink): zero up to there.
  for (const [voice, blink, expected] of [[0, 0, false], [0.08, 0.32, false], [0.081, 0, true], [0, 0.33, true]]) {
    assert.equal(needsPatches(voice, blink), expected, `voice ${voice}, blink ${blink}`);
  }
  const gl = fakeGl();
  const sources = new Map();
  const used = [];
  Object.assign(gl, {
    createShader: () => ({}),
    shaderSource(shader, source) { shader.source = source; },
    createProgram: () => ({ shaders: [] }),
    attachShader(program, shader) { program.shaders.push(shader.source); },
    useProgram(program) { used.push(program); },
    drawArrays() {
      const program = used.at(-1);
      sources.set(gl.calls.draws, program.shaders.some((source) => source.startsWith("#define PATCHES")));
      gl.calls.draws += 1;
    },
  });
  const host = portraitHost(dom.window, gl);
  const loop = frameLoop();
  const portrait = await createPortrait(host, player(), config, {
    loadImage: async () => image(), timers: loop.timers,
    clock: loop.clock, matchMedia: () => ({ matches: false }), ResizeObserverRef: null, devicePixelRatio: () => 1,
  });
  // Page time 1 s: eyes open, silent. 5.73 s + 0.06 s: the middle of a blink.
  loop.run(1000);
  loop.run(5790 - 1000);
  loop.run(1000);
  assert.deepEqual([...sources.values()], [false, true, false]);
  portrait.dispose();
  host.parentElement.remove();
});

test("a patch's crop covers its region with a pixel to spare, on whole pixels, within the still", () => {
  for (const [region, width, height, pixels] of [
    [[0.4, 0.357, 0.21, 0.085], 1024, 1536, { x: 408, y: 547, width: 218, height: 133 }],
    [[0.32, 0.245, 0.36, 0.069], 1024, 1536, { x: 326, y: 375, width: 372, height: 109 }],
    // Whole-pixel edges still get their neighbour; the still's own edges stop the crop.
    [[0.25, 0.5, 0.25, 0.25], 100, 100, { x: 24, y: 49, width: 27, height: 27 }],
    [[0, 0, 1, 1], 1024, 1536, { x: 0, y: 0, width: 1024, height: 1536 }],
    [[0.9, 0.95, 0.1, 0.05], 100, 100, { x: 89, y: 94, width: 11, height: 6 }],
  ]) {
    const crop = patchCrop(region, width, height);
    assert.deepEqual(crop.pixels, pixels, String(region));
    assert.deepEqual(crop.uniform, [pixels.x / width, pixels.y / height, pixels.width / width, pixels.height / height]);
  }
});

test("the portrait uploads the whole base still and only the patched areas, keeps no still, and reloads on restore", async (t) => {
  const dom = installDom();
  t.after(() => dom.close());
  const gl = fakeGl();
  const host = portraitHost(dom.window, gl);
  const opened = [];
  const loadImage = async (url) => {
    const still = { name: url.split("/").at(-1), naturalWidth: 1024, naturalHeight: 1536, closed: 0 };
    still.close = () => { still.closed += 1; };
    opened.push(still);
    return still;
  };
  const statuses = [];
  const portrait = await createPortrait(host, player(), config, {
    loadImage, timers: { setTimeout: () => 1, clearTimeout() {} }, clock: () => 0, matchMedia: () => ({ matches: false }),
    ResizeObserverRef: null, devicePixelRatio: () => 1, onStatus: (value) => statuses.push(value),
  });
  const crop = (key) => patchCrop(config.regions[key], 1024, 1536).pixels;
  const pick = ({ x, y, width, height }) => [x, y, width, height, 0, 0, width, height];
  const expected = [
    { still: config.images.portrait },
    ...[["expression", "expressionMouth"], ["rounded", "roundedMouth"], ["expression", "expressionEyes"]].map(([role, key]) => (
      { width: crop(key).width, height: crop(key).height, pixels: { image: config.images[role], rect: pick(crop(key)) } })),
  ];
  assert.deepEqual(gl.calls.uploads, expected);
  assert.deepEqual(opened.map((still) => still.closed), [1, 1, 1], "every decoded still is closed once uploaded");
  const [, patched] = [...host.querySelectorAll("canvas")];
  assert.equal(patched, undefined, "the scratch canvas stays out of the page");
  assert.deepEqual(gl.uniforms.get("expressionEyesCrop"), patchCrop(config.regions.expressionEyes, 1024, 1536).uniform);

  const canvas = host.querySelector("canvas");
  canvas.dispatchEvent(new dom.window.Event("webglcontextlost"));
  gl.calls.uploads.length = 0;
  canvas.dispatchEvent(new dom.window.Event("webglcontextrestored"));
  await settle();
  assert.deepEqual(statuses, ["ready", "lost", "ready"]);
  assert.equal(opened.length, 6, "a restored context decodes the stills again");
  assert.deepEqual(gl.calls.uploads, expected);
  assert.deepEqual(opened.map((still) => still.closed), [1, 1, 1, 1, 1, 1]);
  portrait.dispose();

  // A still that fails to load leaves none of the others open.
  const failing = [];
  const partly = async (url) => {
    if (url.endsWith(config.images.rounded)) throw new Error("HTTP 404");
    return loadImage(url).then((still) => (failing.push(still), still));
  };
  await assert.rejects(createPortrait(portraitHost(dom.window, fakeGl()), player(), config, {
    loadImage: partly, timers: { setTimeout: () => 1, clearTimeout() {} }, clock: () => 0, matchMedia: () => ({ matches: false }),
    ResizeObserverRef: null,
  }), /HTTP 404/);
  assert.deepEqual(failing.map((still) => still.closed), [1, 1]);
  host.parentElement.remove();
});

test("portrait failures: names, texture size, configuration and renderer", async (t) => {
  const dom = installDom();
  t.after(() => dom.close());
  const options = (extra = {}) => ({
    loadImage: async () => image(), timers: { setTimeout: () => 1, clearTimeout() {} }, clock: () => 0,
    matchMedia: () => ({ matches: false }), ResizeObserverRef: null, ...extra,
  });
  const host = portraitHost(dom.window, fakeGl({ maxTexture: 1024 }));
  await assert.rejects(createPortrait(host, player(), config, options()), /avatar_texture_size/);
  assert.equal(host.querySelector("canvas"), null, "a failure removes what was made");
  const badName = { ...config, images: { ...config.images, expression: "a/b.png" } };
  await assert.rejects(createPortrait(portraitHost(dom.window, fakeGl()), player(), badName, options()), /avatar_asset/);
  await assert.rejects(createPortrait(portraitHost(dom.window, null), player(), config, options()), /avatar_webgl_unavailable/);

  const answer = (status, body) => async () => ({ ok: status === 200, status, json: async () => body });
  await assert.rejects(createAvatar(host, player(), { fetchRef: answer(404, {}) }), /avatar_config/);
  await assert.rejects(createAvatar(host, player(), { fetchRef: answer(200, { ...config, renderer: "x" }) }), /avatar_renderer/);
  let made = null;
  await createAvatar(host, player(), {
    fetchRef: answer(200, config),
    loadRenderer: async () => ({ createPortrait: async (...args) => { made = args; return {}; } }),
  });
  assert.equal(made[2].renderer, "portrait-v1");
});

const STAGE = `<!doctype html><html><body>
<div id="video-stage"><div id="avatar-stage"></div><div id="avatar-fallback"></div><span id="avatar-label"></span>
<video id="self-preview"></video><video id="camera-preview"></video><img id="screen-preview">
<div id="video-placeholder"></div><span id="preview-label"></span></div>
<div id="voice-stage"></div>
<input type="checkbox" id="avatar-enabled"><select id="avatar-quality"><option value="auto"></option><option value="eco"></option><option value="high"></option></select>
<p id="avatar-note"></p><button id="avatar-retry"></button>
</body></html>`;

function fakePortrait() {
  return { phases: [], visible: [], disposed: 0, setPhase(v) { this.phases.push(v); }, setVisible(v) { this.visible.push(v); }, setQuality() {}, clear() {}, dispose() { this.disposed += 1; } };
}

test("the stored preference decides per call mode and keeps the other mode's value", () => {
  assert.deepEqual(avatarPreference({}, "video"), { enabled: true, quality: "auto" });
  assert.deepEqual(avatarPreference({}, "voice"), { enabled: false, quality: "auto" });
  assert.deepEqual(avatarPreference({ quality: "ultra", voice: true }, "voice"), { enabled: true, quality: "auto" });
});

test("setting up the portrait in each mode, saving, failing and retrying", async (t) => {
  const dom = installDom({ html: STAGE });
  t.after(() => dom.close());
  const doc = dom.document;
  const storage = new FakeStorage();
  storage.setItem("yuvo.call.avatar", JSON.stringify({ video: false }));
  let attempts = 0;
  const made = [];
  const avatar = setupCallAvatar({
    player: player(),
    mode: "voice",
    documentRef: doc,
    windowRef: dom.window,
    storage,
    ResizeObserverRef: null,
    loadAvatar: async () => ({
      createAvatar: async (host, p, options) => {
        attempts += 1;
        if (attempts === 1) throw new Error("avatar_renderer");
        options.onStatus("ready");
        const portrait = fakePortrait();
        made.push(portrait);
        return portrait;
      },
    }),
  });
  assert.equal(doc.getElementById("voice-stage").hidden, false, "voice calls show no portrait by default");
  assert.equal(doc.getElementById("video-stage").hidden, true);
  assert.equal(attempts, 0);
  const box = doc.getElementById("avatar-enabled");
  box.checked = true;
  box.dispatchEvent(new dom.window.Event("change"));
  assert.deepEqual(JSON.parse(storage.getItem("yuvo.call.avatar")), { video: false, voice: true, quality: "auto" });
  await settle();
  const host = doc.getElementById("avatar-stage");
  assert.equal(host.dataset.state, "error");
  assert.equal(doc.getElementById("avatar-retry").hidden, false);
  assert.equal(doc.getElementById("avatar-note").textContent, "Аватар временно недоступен. Звук и разговор продолжают работать.");
  doc.getElementById("avatar-retry").click();
  await settle();
  assert.equal(host.dataset.state, "ready");
  assert.equal(doc.getElementById("avatar-fallback").hidden, true);
  assert.equal(doc.getElementById("avatar-retry").hidden, true);
  avatar.setVisual({ camera: true, cameraFacing: "environment" });
  assert.equal(doc.getElementById("preview-label").textContent, "Основная");
  assert.equal(doc.getElementById("video-placeholder").hidden, true);
  avatar.setPhase("waiting");
  assert.deepEqual(made[0].phases.at(-1), "waiting");
  avatar.dispose();
  assert.equal(made[0].disposed, 1);
});

test("a portrait that arrives after dispose is disposed and shows nothing", async (t) => {
  const dom = installDom({ html: STAGE });
  t.after(() => dom.close());
  let release;
  const late = fakePortrait();
  const thePlayer = player();
  const avatar = setupCallAvatar({
    player: thePlayer,
    mode: "video",
    documentRef: dom.document,
    windowRef: dom.window,
    storage: new FakeStorage(),
    ResizeObserverRef: null,
    loadAvatar: async () => ({
      createAvatar: (host, p, options) => new Promise((resolve) => {
        release = () => { options.onStatus("ready"); resolve(late); };
      }),
    }),
  });
  await settle();
  assert.equal(thePlayer.visualizationEnabled, true);
  assert.equal(dom.document.getElementById("avatar-stage").dataset.state, "loading");
  avatar.dispose();
  release();
  await settle();
  assert.equal(late.disposed, 1);
  assert.equal(dom.document.getElementById("avatar-stage").dataset.state, "loading", "no status after dispose");
  assert.equal(thePlayer.visualizationEnabled, false);
});
