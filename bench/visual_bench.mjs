// The call's eyes and portrait in the video call window of the real client (run through
// bench/run.sh, never as a test):
//  - scene sample: one sampling of the scene observer, driven through its injected timers and
//    clock, until it reports "static" — a 1280×720 video's thumbnail and `changed()`, and a
//    screen adapter's 1280×720 JPEG decoded and thumbnailed. The page clock ticks in whole
//    milliseconds here, so samplings are timed in blocks (20 of the video, 5 of the JPEG) and
//    each block's mean is one sample;
//  - grabs: `frames()` with the mock camera (640×480 at 0.78), and with a 1920×1080 video as
//    the shared screen (the web view's capture path: 1280×720 at 0.88);
//  - portrait: frame intervals (from the context's draws) and the CPU of the client's
//    processes over 20 s in "auto" (with the density it settles at) and in "eco", and the CPU
//    before the portrait, in the first second after `dispose()` and in the two seconds after.
//    Two floors beside them: the "auto" canvas cleared and drawn flat at 60 fps, and the same
//    pixel work as "eco" (its canvas in the portrait's place, the same three images as
//    textures, one fetch of each per pixel, paced by the same rule) with a trivial shader.
//    Software GL spreads a frame over every idle core, so a quiet machine shows the same work
//    as more cores than a busy one: "eco" and the textured floor are measured again in a
//    second client whose software GL draws on one thread (LP_NUM_THREADS=1, set for that
//    client only), and the ratio to the floor is what compares across machines.
import "./as-a-user-runs.mjs";
import { cpus, loadavg } from "node:os";
import { readFileSync } from "node:fs";
import { setTimeout as delay } from "node:timers/promises";
import { startClient, descendants } from "../tests/gui/lib/client.mjs";
import { waitFor } from "../tests/gui/lib/main-page.mjs";
import { installCallAvatar, installCallStage, openVideoCall } from "../tests/gui/lib/call-stage.mjs";

const percentile = (sorted, p) => sorted[Math.min(sorted.length - 1, Math.floor(sorted.length * p))];
const summary = (samples) => {
  const s = [...samples].sort((a, b) => a - b);
  return { median: percentile(s, 0.5), p99: percentile(s, 0.99), n: s.length };
};
const ms = (s, digits = 2) => `p50 ${s.median.toFixed(digits)} ms, p99 ${s.p99.toFixed(digits)} ms`;
const SECONDS = Number(process.env.YUVO_BENCH_PORTRAIT_SECONDS ?? 20);
// Processor time per drawn frame: under load the frame rate falls with the cores a client gets,
// so this figure compares across loads where the cores alone do not.
const frameCost = (cpu, fps) => (fps > 0 ? cpu / fps : NaN);
const ratio = (a, b) => (frameCost(a.cpu, a.fps) / frameCost(b.cpu, b.fps)).toFixed(2);
const perFrame = (cpu, fps) => `${fps > 0 ? ((cpu * 1000) / fps).toFixed(0) : "-"} ms of CPU per frame`;

// Processor seconds of the client and every process below it, from /proc.
const TICKS = 100;
function cpuSeconds(root) {
  let ticks = 0;
  for (const pid of [root, ...descendants(root).map((p) => p.pid)]) {
    try {
      const stat = readFileSync(`/proc/${pid}/stat`, "utf8");
      const fields = stat.slice(stat.lastIndexOf(")") + 2).split(" ");
      ticks += Number(fields[11]) + Number(fields[12]);
    } catch { /* it ended meanwhile */ }
  }
  return ticks / TICKS;
}
async function cores(client, seconds) {
  const before = cpuSeconds(client.pid);
  const start = performance.now();
  await delay(seconds * 1000);
  return (cpuSeconds(client.pid) - before) / ((performance.now() - start) / 1000);
}

// A visual session whose observer runs on timers and a clock the bench holds: each sampling
// is started by hand, so nothing but the sampling itself is timed.
const heldSession = (extra, camera = `document.createElement("video")`) => `(async () => {
  const { createVisualSession } = await import("/call/live-visual.js");
  const pending = [];
  let now = 0;
  let waiter = null;
  const bench = window.__bench = { pending, reports: [] };
  const timers = {
    setTimeout: (fn) => { pending.push(fn); return pending.length; },
    clearTimeout: () => {},
  };
  bench.session = createVisualSession({
    camera: ${camera},
    observe: async () => ({ analyzed: true, elapsed_ms: 0 }),
    cancelObservation: async () => {},
    onObservation: (value) => {
      bench.reports.push(value.kind);
      if (value.kind !== "analyzing") waiter?.(value.kind);
    },
    timers, clock: () => now,
    ${extra}
  });
  // One sampling to its outcome: the newest timer is always the observer's (the screen
  // refresh's run only when fired, and the bench never fires them).
  bench.sample = () => new Promise((resolve, reject) => {
    const stalled = setTimeout(() => reject(new Error("a sampling stalled after " + bench.reports.slice(-5).join(", ") +
      "; timers " + pending.length)), 10000);
    waiter = (kind) => { clearTimeout(stalled); resolve(kind); };
    now += 5000;
    pending.at(-1)();
  });
  return true;
})()`;

// Samplings in blocks of 20, each block's mean per sampling; every one must be "static".
const sampleBlocks = (blocks = 40, size = 20) => `(async () => {
  const bench = window.__bench;
  bench.session.activity("listening");
  // The first one sets the baseline.
  for (let i = 0; i < 3; i++) {
    const kind = await bench.sample();
    if (kind === "unavailable") throw new Error("the sampling failed: " + bench.reports.join(", "));
  }
  const out = [];
  for (let b = 0; b < ${blocks}; b++) {
    const start = performance.now();
    for (let i = 0; i < ${size}; i++) {
      const kind = await bench.sample();
      if (kind !== "static") throw new Error("a sampling reported " + kind);
    }
    out.push((performance.now() - start) / ${size});
  }
  bench.session.activity("recording");
  await bench.session.close();
  return out;
})()`;

// The engine's part of a sampling alone, on the same shared video: the video frame drawn into
// a 128×72 canvas and read back, as the thumbnail does, with an await per sample (no timer: a
// nested zero timeout is clamped to 4 ms). Nothing of the page's own work (timers, tiles, the
// gate) is in it.
const engineThumbnailBlocks = (blocks = 40, size = 20) => `(async () => {
  const video = [...document.querySelectorAll("video")].find((v) => v.style.left === "-4000px" && v.readyState >= 2);
  if (!video) throw new Error("no shared video to sample");
  const context = Object.assign(document.createElement("canvas"), { width: 128, height: 72 })
    .getContext("2d", { willReadFrequently: true });
  const once = () => {
    context.clearRect(0, 0, 128, 72);
    context.drawImage(video, 0, 0, 128, 72);
    return context.getImageData(0, 0, 128, 72).data.length;
  };
  for (let i = 0; i < 3; i++) once();
  const out = [];
  for (let b = 0; b < ${blocks}; b++) {
    const start = performance.now();
    for (let i = 0; i < ${size}; i++) {
      once();
      await null;
    }
    out.push((performance.now() - start) / ${size});
  }
  return out;
})()`;

// A still picture as a video of its size through the engine's own stream. The stream takes a
// frame only when the canvas is drawn, so the same picture is drawn again every 100 ms.
const canvasVideo = (width, height) => `(async () => {
  window.__canvasVideo?.stop();
  const canvas = document.createElement("canvas");
  canvas.width = ${width};
  canvas.height = ${height};
  const context = canvas.getContext("2d");
  const draw = () => {
    const gradient = context.createLinearGradient(0, 0, ${width}, ${height});
    gradient.addColorStop(0, "#1d3b6f");
    gradient.addColorStop(1, "#e0a040");
    context.fillStyle = gradient;
    context.fillRect(0, 0, ${width}, ${height});
    context.fillStyle = "#fff";
    context.font = "64px sans-serif";
    context.fillText("YuvoAI", 80, 160);
  };
  const stream = canvas.captureStream(10);
  draw();
  const timer = setInterval(draw, 100);
  window.__canvasVideo = { stream, stop: () => { clearInterval(timer); stream.getTracks().forEach((t) => t.stop()); } };
  return true;
})()`;
// The element the shared video plays in: in the document, out of sight.
const hiddenVideo = `document.body.appendChild(Object.assign(document.createElement("video"), { muted: true,
  style: "position: fixed; left: -4000px; width: 64px; height: 36px" }))`;

async function sceneSamples(client) {
  await client.eval("call", canvasVideo(1280, 720));
  await client.eval("call", heldSession(`screen: ${hiddenVideo},
    mediaDevices: { getDisplayMedia: async () => window.__canvasVideo.stream },`));
  await client.eval("call", `window.__bench.session.enableScreen().then(() => true)`);
  // Interleaved with the samplings, so both see the same machine.
  const videoBlocks = [];
  const floorBlocks = [];
  for (let round = 0; round < 2; round++) {
    if (round > 0) {
      // A sampling block ends its session, which stops the shared stream's tracks: the next
      // round shares a new one.
      await client.eval("call", canvasVideo(1280, 720));
      await client.eval("call", heldSession(`screen: ${hiddenVideo},
        mediaDevices: { getDisplayMedia: async () => window.__canvasVideo.stream },`));
      await client.eval("call", `window.__bench.session.enableScreen().then(() => true)`);
    }
    await waitFor(client, `[...document.querySelectorAll("video")].some((v) => v.style.left === "-4000px" && v.readyState >= 2)`,
      { label: "call", what: "the shared video" });
    floorBlocks.push(...await client.eval("call", engineThumbnailBlocks(20), { timeout: 300_000 }));
    videoBlocks.push(...await client.eval("call", sampleBlocks(20), { timeout: 300_000 }));
  }
  const video = summary(videoBlocks);
  const videoFloor = summary(floorBlocks);

  await client.eval("call", heldSession(`screen: document.createElement("img"), screenAdapter: {
    start: async () => {}, stop: async () => {},
    frame: async () => { const f = window.__stage.screen; f.moving = false; return window.__stage.screenAdapter.frame(); },
  },`));
  await client.eval("call", `window.__bench.session.enableScreen().then(() => true)`);
  // A decode takes tens of milliseconds: blocks of 5 already average over the clock's steps.
  const jpeg = summary(await client.eval("call", sampleBlocks(30, 5), { timeout: 300_000 }));
  return { video, videoFloor, jpeg };
}

// `frames()` timed one by one (each a few milliseconds).
const timeFrames = (runs = 60) => `(async () => {
  const session = window.__bench.session;
  const out = [];
  let size = null;
  for (let i = 0; i < ${runs}; i++) {
    const start = performance.now();
    const list = await session.frames();
    out.push(performance.now() - start);
    size = list.map((f) => f.width + "×" + f.height + " " + f.source);
    await new Promise((resolve) => setTimeout(resolve, 30));
  }
  await session.close();
  return { out, size };
})()`;

async function grabs(client) {
  // The mock camera on the stage's preview, as the call page has it.
  await client.eval("call", heldSession(`screen: document.createElement("img"),`,
    `document.getElementById("camera-preview")`));
  await client.eval("call", `window.__bench.session.enableCamera().then(() => true)`);
  await waitFor(client, `document.getElementById("camera-preview").readyState >= 2`, { label: "call", what: "the camera" });
  const camera = await client.eval("call", timeFrames(), { timeout: 120_000 });

  await client.eval("call", canvasVideo(1920, 1080));
  await client.eval("call", heldSession(`screen: ${hiddenVideo},
    mediaDevices: { getDisplayMedia: async () => window.__canvasVideo.stream },`));
  await client.eval("call", `window.__bench.session.enableScreen().then(() => true)`);
  await waitFor(client, `window.__bench.session.screenEnabled`, { label: "call", what: "the shared video" });
  const screen = await client.eval("call", timeFrames(), { timeout: 120_000 });
  await client.eval("call", "(window.__canvasVideo.stop(), true)");
  return { camera: { ...summary(camera.out), size: camera.size }, screen: { ...summary(screen.out), size: screen.size } };
}

// Draw times of the portrait's canvas, recorded from its context.
const recordDraws = `(() => {
  const gl = document.querySelector("#avatar-stage canvas").getContext("webgl");
  window.__drawTimes = [];
  if (!gl.__counted) {
    const draw = gl.drawArrays.bind(gl);
    gl.drawArrays = (...args) => { window.__drawTimes.push(performance.now()); return draw(...args); };
    gl.__counted = true;
  }
  return true;
})()`;
const intervals = async (client) => {
  const times = await client.eval("call", "window.__drawTimes");
  return { ...summary(times.slice(1).map((t, i) => t - times[i])), fps: times.length / SECONDS };
};
const canvasShape = `(() => {
  const host = document.getElementById("avatar-stage");
  const canvas = host.querySelector("canvas");
  return { canvas: [canvas.width, canvas.height], host: [host.clientWidth, host.clientHeight], dpr: devicePixelRatio };
})()`;

// The pixel work "eco" cannot avoid, without the portrait's shading: a canvas of eco's size in
// the portrait's place, the three images as textures uploaded the same way, each fetched once
// per pixel over the same band of the image, drawn when the same 30 fps rule allows.
const texturedFloor = (width, height) => `(async () => {
  const host = document.getElementById("avatar-stage");
  const names = ["yuvo-portrait-v2.png", "yuvo-expression-v2.png", "yuvo-rounded-v2.png"];
  const images = await Promise.all(names.map(async (name) => {
    const image = new Image();
    image.src = "/avatar/" + name;
    await image.decode();
    return image;
  }));
  const canvas = document.createElement("canvas");
  canvas.width = ${width};
  canvas.height = ${height};
  host.append(canvas);
  const gl = canvas.getContext("webgl", { alpha: true, antialias: false, premultipliedAlpha: false,
    powerPreference: "low-power", preserveDrawingBuffer: false });
  const compile = (type, source) => { const s = gl.createShader(type); gl.shaderSource(s, source); gl.compileShader(s); return s; };
  const program = gl.createProgram();
  const aspect = (${width} / ${height}) / (images[0].naturalWidth / images[0].naturalHeight);
  gl.attachShader(program, compile(gl.VERTEX_SHADER, \`attribute vec2 p; varying vec2 t;
    void main() {
      t = vec2((p.x * 0.5) * \${aspect.toFixed(6)} * 0.62 + 0.5, 1.0 - ((0.5 - p.y * 0.5) * 0.62 + 0.006));
      gl_Position = vec4(p, 0.0, 1.0);
    }\`));
  gl.attachShader(program, compile(gl.FRAGMENT_SHADER, \`precision mediump float; varying vec2 t;
    uniform sampler2D a; uniform sampler2D b; uniform sampler2D c;
    void main() { gl_FragColor = (texture2D(a, t) + texture2D(b, t) + texture2D(c, t)) / 3.0; }\`));
  gl.bindAttribLocation(program, 0, "p");
  gl.linkProgram(program);
  if (!gl.getProgramParameter(program, gl.LINK_STATUS)) throw new Error(gl.getProgramInfoLog(program));
  gl.useProgram(program);
  gl.bindBuffer(gl.ARRAY_BUFFER, gl.createBuffer());
  gl.bufferData(gl.ARRAY_BUFFER, new Float32Array([-1, -1, 1, -1, -1, 1, -1, 1, 1, -1, 1, 1]), gl.STATIC_DRAW);
  gl.enableVertexAttribArray(0);
  gl.vertexAttribPointer(0, 2, gl.FLOAT, false, 0, 0);
  gl.pixelStorei(gl.UNPACK_FLIP_Y_WEBGL, true);
  images.forEach((image, unit) => {
    gl.activeTexture(gl.TEXTURE0 + unit);
    gl.bindTexture(gl.TEXTURE_2D, gl.createTexture());
    gl.texParameteri(gl.TEXTURE_2D, gl.TEXTURE_WRAP_S, gl.CLAMP_TO_EDGE);
    gl.texParameteri(gl.TEXTURE_2D, gl.TEXTURE_WRAP_T, gl.CLAMP_TO_EDGE);
    gl.texParameteri(gl.TEXTURE_2D, gl.TEXTURE_MIN_FILTER, gl.LINEAR);
    gl.texParameteri(gl.TEXTURE_2D, gl.TEXTURE_MAG_FILTER, gl.LINEAR);
    gl.texImage2D(gl.TEXTURE_2D, 0, gl.RGBA, gl.RGBA, gl.UNSIGNED_BYTE, image);
    gl.uniform1i(gl.getUniformLocation(program, "abc"[unit]), unit);
  });
  gl.clearColor(0, 0, 0, 0);
  const floor = window.__floor = { canvas, running: true, frames: 0 };
  let last = null;
  const frame = () => {
    if (!floor.running) return;
    requestAnimationFrame(frame);
    const now = performance.now();
    if (last !== null && now - last < 1000 / 30 - 1) return;
    last = now;
    floor.frames += 1;
    gl.viewport(0, 0, canvas.width, canvas.height);
    gl.clear(gl.COLOR_BUFFER_BIT);
    gl.drawArrays(gl.TRIANGLES, 0, 6);
  };
  requestAnimationFrame(frame);
  return true;
})()`;
const stopFloor = `(() => { window.__floor.running = false; window.__floor.canvas.remove(); return window.__floor.frames; })()`;

async function showPortrait(client) {
  await installCallAvatar(client);
  await waitFor(client, `document.getElementById("avatar-stage").dataset.state === "ready"`,
    { label: "call", timeoutMs: 20_000, what: "the portrait" });
  await client.eval("call", recordDraws);
}

async function ecoPortrait(client) {
  await client.eval("call", `(() => {
    const quality = document.getElementById("avatar-quality");
    quality.value = "eco";
    quality.dispatchEvent(new Event("change"));
    window.__drawTimes = [];
    return true;
  })()`);
  const cpu = await cores(client, SECONDS);
  return { ...(await intervals(client)), cpu, shape: await client.eval("call", canvasShape) };
}

// "eco" while the fixture player speaks: the mouth blends in on most frames.
async function ecoSpeaking(client) {
  await client.eval("call", `(window.__stage.speak(220), window.__drawTimes = [], true)`);
  const seconds = Math.min(10, SECONDS);
  const cpu = await cores(client, seconds);
  const times = await client.eval("call", "(window.__stage.quiet(), window.__drawTimes)");
  return { cpu, fps: times.length / seconds };
}

async function measureTexturedFloor(client, eco) {
  const [width, height] = eco.shape.canvas;
  await client.eval("call", texturedFloor(width, height), { timeout: 60_000 });
  const seconds = Math.min(10, SECONDS);
  const cpu = await cores(client, seconds);
  const frames = await client.eval("call", stopFloor);
  return { cpu, fps: frames / seconds, size: [width, height] };
}

async function portrait(client) {
  const idle = await cores(client, 3);
  await showPortrait(client);
  const autoCpu = await cores(client, SECONDS);
  const auto = { ...(await intervals(client)), cpu: autoCpu, shape: await client.eval("call", canvasShape) };
  const eco = await ecoPortrait(client);
  const speaking = await ecoSpeaking(client);
  const [width, height] = auto.shape.canvas;

  await client.eval("call", "(window.__avatar.dispose(), true)");
  const firstSecond = await cores(client, 1);
  const afterDispose = await cores(client, 2);

  const textured = await measureTexturedFloor(client, eco);

  // The floor: a canvas as large as the portrait's in "auto", cleared and drawn flat at 60 fps.
  await client.eval("call", `(() => {
    const canvas = document.createElement("canvas");
    canvas.width = ${width};
    canvas.height = ${height};
    Object.assign(canvas.style, { position: "fixed", left: "0", top: "0", zIndex: "10000" });
    document.body.append(canvas);
    const gl = canvas.getContext("webgl", { alpha: true, antialias: false, premultipliedAlpha: false,
      powerPreference: "low-power", preserveDrawingBuffer: false });
    const compile = (type, source) => { const s = gl.createShader(type); gl.shaderSource(s, source); gl.compileShader(s); return s; };
    const program = gl.createProgram();
    gl.attachShader(program, compile(gl.VERTEX_SHADER, "attribute vec2 p; void main() { gl_Position = vec4(p, 0.0, 1.0); }"));
    gl.attachShader(program, compile(gl.FRAGMENT_SHADER, "precision mediump float; void main() { gl_FragColor = vec4(0.2, 0.3, 0.4, 1.0); }"));
    gl.linkProgram(program);
    gl.useProgram(program);
    gl.bindBuffer(gl.ARRAY_BUFFER, gl.createBuffer());
    gl.bufferData(gl.ARRAY_BUFFER, new Float32Array([-1, -1, 1, -1, -1, 1, -1, 1, 1, -1, 1, 1]), gl.STATIC_DRAW);
    gl.enableVertexAttribArray(0);
    gl.vertexAttribPointer(0, 2, gl.FLOAT, false, 0, 0);
    window.__floor = { canvas, running: true };
    const frame = () => {
      if (!window.__floor.running) return;
      gl.clearColor(0, 0, 0, 0);
      gl.clear(gl.COLOR_BUFFER_BIT);
      gl.drawArrays(gl.TRIANGLES, 0, 6);
      requestAnimationFrame(frame);
    };
    requestAnimationFrame(frame);
    return true;
  })()`);
  const floor = await cores(client, Math.min(10, SECONDS));
  await client.eval("call", `(window.__floor.running = false, window.__floor.canvas.remove(), true)`);
  return { idle, auto, eco, firstSecond, afterDispose, floor, floorSize: [width, height], textured, speaking };
}


// "eco" and its textured floor again, in a client whose software GL draws on one thread.
async function singleThreaded() {
  const single = await startClient({ env: { LP_NUM_THREADS: "1" } });
  try {
    await openVideoCall(single);
    await installCallStage(single);
    await showPortrait(single);
    await delay(2000);
    const eco = await ecoPortrait(single);
    const speaking = await ecoSpeaking(single);
    await single.eval("call", "(window.__avatar.dispose(), true)");
    await delay(1000);
    const textured = await measureTexturedFloor(single, eco);
    return { eco, speaking, textured };
  } finally {
    await single.stop();
  }
}

const client = await startClient();
const began = Date.now();
const step = (what) => process.stderr.write(`${what} at ${((Date.now() - began) / 1000).toFixed(0)} s\n`);
try {
  await openVideoCall(client);
  await installCallStage(client);
  step("the stage");
  const scene = await sceneSamples(client);
  step("scene samples");
  const grab = await grabs(client);
  step("grabs");
  const drawn = await portrait(client);
  step("portrait");
  const load = `load average ${loadavg()[0].toFixed(0)} on ${cpus().length} CPUs`;
  console.log(`visual (${load}):`);
  console.log(`  scene sample, 1280×720 video (thumbnail + changed): ${ms(scene.video)} ` +
              `(blocks of 20; target p99 <= 2 ms)`);
  console.log(`    floor, the engine alone on the same video (draw into 128×72 and read back): ` +
              `${ms(scene.videoFloor)}; ratio of the p99s ${(scene.video.p99 / scene.videoFloor.p99).toFixed(2)}`);
  console.log(`  scene sample, adapter's 1280×720 JPEG (decode + thumbnail + changed): ${ms(scene.jpeg)} ` +
              `(blocks of 5; target p99 <= 35 ms)`);
  console.log(`  grab, mock camera -> ${grab.camera.size.join(", ")} at 0.78: ${ms(grab.camera, 1)} (target <= 10 ms)`);
  console.log(`  grab, 1920×1080 video as the shared screen -> ${grab.screen.size.join(", ")} at 0.88: ` +
              `${ms(grab.screen, 1)} (target <= 25 ms)`);
  const frames = (f) => `frame interval ${ms(f, 1)} (${f.fps.toFixed(1)} fps), canvas ${f.shape.canvas.join("×")} ` +
    `on ${f.shape.host.join("×")} (density ${(f.shape.canvas[0] / f.shape.host[0]).toFixed(2)}, at most the device pixel ` +
    `ratio ${f.shape.dpr}), ${f.cpu.toFixed(2)} cores, ${perFrame(f.cpu, f.fps)}`;
  console.log(`  portrait "auto" over ${SECONDS} s: ${frames(drawn.auto)}`);
  console.log(`  portrait "eco" over ${SECONDS} s: ${frames(drawn.eco)} (target <= 1 core under software GL)`);
  console.log(`  software-GL floor: a ${drawn.floorSize.join("×")} canvas cleared and drawn flat at up to 60 fps ` +
              `${drawn.floor.toFixed(2)} cores`);
  const texturedLine = (f, eco) => `a ${f.size.join("×")} canvas in the portrait's place fetching the three ` +
    `images once per pixel, paced as "eco" (${f.fps.toFixed(1)} fps): ${f.cpu.toFixed(2)} cores, ` +
    `${perFrame(f.cpu, f.fps)}; "eco" at ${ratio(eco, f)}× its floor per frame`;
  console.log(`  portrait "eco" while speaking over ${Math.min(10, SECONDS)} s: ${drawn.speaking.fps.toFixed(1)} fps, ` +
              `${drawn.speaking.cpu.toFixed(2)} cores, ${perFrame(drawn.speaking.cpu, drawn.speaking.fps)}`);
  console.log(`  floor of "eco"'s pixel work: ${texturedLine(drawn.textured, drawn.eco)}; speaking at ` +
              `${ratio(drawn.speaking, drawn.textured)}×`);
  console.log(`  client before the portrait ${drawn.idle.toFixed(2)} cores; after dispose(): first second ` +
              `${drawn.firstSecond.toFixed(2)} cores, the two seconds after ${drawn.afterDispose.toFixed(2)} cores ` +
              `(target: idle again within 1 s)`);
} finally {
  await client.stop();
}
step("the one-thread client");
const loadBefore = loadavg()[0];
const single = await singleThreaded();
console.log(`  software GL on one thread (LP_NUM_THREADS=1 in this client only): portrait "eco" ` +
            `${(single.eco.fps).toFixed(1)} fps, canvas ${single.eco.shape.canvas.join("×")}, ` +
            `${single.eco.cpu.toFixed(2)} cores (${perFrame(single.eco.cpu, single.eco.fps)}); its floor ` +
            `${single.textured.fps.toFixed(1)} fps, ${single.textured.cpu.toFixed(2)} cores ` +
            `(${perFrame(single.textured.cpu, single.textured.fps)}); "eco" at ${ratio(single.eco, single.textured)}× its floor per frame; speaking ` +
            `${single.speaking.fps.toFixed(1)} fps, ${single.speaking.cpu.toFixed(2)} cores ` +
            `(${ratio(single.speaking, single.textured)}×); load average ${loadBefore.toFixed(0)} before, ` +
            `${loadavg()[0].toFixed(0)} after`);
