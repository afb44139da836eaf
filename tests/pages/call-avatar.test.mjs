import { test } from "node:test";
import assert from "node:assert/strict";
import { readFileSync } from "node:fs";
import { setupCallAvatar, avatarPreference } from "../../desktop-ui/avatar/call-avatar.js";
import { createAvatar } from "../../desktop-ui/avatar/avatar-renderer.js";
import {
  blinkAt, canvasSize, createDensityTracker, createPortrait, densityFor, needsPatches, targetRate,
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
  const calls = { draws: 0, lost: 0, deleted: 0 };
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
    texParameteri() {}, texImage2D() {}, deleteTexture() { calls.deleted += 1; },
    getUniformLocation: (_, name) => name,
    uniform1i() {}, uniform2f(name, ...v) { uniforms.set(name, v); }, uniform4f(name, ...v) { uniforms.set(name, v); },
    uniform1f(name, v) { uniforms.set(name, v); },
    clearColor() {}, viewport() {}, clear() {}, drawArrays() { calls.draws += 1; },
    getParameter: (name) => (name === 18 ? maxTexture : 0),
    getExtension: (name) => (name === "WEBGL_lose_context" ? { loseContext() { calls.lost += 1; } } : null),
  };
  return gl;
}

function frameLoop() {
  let queued = null;
  let now = 0;
  return {
    requestFrame(step) { queued = step; return 1; },
    cancelFrame() { queued = null; },
    clock: () => now,
    run(ms) {
      now += ms;
      const step = queued;
      queued = null;
      step?.();
    },
    get pending() { return queued !== null; },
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
  t.after(() => dom.close());
  for (const [reduced, phase, motion, rate] of [[false, "", 1, 60], [false, "waiting", 0.65, 60], [true, "", 0, 30]]) {
    const gl = fakeGl();
    const host = portraitHost(dom.window, gl);
    const loop = frameLoop();
    const statuses = [];
    const portrait = await createPortrait(host, player(), config, {
      loadImage: async () => image(),
      requestFrame: loop.requestFrame, cancelFrame: loop.cancelFrame, clock: loop.clock,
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
    assert.equal(gl.uniforms.get("motion"), motion);
    if (reduced) assert.equal(gl.uniforms.get("blink"), 0);
    portrait.dispose();
    assert.equal(host.querySelector("canvas"), null);
    assert.equal(gl.calls.lost, 1);
    assert.equal(loop.pending, false, "no frame is requested after dispose");
    host.parentElement.remove();
  }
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
    loadImage: async () => image(), requestFrame: loop.requestFrame, cancelFrame: loop.cancelFrame,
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

test("portrait failures: names, texture size, configuration and renderer", async (t) => {
  const dom = installDom();
  t.after(() => dom.close());
  const options = (extra = {}) => ({
    loadImage: async () => image(), requestFrame: () => 1, cancelFrame() {}, clock: () => 0,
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
