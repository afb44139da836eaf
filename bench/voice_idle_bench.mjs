// What a call costs while it listens (run through bench/run.sh, never as a test): the call
// page's own conversation on a private sound server's silent microphone.
//  - model time per frame: the detector's model run timed in the call window (its runtime's
//    session `run` wrapped from outside for the count, then given back), the mean of 1,000
//    frames after the wrapping's first 100;
//  - a call listening to silence for 60 s: processor time of every client process (the UI
//    process and the engine's processes; the stand-in apart) in % of one core, and the PSS of
//    the call's web process, with a bare page's web process beside it as the floor; the call's
//    web process alone is set beside the detector page's (below) as its floor;
//  - the floors of that figure, once the call has ended, each in a window of the call's size
//    for the same seconds: the client at rest, the call's level bars alone with the call's own
//    styles (/test/wave.html), and the microphone through the detector's worklet with its model
//    alone (/test/detector.html); each printed beside the call's matching part and its ratio;
//  - the first start of the detector alone: in the same page, a fresh runtime (its scripts
//    inserted anew, as after a runtime fault), its model, its worklet and microphone, to its
//    first processed frame. The page's own start to "listening" (which adds the call settings,
//    the ticket and the stream) is printed beside it, and so is the same fresh start measured
//    in the detector's floor page once its own detector listens, the machine's floor for it.
import "./as-a-user-runs.mjs";
import { cpus, loadavg } from "node:os";
import { setTimeout as delay } from "node:timers/promises";
import { descendants } from "../tests/gui/lib/client.mjs";
import { scriptStandIn, startSignedIn } from "../tests/gui/lib/main-page.mjs";
import { startPulse } from "../tests/gui/lib/pulse.mjs";
import { CALL_WINDOW, openFloor } from "./call-floors.mjs";
import { rollup } from "./process-memory.mjs";
import { cpuSeconds } from "./process-time.mjs";

const WARM_FRAMES = 100;
const FRAMES = 1000;
const IDLE_SECONDS = Number(process.env.YUVO_BENCH_IDLE_SECONDS ?? 60);
const SETTLE_MS = 3000;

const load = () => `load ${loadavg().map((l) => l.toFixed(1)).join(" ")} on ${cpus().length} CPUs`;
const webProcesses = (client) => descendants(client.pid).filter((p) => /^WebKitWebProces/.test(p.comm));

async function until(check, what, timeoutMs) {
  for (const end = Date.now() + timeoutMs; ;) {
    const value = await check();
    if (value) return value;
    if (Date.now() > end) throw new Error(`timed out waiting for ${what}`);
    await delay(100);
  }
}

// Wraps the session `run` of the detector's runtime (every model run of the page's detector
// goes through it) and counts how long each takes; `window.__modelRuns.restore()` gives it
// back. The detector library carries its own copy of the runtime, handed out only to the
// `ortConfig` of a detector being made: a second detector of the page's library, made and
// destroyed without starting, is how the bench reaches it.
const TIME_MODEL = `(async () => {
  // The detector library the page has loaded keeps its runtime to itself; a probe detector made
  // from it hands that runtime to its \`ortConfig\`. Not the page's loader: its modules are served
  // as one file, and importing live-voice.js here loads a second copy that would load the
  // library again, with a runtime of its own.
  const MicVAD = globalThis.vad?.MicVAD;
  if (!MicVAD) throw new Error("the detector library is not loaded");
  const { detectorOptions, ortConfig } = await import("/call/live-voice.js");
  const base = new URL("/call/", location.href).href;
  let runtime = null;
  const never = () => Promise.reject(new Error("not started"));
  const probe = await MicVAD.new({ ...detectorOptions({ base, getStream: never, resumeStream: never }),
    ortConfig: (ort) => { ortConfig(ort); runtime = ort; } });
  // Never started, it has no audio to tear down: its model is all it holds.
  await probe.destroy().catch(() => probe.model?.release?.());
  const proto = runtime.InferenceSession.prototype;
  const run = proto.run;
  const times = [];
  proto.run = async function (...args) {
    const started = performance.now();
    try {
      return await run.apply(this, args);
    } finally {
      times.push(performance.now() - started);
    }
  };
  window.__modelRuns = { times, restore: () => { proto.run = run; } };
  return true;
})()`;

// A fresh runtime's detector, as the page's conversation creates it, timed to its first frame.
// Run in the call page and in the detector's floor page alike, hence the absolute address.
const FRESH_START = `(async () => {
  const { createDetectorLoader, detectorOptions } = await import("/call/live-voice.js");
  const started = performance.now();
  const { MicVAD, base } = await createDetectorLoader().load();
  const scripts = performance.now();
  const audioContext = new AudioContext();
  await audioContext.resume();
  const stream = () => navigator.mediaDevices.getUserMedia({ audio: { channelCount: 1,
    echoCancellation: true, noiseSuppression: true, autoGainControl: true } });
  let first;
  const framed = new Promise((resolve) => { first = resolve; });
  const vad = await MicVAD.new(detectorOptions({ base, audioContext, getStream: stream, resumeStream: stream,
    callbacks: { onFrameProcessed: () => first(performance.now()) } }));
  const model = performance.now();
  await vad.start();
  // As the conversation does, so that the engine keeps pulling the worklet.
  const keepAlive = audioContext.createGain();
  keepAlive.gain.value = 0;
  vad._vadNode.connect(keepAlive);
  keepAlive.connect(audioContext.destination);
  const running = performance.now();
  const frame = await framed;
  await vad.destroy();
  await audioContext.close().catch(() => {});
  return { scripts: scripts - started, model: model - scripts, start: running - model,
    firstFrame: frame - running, total: frame - started };
})()`;

const pulse = await startPulse();
const { client, profile } = await startSignedIn({ env: { ...pulse.env, YUVO_TEST_MOCK_CAPTURE: "0" } });
try {
  scriptStandIn(profile, { duplex_scripts: [{ chat_id: "chat-voice" }] });
  const earlier = new Set(webProcesses(client).map((p) => p.pid));
  await client.eval("main", `DesktopBridge.core.invoke("desktop_open_call", {chatId: "chat-voice", mode: "voice"})`);
  await client.waitLoad("call");
  const phase = () => client.eval("call", "document.body.dataset.phase").catch(() => "");
  await until(async () => (await phase()) === "listening", "the call listening", 60_000);
  const pageStart = await client.eval("call", `(() => {
    const script = performance.getEntriesByType("resource").find((e) => e.name.includes("/call/ort.wasm.min.js"));
    return { listening: performance.now(), script: script?.startTime ?? null };
  })()`);
  const callProcesses = webProcesses(client).filter((p) => !earlier.has(p.pid));
  console.log(`a listening call (the call page's own conversation, a silent microphone):`);
  // Before the model-time probe below: its second detector grows the runtime's memory, which
  // never shrinks, so a later reading holds the bench's own detector too.
  await delay(SETTLE_MS);
  const listeningPss = callProcesses.length === 1 ? rollup(callProcesses[0].pid).pss / 1024 : null;

  // Model time per frame.
  await client.eval("call", TIME_MODEL);
  const runs = await until(async () => {
    const times = await client.eval("call", "window.__modelRuns.times");
    return times.length >= WARM_FRAMES + FRAMES && times;
  }, "the detector's frames", 120_000);
  await client.eval("call", "(window.__modelRuns.restore(), true)");
  const timed = runs.slice(WARM_FRAMES, WARM_FRAMES + FRAMES).sort((a, b) => a - b);
  const mean = timed.reduce((n, t) => n + t, 0) / timed.length;
  console.log(`  model time per frame (${FRAMES} after ${WARM_FRAMES}): mean ${mean.toFixed(3)} ms,`
    + ` p50 ${timed[FRAMES / 2].toFixed(3)} ms, p99 ${timed[Math.floor(FRAMES * 0.99)].toFixed(3)} ms`
    + ` (target mean <= 2; ${load()})`);
  console.log(`    at 31.25 frames a second that is ${(mean * 31.25 / 10).toFixed(2)} % of one core`);

  // Listening to silence.
  const standIn = client.descriptor()?.pid;
  const own = [{ pid: client.pid, comm: "yuvoai-desktop" }, ...descendants(client.pid)].filter((p) => p.pid !== standIn);
  const idle = async (seconds, processes = own, page = callProcesses) => {
    const before = cpuSeconds(processes);
    const t0 = performance.now();
    await delay(seconds * 1000);
    const after = cpuSeconds(processes);
    const wall = (performance.now() - t0) / 1000;
    const share = (pid) => ((after.get(pid) ?? 0) - (before.get(pid) ?? 0)) / wall * 100;
    const sum = (list) => list.reduce((n, p) => n + share(p.pid), 0);
    return { total: sum(processes), call: sum(page), ui: share(client.pid), share };
  };
  const listening = await idle(IDLE_SECONDS);
  const parts = own.map((p) => `${p.comm} ${p.pid}${callProcesses.some((c) => c.pid === p.pid) ? " (call)" : ""}`
    + ` ${listening.share(p.pid).toFixed(2)} %`);
  console.log(`  ${IDLE_SECONDS} s of silence: client CPU ${listening.total.toFixed(2)} % of one core (target <= 3; ${load()})`);
  const listeningLoad = load();
  console.log(`    ${parts.join(", ")}`);
  // Where it goes: the same with the level bars out of the layout (their animation stops), and
  // with the conversation paused (no microphone, model or meter; the window and its timers).
  await client.eval("call", `(document.getElementById("wave").style.display = "none", true)`);
  const noBars = await idle(IDLE_SECONDS / 3);
  // And without the 31 writes a second of the level to the body's style as well.
  await client.eval("call", `(() => {
    const proto = CSSStyleDeclaration.prototype;
    const set = proto.setProperty;
    proto.setProperty = function (name, ...rest) { return name === "--level" ? undefined : set.call(this, name, ...rest); };
    window.__levelWrites = () => { proto.setProperty = set; };
    return true;
  })()`);
  const noLevel = await idle(IDLE_SECONDS / 3);
  await client.eval("call", `(window.__levelWrites(), true)`);
  await client.eval("call", `(document.getElementById("wave").style.display = "", true)`);
  await client.eval("call", `(document.getElementById("mic-toggle").click(), true)`);
  await until(async () => (await phase()) === "paused", "the conversation paused", 10_000);
  const paused = await idle(IDLE_SECONDS / 3);
  await client.eval("call", `(document.getElementById("mic-toggle").click(), true)`);
  await until(async () => (await phase()) === "listening", "the conversation listening again", 10_000);
  console.log(`    without the level bars: ${noBars.total.toFixed(2)} %; without the bars and the level's writes:`
    + ` ${noLevel.total.toFixed(2)} %; paused (no microphone, model or meter):`
    + ` ${paused.total.toFixed(2)} % (the call's web process ${noBars.call.toFixed(2)}, ${noLevel.call.toFixed(2)},`
    + ` ${paused.call.toFixed(2)} %; ${IDLE_SECONDS / 3} s each; ${load()})`);
  if (callProcesses.length !== 1) {
    console.log(`  the call's web process: ${callProcesses.length} new web processes, PSS not attributed`);
  } else {
    const pss = rollup(callProcesses[0].pid).pss / 1024;
    const bare = [...webProcesses(client).map((p) => p.pid)];
    const opened = await client.ctl("open-window", "bare", "about:blank", "x-none", "null");
    if (opened.code !== 0) throw new Error(opened.stderr);
    // A blank page has no bridge to say it loaded: its process is waited for, then let settle.
    const fresh = await until(() => {
      const made = webProcesses(client).filter((p) => !bare.includes(p.pid));
      return made.length && made;
    }, "the bare page's web process", 15_000).catch(() => []);
    await delay(3000);
    const floor = fresh.length === 1 ? `${(rollup(fresh[0].pid).pss / 1024).toFixed(0)} MB` : "not attributed";
    await client.ctl("close", "bare");
    console.log(`  PSS of the call's web process: ${listeningPss.toFixed(0)} MB once listening (target <= 250),`
      + ` ${pss.toFixed(0)} MB after the bench's own probe and idle; a bare page's web process: ${floor} (${load()})`);
  }

  // The detector's first start.
  const fresh = await client.eval("call", FRESH_START);
  const startParts = (f) => `scripts ${f.scripts.toFixed(0)}, model ${f.model.toFixed(0)}, microphone and worklet`
    + ` ${f.start.toFixed(0)}, first frame ${f.firstFrame.toFixed(0)}`;
  console.log(`  detector start, a fresh runtime: ${fresh.total.toFixed(0)} ms to its first frame (target <= 3000;`
    + ` ${startParts(fresh)}; ${load()}); the floor page's below`);
  const requested = pageStart.script === null ? "" : `its detector's runtime requested at ${pageStart.script.toFixed(0)} ms, `;
  console.log(`    the page's own start: ${requested}"listening" (with the settings, ticket and stream) read at`
    + ` ${pageStart.listening.toFixed(0)} ms`);
  // The floors: the same seconds' work alone, each in a window of the call's size, the call
  // ended. The client at rest (its main window) is in every figure, so it is printed too.
  // The window may be gone before the click's answer comes back.
  await client.eval("call", `(document.getElementById("end-call").click(), true)`).catch(() => {});
  await until(async () => !JSON.parse((await client.ctl("windows")).stdout).some((w) => w.label === "call"),
    "the call window gone", 15_000);
  await delay(SETTLE_MS);
  const processes = () => [{ pid: client.pid, comm: "yuvoai-desktop" }, ...descendants(client.pid)]
    .filter((p) => p.pid !== standIn);
  const rest = await idle(IDLE_SECONDS / 3, processes(), []);
  const floor = async (label, name, warm = async () => {}) => {
    const earlierPages = new Set(webProcesses(client).map((p) => p.pid));
    await openFloor(client, label, name);
    await warm();
    await delay(SETTLE_MS);
    const page = webProcesses(client).filter((p) => !earlierPages.has(p.pid));
    return { ...(await idle(IDLE_SECONDS, processes(), page)), page };
  };
  const bars = await floor("floor-wave", "wave.html");
  await client.ctl("close", "floor-wave");
  // The call was measured only after the model-time probe's frames, once its runtime had
  // warmed (the engine's compiler threads work through a detector's first half minute): the
  // detector's floor waits for as many frames of its own.
  const detector = await floor("call", "detector.html", () => until(async () =>
    (await client.eval("call", "window.detectorFloor()")).frames >= WARM_FRAMES + FRAMES,
  "the detector's floor warmed", 120_000));
  const detectorPss = detector.page.length === 1 ? `${(rollup(detector.page[0].pid).pss / 1024).toFixed(0)} MB`
    : "not attributed";
  const percent = (n) => `${n.toFixed(2)} %`;
  const ratio = (figure, base) => (base > 0 ? `${(figure / base).toFixed(1)}x` : "n/a");
  const split = (f) => `UI ${percent(f.ui)}, its page ${percent(f.call)}`;
  console.log(`  floors, ${IDLE_SECONDS} s each in a ${CALL_WINDOW.width}x${CALL_WINDOW.height} window (${load()}):`);
  console.log(`    the client at rest (no call): ${percent(rest.total)} (UI ${percent(rest.ui)})`);
  const barsCall = listening.total - noBars.total;
  console.log(`    the level bars alone: ${percent(bars.total)} (${split(bars)}); above rest`
    + ` ${percent(bars.total - rest.total)}; the call's bars (listening less without them) ${percent(barsCall)}:`
    + ` ratio ${ratio(barsCall, bars.total - rest.total)}`);
  console.log(`    microphone and detector alone: ${percent(detector.total)} (${split(detector)}); above rest`
    + ` ${percent(detector.total - rest.total)}; the call without its bars ${percent(noBars.total - rest.total)}`
    + ` above rest: ratio ${ratio(noBars.total - rest.total, detector.total - rest.total)}; PSS of its page`
    + ` ${detectorPss}`);
  // The same fresh start in the detector's floor page, its own detector listening as the
  // call's does: what the machine takes for it at this moment.
  const floorStart = await client.eval("call", FRESH_START);
  console.log(`    a fresh detector start in the detector's page: ${floorStart.total.toFixed(0)} ms (${startParts(floorStart)};`
    + ` ${load()}); the call's ${fresh.total.toFixed(0)} ms: ratio ${ratio(fresh.total, floorStart.total)},`
    + ` its model ${ratio(fresh.model, floorStart.model)}`);
  // The goal's own figure: the call's web process against the detector page's, the same capture
  // and detector without the call around them.
  console.log(`    the call's web process over ${IDLE_SECONDS} s of silence ${percent(listening.call)} (${listeningLoad})`
    + ` against the detector page's web process ${percent(detector.call)} (${load()}):`
    + ` ratio ${ratio(listening.call, detector.call)} (target <= 1.2)`);
  const both = bars.total + detector.total - rest.total;
  console.log(`    the listening call ${percent(listening.total)} (${split(listening)}; ${listeningLoad})`
    + ` against both floors together ${percent(both)}: ratio ${ratio(listening.total, both)};`
    + ` its UI process against theirs ${percent(bars.ui + detector.ui - rest.ui)}`);
} finally {
  await client.stop();
  await pulse.stop();
}
