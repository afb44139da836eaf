// The animated portrait in the video call window of the real engine: WebGL draws the embedded
// stills, the mouth moves with played speech and nowhere else, a lost context is survived, a
// disposed portrait asks for no frame, and without WebGL the stage says why in either language.
import { test, after } from "node:test";
import assert from "node:assert/strict";
import { mkdtempSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { setTimeout as delay } from "node:timers/promises";
import { startClient } from "./lib/client.mjs";
import { readPng } from "./lib/png.mjs";
import { useLanguage, waitFor } from "./lib/main-page.mjs";
import { installCallAvatar, installCallStage, installVisualSession, openVideoCall } from "./lib/call-stage.mjs";

// YUVO_KEEP_SNAPSHOTS keeps the pictures (the portrait with the camera and the error state,
// in both languages) for a person to look at.
const dir = mkdtempSync(join(tmpdir(), "yuvo-portrait-"));
if (process.env.YUVO_KEEP_SNAPSHOTS) console.log(`snapshots in ${dir}`);
after(() => {
  if (!process.env.YUVO_KEEP_SNAPSHOTS) rmSync(dir, { recursive: true, force: true });
});

const snapshot = async (client, name) => {
  const file = join(dir, `${name}.png`);
  const r = await client.ctl("snapshot", "call", file);
  assert.equal(r.code, 0, r.stderr);
  return readPng(file);
};

// A client with the call window open in video mode and the fixture stage in it, in `language`.
async function videoCall(env = {}, language = "ru") {
  const client = await startClient({ env });
  try {
    await useLanguage(client, language);
    await openVideoCall(client);
    await installCallStage(client);
  } catch (error) {
    await client.stop();
    throw error;
  }
  return client;
}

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

test("the portrait is ready, moves its mouth with speech only there, survives a lost context and goes", async (t) => {
  const client = await videoCall();
  const call = (script) => client.eval("call", script);
  const waitCall = (expression, options) => waitFor(client, expression, { label: "call", ...options });
  try {
    await installVisualSession(client);
    await call("window.__visual.enableCamera().then(() => true)");
    await installCallAvatar(client);
    await waitCall(`document.getElementById("avatar-stage").dataset.state === "ready"`,
      { timeoutMs: 5000, what: "the portrait ready" });
    const shown = await call(`(() => {
      const host = document.getElementById("avatar-stage");
      const canvas = host.querySelector("canvas");
      return { fallback: document.getElementById("avatar-fallback").hidden, canvases: host.querySelectorAll("canvas").length,
               canvas: [canvas.width, canvas.height], host: [host.clientWidth, host.clientHeight], dpr: devicePixelRatio,
               box: canvas.getBoundingClientRect().toJSON(), visualization: window.__stage.player.visualizationEnabled };
    })()`);
    assert.equal(shown.fallback, true);
    assert.equal(shown.canvases, 1);
    assert.equal(shown.visualization, true);
    t.diagnostic(`canvas ${shown.canvas.join("×")} on a ${shown.host.join("×")} host, device pixel ratio ${shown.dpr}`);
    // "auto" starts at 1.25 pixels per CSS pixel, never above the screen's own ratio.
    const density = Math.min(1.25, shown.dpr);
    assert.deepEqual(shown.canvas, shown.host.map((side) => Math.round(side * density)));

    // A picture while silent, once the first frames are drawn, then one while speaking.
    const mouth = onCanvas([0.4, 0.357, 0.21, 0.085], shown.box);
    const forehead = onCanvas([0.4, 0.16, 0.21, 0.085], shown.box);
    let silent = null;
    for (let attempt = 0; attempt < 20 && !silent; attempt++) {
      const picture = await snapshot(client, "silent");
      if (brightness(picture, forehead) > 20) silent = picture;
      else await delay(250);
    }
    assert.ok(silent, "the portrait was drawn");
    await waitCall(`document.getElementById("camera-preview").readyState >= 2`, { what: "the camera preview" });
    await snapshot(client, "portrait-camera-ru");
    // The mouth follows the pose within a few frames, but a loaded machine draws few of them:
    // pictures are taken until one shows the mouth open, for at most 4 s of speech. The head's
    // own motion moves the forehead as much as the mouth, so a portrait that moves all over
    // never passes, however long it is watched.
    await call("(window.__stage.speak(1000), true)");
    const mouthMoves = ({ mouth, forehead }) => mouth >= 3 * Math.max(forehead, 0.5);
    const changes = [];
    for (const end = Date.now() + 4000; ;) {
      await delay(200);
      const speaking = await snapshot(client, "speaking");
      changes.push({ mouth: difference(silent, speaking, mouth), forehead: difference(silent, speaking, forehead) });
      if (mouthMoves(changes.at(-1)) || Date.now() > end) break;
    }
    await call("(window.__stage.quiet(), true)");
    const seen = changes.map((c) => `mouth ${c.mouth.toFixed(2)} vs forehead ${c.forehead.toFixed(2)}`).join("; ");
    t.diagnostic(`mean differences while speaking: ${seen}`);
    assert.ok(mouthMoves(changes.at(-1)), seen);

    await useLanguage(client, "en");
    await waitCall(`document.getElementById("avatar-note").textContent ===
      "The avatar's appearance and motion are processed on your device."`, { what: "the note in English" });
    await snapshot(client, "portrait-camera-en");

    // Draws counted on the context itself, requests for animation frames on the page's scheduler:
    // the portrait draws on its own timer and asks for none.
    await call(`(() => {
      const gl = document.querySelector("#avatar-stage canvas").getContext("webgl");
      window.__draws = 0;
      const draw = gl.drawArrays.bind(gl);
      gl.drawArrays = (...args) => { window.__draws += 1; return draw(...args); };
      window.__frameRequests = 0;
      const request = window.requestAnimationFrame.bind(window);
      window.requestAnimationFrame = (step) => { window.__frameRequests += 1; return request(step); };
      window.__lose = gl.getExtension("WEBGL_lose_context");
      window.__lose.loseContext();
      return true;
    })()`);
    await waitCall(`document.getElementById("avatar-stage").dataset.state === "lost"`, { what: "the lost state" });
    const atLoss = await call("window.__draws");
    await delay(600);
    assert.equal(await call("window.__draws"), atLoss, "no frame drawn while lost");
    assert.equal(await call(`document.getElementById("avatar-retry").hidden`), false);
    await call("(window.__lose.restoreContext(), true)");
    await waitCall(`document.getElementById("avatar-stage").dataset.state === "ready"`, { what: "ready after the restore" });
    await waitCall(`window.__draws > ${atLoss} + 5`, { what: "drawing again" });
    assert.equal(await call("window.__frameRequests"), 0, "the portrait asked for animation frames");

    await call(`(window.__avatar.dispose(), window.__frameRequests = 0, window.__disposedDraws = window.__draws, true)`);
    await delay(600);
    assert.deepEqual(await call(`({ canvas: document.querySelector("#avatar-stage canvas"), requests: window.__frameRequests,
      draws: window.__draws - window.__disposedDraws, visualization: window.__stage.player.visualizationEnabled })`),
      { canvas: null, requests: 0, draws: 0, visualization: false });
  } finally {
    await client.eval("call", "(window.__avatar?.dispose(), window.__visual?.close(), true)").catch(() => {});
    await client.stop();
  }
});

test("without WebGL the stage shows its fallback and says why, in Russian and English", async () => {
  const client = await videoCall({ YUVO_TEST_WEBGL: "0" });
  const waitCall = (expression, options) => waitFor(client, expression, { label: "call", ...options });
  const shown = () => client.eval("call", `({
    state: document.getElementById("avatar-stage").dataset.state,
    canvas: !!document.querySelector("#avatar-stage canvas"),
    fallback: !document.getElementById("avatar-fallback").hidden,
    retry: !document.getElementById("avatar-retry").hidden,
    note: document.getElementById("avatar-note").textContent,
  })`);
  try {
    await installVisualSession(client);
    await client.eval("call", "window.__visual.enableCamera().then(() => true)");
    await installCallAvatar(client);
    await waitCall(`document.getElementById("avatar-stage").dataset.state === "error"`,
      { timeoutMs: 2000, what: "the error state" });
    assert.deepEqual(await shown(), { state: "error", canvas: false, fallback: true, retry: true,
      note: "Аватар временно недоступен. Звук и разговор продолжают работать." });
    await snapshot(client, "error-ru");

    await useLanguage(client, "en");
    const english = "The avatar is temporarily unavailable. Audio and conversation are still available.";
    await waitCall(`document.getElementById("avatar-note").textContent === ${JSON.stringify(english)}`,
      { what: "the note in English" });
    assert.deepEqual(await shown(), { state: "error", canvas: false, fallback: true, retry: true, note: english });
    await snapshot(client, "error-en");

    // A retry without WebGL fails the same way, and says so again.
    await client.eval("call", `(document.getElementById("avatar-retry").click(), true)`);
    await waitCall(`document.getElementById("avatar-stage").dataset.state === "error"`, { what: "the error again" });
    assert.equal((await shown()).canvas, false);
  } finally {
    await client.eval("call", "(window.__avatar?.dispose(), window.__visual?.close(), true)").catch(() => {});
    await client.stop();
  }
});
