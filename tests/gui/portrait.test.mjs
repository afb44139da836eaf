// The animated portrait in the real engine: WebGL draws the embedded stills, the mouth moves
// with played speech and nowhere else, and a lost context is survived.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { mkdtempSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { setTimeout as delay } from "node:timers/promises";
import { startClient } from "./lib/client.mjs";
import { readPng } from "./lib/png.mjs";
import { waitFor } from "./lib/main-page.mjs";

let client;
let dir;
before(async () => {
  client = await startClient();
  dir = mkdtempSync(join(tmpdir(), "yuvo-portrait-"));
  if (process.env.YUVO_KEEP_SNAPSHOTS) console.log(`snapshots in ${dir}`);
});
after(async () => {
  await client?.eval("main", "window.__portrait?.dispose(), null").catch(() => {});
  await client?.stop();
  if (dir && !process.env.YUVO_KEEP_SNAPSHOTS) rmSync(dir, { recursive: true, force: true });
});

// A stage over the page, a player that the test drives, and the portrait on it.
const mount = `(async () => {
  const stage = document.createElement("div");
  stage.id = "portrait-stage-test";
  Object.assign(stage.style, { position: "fixed", left: "0", top: "0", width: "400px", height: "500px",
    zIndex: "99999", background: "#000" });
  const host = document.createElement("div");
  Object.assign(host.style, { width: "400px", height: "500px" });
  stage.append(host);
  document.body.append(stage);
  const player = new EventTarget();
  player.paused = true;
  player.id = "";
  window.__player = player;
  window.__states = [];
  const { createAvatar } = await import("/avatar/avatar-renderer.js");
  window.__portrait = await createAvatar(host, player, { onStatus: (s) => window.__states.push(s) });
  const canvas = host.querySelector("canvas");
  return { states: window.__states, width: canvas.width, height: canvas.height, dpr: devicePixelRatio,
           box: canvas.getBoundingClientRect().toJSON() };
})()`;

// 1,000 Hz of speech, restated every 100 ms so the pose never goes stale.
const speak = `(() => {
  const rate = 24000;
  const samples = new Int16Array(rate * 0.3);
  for (let i = 0; i < samples.length; i++) samples[i] = Math.round(12000 * Math.sin(2 * Math.PI * 1000 * i / rate));
  const bytes = new Uint8Array(samples.buffer);
  let binary = "";
  for (const b of bytes) binary += String.fromCharCode(b);
  const data = btoa(binary);
  const player = window.__player;
  player.paused = false;
  player.id = "0123456789abcdef0123456789abcdef";
  const started = performance.now();
  window.__speaking = setInterval(() => {
    const at = (performance.now() - started) / 1000 % 10;
    player.dispatchEvent(Object.assign(new Event("audiostate"), { detail: { generationId: player.id, state: {
      status: "playing", clock_valid: true, current_time: at, duration: 60, buffering: false,
      speech_pcm: { data, sample_rate: rate, channels: 1, sample_offset: Math.floor(at * rate) } } } }));
  }, 100);
  return true;
})()`;

// The mean colour difference of two snapshots inside a rectangle (window pixels).
function difference(a, b, { x, y, width, height }) {
  let sum = 0;
  let count = 0;
  for (let row = Math.floor(y); row < Math.floor(y + height); row++) {
    for (let column = Math.floor(x); column < Math.floor(x + width); column++) {
      const i = (row * a.width + column) * 4;
      sum += Math.abs(a.rgba[i] - b.rgba[i]) + Math.abs(a.rgba[i + 1] - b.rgba[i + 1]) +
        Math.abs(a.rgba[i + 2] - b.rgba[i + 2]);
      count += 1;
    }
  }
  return sum / Math.max(1, count);
}

function brightness(picture, { x, y, width, height }) {
  let sum = 0;
  let count = 0;
  for (let row = Math.floor(y); row < Math.floor(y + height); row++) {
    for (let column = Math.floor(x); column < Math.floor(x + width); column++) {
      const i = (row * picture.width + column) * 4;
      sum += (picture.rgba[i] + picture.rgba[i + 1] + picture.rgba[i + 2]) / 3;
      count += 1;
    }
  }
  return sum / Math.max(1, count);
}

// Where an image rectangle [x, y, w, h] (fractions of the still) lies on the canvas: the canvas
// shows the band of the still from the framing's top, framing-height high, centred.
function onCanvas(rect, box, framing = [0, 0.006, 1, 0.62]) {
  const imageAspect = 1024 / 1536;
  const scale = (box.width / box.height / imageAspect) * framing[3];
  const left = (u) => box.x + ((u - 0.5) / scale + 0.5) * box.width;
  const top = (v) => box.y + ((v - framing[1]) / framing[3]) * box.height;
  return { x: left(rect[0]), y: top(rect[1]), width: left(rect[0] + rect[2]) - left(rect[0]),
           height: top(rect[1] + rect[3]) - top(rect[1]) };
}

test("the portrait is ready, moves its mouth with speech only there, and survives a lost context", async () => {
  const mounted = await client.eval("main", mount);
  assert.deepEqual(mounted.states, ["ready"]);
  assert.equal(mounted.width, Math.round(400 * Math.min(1.25, mounted.dpr)));
  assert.equal(mounted.height, Math.round(500 * Math.min(1.25, mounted.dpr)));

  // A picture while silent, once the first frames are drawn, then one while speaking.
  const mouth = onCanvas([0.4, 0.357, 0.21, 0.085], mounted.box);
  const forehead = onCanvas([0.4, 0.16, 0.21, 0.085], mounted.box);
  const files = [join(dir, "silent.png"), join(dir, "speaking.png")];
  let silent = null;
  for (let attempt = 0; attempt < 20 && !silent; attempt++) {
    assert.equal((await client.ctl("snapshot", "main", files[0])).code, 0);
    const picture = readPng(files[0]);
    if (brightness(picture, forehead) > 20) silent = picture;
    else await delay(250);
  }
  assert.ok(silent, "the portrait was drawn");
  await client.eval("main", speak);
  await delay(400);
  assert.equal((await client.ctl("snapshot", "main", files[1])).code, 0);
  await client.eval("main", "clearInterval(window.__speaking), true");
  const speaking = readPng(files[1]);
  const mouthChange = difference(silent, speaking, mouth);
  const foreheadChange = difference(silent, speaking, forehead);
  assert.ok(mouthChange > 3 * Math.max(foreheadChange, 0.5),
    `mouth ${mouthChange.toFixed(2)} vs forehead ${foreheadChange.toFixed(2)}`);

  await client.eval("main", `(window.__lose = document.querySelector("#portrait-stage-test canvas")
    .getContext("webgl").getExtension("WEBGL_lose_context"), window.__lose.loseContext(), true)`);
  await waitFor(client, `window.__states.at(-1) === "lost"`, { what: "the lost state" });
  await client.eval("main", "(window.__lose.restoreContext(), true)");
  await waitFor(client, `window.__states.at(-1) === "ready"`, { what: "ready after the restore" });

  await client.eval("main", "(window.__portrait.dispose(), window.__portrait = null, true)");
  assert.equal(await client.eval("main", `document.querySelector("#portrait-stage-test canvas") === null`), true);
});

// The call page's portrait stage, as the call window lays it out.
const stage = `(() => {
  const root = document.createElement("div");
  root.id = "avatar-test-root";
  const add = (tag, id, extra = {}) => {
    const element = document.createElement(tag);
    element.id = id;
    Object.assign(element, extra);
    root.append(element);
    return element;
  };
  const video = add("div", "video-stage");
  for (const [tag, id] of [["div", "avatar-stage"], ["div", "avatar-fallback"], ["span", "avatar-label"],
    ["video", "self-preview"], ["video", "camera-preview"], ["img", "screen-preview"],
    ["div", "video-placeholder"], ["span", "preview-label"]]) video.append(add(tag, id));
  add("div", "voice-stage");
  add("input", "avatar-enabled", { type: "checkbox" });
  const quality = add("select", "avatar-quality");
  for (const value of ["auto", "eco", "high"]) quality.append(new Option(value, value));
  add("p", "avatar-note");
  add("button", "avatar-retry");
  document.body.append(root);
  document.getElementById("avatar-stage").style.cssText = "width: 300px; height: 400px";
})()`;

test("without WebGL the portrait shows its fallback and says why", async () => {
  const plain = await startClient({ env: { YUVO_TEST_WEBGL: "0" } });
  try {
    await plain.eval("main", `(${stage}, true)`);
    await plain.eval("main", `(async () => {
      const player = new EventTarget();
      player.paused = true;
      const { setupCallAvatar } = await import("/avatar/call-avatar.js");
      window.__avatar = setupCallAvatar({ player, mode: "video" });
      return true;
    })()`);
    await waitFor(plain, `document.getElementById("avatar-stage").dataset.state === "error"`,
      { timeoutMs: 2000, what: "the error state" });
    const shown = await plain.eval("main", `({
      canvas: !!document.querySelector("#avatar-stage canvas"),
      fallback: !document.getElementById("avatar-fallback").hidden,
      retry: !document.getElementById("avatar-retry").hidden,
      note: document.getElementById("avatar-note").textContent,
    })`);
    assert.deepEqual(shown, {
      canvas: false, fallback: true, retry: true,
      note: await plain.eval("main", `YuvoLocale.tr("Аватар временно недоступен. Звук и разговор продолжают работать.")`),
    });
  } finally {
    await plain.stop();
  }
});
