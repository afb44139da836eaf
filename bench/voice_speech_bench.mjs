// The call page's own conversation hearing speech through a private sound server (run through
// bench/run.sh, never as a test): 20 turns of a short synthetic utterance with replies that
// start without delay.
//  - the detector's speech end → reply playing: the page's "waiting" (the detector ended the
//    utterance) to its "speaking" (the player's first packet accepted);
//  - the same path split where it changes hands, on one wall clock (the page's and the
//    stand-in's request log): the detector's end to the last input sent (the page's work),
//    sent to the stand-in's receipt (bridge, native side, loop-back), the receipt to the
//    reply's first audio parsed in the page (the service, with its stream into the page), that
//    audio to the output's first packet sent (the page's work) and that packet to the stand-in's
//    output receiving it, where its first sample plays. The client's own share is all but the
//    service's part;
//  - the file's speech end → reply playing: from when the sound server finished the file, less
//    its trailing silence (on the wall clock of both sides, so within a few ms);
//  - the call page's start → "listening": the first detector start with the ticket and stream;
//  - barge-in, the detector's confirmation of speech said during a 4 s reply → the reply
//    silent: a conversation of the page's own modules with the page's detector and the in-page
//    audio backend (its confirmation callback and the backend's sources timed as they stop),
//    while the page's own conversation is paused, 20 times; beside it, its floor: the backend
//    told to stop directly, to its sources stopped.
// Beside them, the floor: one desktop_audio "outputs" round trip.
import "./as-a-user-runs.mjs";
import { loadavg } from "node:os";
import { join } from "node:path";
import { scriptStandIn, standInRequests, startSignedIn } from "../tests/gui/lib/main-page.mjs";
import { loudSpans, makeSpeech, readWav, startPulse } from "../tests/gui/lib/pulse.mjs";

const TURNS = 20;
const stats = (list) => {
  const s = [...list].sort((a, b) => a - b);
  const at = (p) => s[Math.min(s.length - 1, Math.floor(s.length * p))];
  return { median: at(0.5), p99: at(0.99), n: s.length };
};
const show = (s) => `p50 ${s.median.toFixed(1)} ms, p99 ${s.p99.toFixed(1)} ms (n ${s.n})`;
const wait = (ms) => new Promise((resolve) => setTimeout(resolve, ms));
const load = () => `load ${loadavg().map((l) => l.toFixed(1)).join(" ")}`;

async function until(check, what, timeoutMs = 20_000) {
  for (const end = Date.now() + timeoutMs; ;) {
    const value = await check();
    if (value) return value;
    if (Date.now() > end) throw new Error(`timed out waiting for ${what}`);
    await wait(20);
  }
}

// Marks, on the wall clock in ms, where a reply's path changes hands in the call page: the
// detector's end ("waiting" shown), the last input's arguments serialised for the bridge (as
// the call is made), the reply's first audio event parsed from the stream, and the output's
// first packet serialised. Only the platform's JSON functions are wrapped; the page's modules
// are the product's.
const SPLIT = `(() => {
  const wall = () => performance.timeOrigin + performance.now();
  const marks = window.__split = { waiting: [], sent: [], started: [], audio: [], packet: [] };
  new MutationObserver(() => {
    if (document.body.dataset.phase === "waiting") marks.waiting.push(wall());
  }).observe(document.body, { attributes: true, attributeFilter: ["data-phase"] });
  const stringify = JSON.stringify;
  JSON.stringify = function (value, ...rest) {
    if (value && typeof value === "object") {
      if (value.action === "input" && value.body?.final === true) marks.sent.push([wall(), value.body.request_id]);
      if (value.action === "stream_start") marks.packet.push([wall(), value.playbackId]);
    }
    return stringify.call(this, value, ...rest);
  };
  const parse = JSON.parse;
  JSON.parse = function (text, ...rest) {
    const value = parse.call(this, text, ...rest);
    if (value && typeof value === "object" && typeof value.generation_id === "string") {
      if (value.progress === false && "text" in value) marks.started.push([wall(), value.generation_id]);
      if (value.format === "pcm_s16le" && value.sequence === 0) marks.audio.push([wall(), value.generation_id]);
    }
    return value;
  };
  return true;
})()`;

// A conversation of the page's own modules on the page's detector and the in-page audio
// backend, as `window.__barge`: the times of the detector's confirmations, of the backend's
// sources stopping, and the count of replies that began playing.
const BARGE_IN = `(async () => {
  const [voice, transport, audio, detect, web] = await Promise.all([import("./call/duplex-voice.js"),
    import("./call/duplex-transport.js"), import("./call/native-audio.js"), import("./call/live-voice.js"),
    import("./call/web-audio.js")]);
  const found = await detect.loadDetector();
  const marks = { confirmed: [], silent: [], playing: 0, errors: [] };
  const stop = AudioScheduledSourceNode.prototype.stop;
  AudioScheduledSourceNode.prototype.stop = function (...args) {
    marks.silent.push(performance.now());
    return stop.apply(this, args);
  };
  const detector = async () => ({ ...found, MicVAD: { new: (options) => found.MicVAD.new({ ...options,
    onSpeechRealStart: (...args) => {
      marks.confirmed.push(performance.now());
      return options.onSpeechRealStart?.(...args);
    } }) } });
  const query = new URLSearchParams(location.search);
  const chatId = query.get("chat");
  const callId = query.get("call_id");
  const invoke = DesktopBridge.core.invoke;
  const player = new audio.NativeAudioPlayer({ invoke, audioBackend: new web.WebAudioBackend() });
  player.addEventListener("playing", () => { marks.playing += 1; });
  const live = voice.createDuplexConversation({
    player,
    prepare: async () => {},
    connect: (options) => transport.desktopDuplex(invoke, chatId, { ...options, callId }),
    control: (action, body) => invoke("desktop_omni_duplex_control", { chatId, action, body }),
    onState: () => {},
    onError: (error) => marks.errors.push(String(error?.message ?? error)),
    onVisualError: (error) => marks.errors.push(String(error?.message ?? error)),
    ...Object.fromEntries(["onDelta", "onResult", "onNotice", "onPointer", "onInterrupt", "onPhase", "onTrainerStep",
      "onLevel", "onStream", "onStreamStopped"].map((name) => [name, () => {}])),
    detector,
  });
  await live.start();
  // The floor: a backend playing a second of sound, told to stop directly.
  const floor = [];
  const samples = new Uint8Array(48000);
  let binary = "";
  for (const b of samples) binary += String.fromCharCode(b);
  const pcm = btoa(binary);
  for (let i = 0; i < ${TURNS}; i += 1) {
    const backend = new web.WebAudioBackend();
    const id = (i + 1).toString(16).padStart(32, "0");
    await backend.handle({ action: "stream_start", playbackId: id, generationId: id, audio: pcm, volume: 0 });
    await new Promise((resolve) => setTimeout(resolve, 100));
    const before = marks.silent.length;
    const at = performance.now();
    await backend.handle({ action: "stop", playbackId: id });
    floor.push(marks.silent[before] - at);
  }
  marks.silent = [];
  window.__barge = { marks, live, floor };
  return true;
})()`;

// Each turn's marks matched by its request and generation with the stand-in's receipt of the
// final input and of the output's first packet.
function splitTurns(marks, log) {
  const turns = [];
  for (const [sent, requestId] of marks.sent) {
    const end = marks.waiting.filter((t) => t <= sent).at(-1);
    const input = log.find((r) => r.path.endsWith("/omni/duplex/input") && r.body?.request_id === requestId && r.body?.final);
    const started = marks.started.find(([t]) => t >= sent);
    if (end === undefined || !input || !started) continue;
    const generation = started[1];
    const audio = marks.audio.find(([, id]) => id === generation);
    const packet = marks.packet.find(([, id]) => id === generation);
    const output = log.find((r) => r.path === "/v1/audio/stream_start" && r.body?.playback_id === generation);
    if (!audio || !packet || !output) continue;
    turns.push({ page: sent - end, upload: input.time_ms - sent, service: audio[0] - input.time_ms,
      first: packet[0] - audio[0], playback: output.time_ms - packet[0], total: output.time_ms - end });
  }
  return turns;
}

const pulse = await startPulse();
const file = makeSpeech(pulse.dir, { sentences: ["Какая сегодня погода"], pauses: [0.3], after: 0.2, name: "turn" });
const sixteen = readWav(join(pulse.dir, "turn-16k.wav"));
const tail = sixteen.samples.length / 16000 - loudSpans(sixteen).spans.at(-1).end;
const { client, profile } = await startSignedIn({ env: { ...pulse.env, YUVO_TEST_MOCK_CAPTURE: "0" } });
try {
  scriptStandIn(profile, { duplex_scripts: [{ chat_id: "chat-voice", first_chunk_delay_ms: 0, reply_ms: 400 }] });
  await client.eval("main", `DesktopBridge.core.invoke("desktop_open_call", {chatId: "chat-voice", mode: "voice"})`);
  await client.waitLoad("call");
  const phase = () => client.eval("call", "document.body.dataset.phase").catch(() => "");
  for (const end = Date.now() + 60_000; (await phase()) !== "listening";) {
    if (Date.now() > end) throw new Error(`the call did not listen: ${await phase()}`);
    await wait(50);
  }
  const startup = await client.eval("call", "performance.now()");
  await client.eval("call", `(() => {
    window.__marks = [];
    new MutationObserver(() => window.__marks.push([document.body.dataset.phase, Date.now()]))
      .observe(document.body, { attributes: true, attributeFilter: ["data-phase"] });
    return true;
  })()`);
  const floor = [];
  for (let i = 0; i < TURNS; i += 1) {
    floor.push(await client.eval("call", `(async () => { const t = performance.now();
      await DesktopBridge.core.invoke("desktop_audio", { action: "outputs" }); return performance.now() - t; })()`));
  }
  await client.eval("call", SPLIT);
  const fromDetector = [], fromFile = [];
  for (let i = 0; i < TURNS; i += 1) {
    await client.eval("call", "(window.__marks = [], true)");
    await pulse.play(file);
    const spoken = Date.now() - tail * 1000;
    let marks = [];
    for (const end = Date.now() + 20_000; ;) {
      marks = await client.eval("call", "window.__marks");
      if (marks.some(([p]) => p === "speaking") && marks.at(-1)[0] === "listening") break;
      if (Date.now() > end) throw new Error(`turn ${i}: ${JSON.stringify(marks)}`);
      await wait(50);
    }
    const waiting = marks.find(([p]) => p === "waiting")?.[1];
    const speaking = marks.find(([p]) => p === "speaking")[1];
    if (waiting) fromDetector.push(speaking - waiting);
    fromFile.push(speaking - spoken);
  }
  const split = splitTurns(await client.eval("call", "window.__split"), standInRequests(profile));
  console.log(`voice turns with speech (${TURNS}, ${load()}):`);
  console.log(`  floor, one desktop_audio round trip: ${show(stats(floor))}`);
  console.log(`  detector's speech end -> reply playing: ${show(stats(fromDetector))} (target <= 100)`);
  console.log(`  the same path split (${split.length} turns matched, wall clock, ms):`);
  for (const [name, key] of [["detector's end -> last input sent (page)", "page"],
    ["input sent -> the stand-in has it (bridge, native, loop-back)", "upload"],
    ["the stand-in has it -> first audio parsed in the page (service and its stream)", "service"],
    ["first audio -> output's first packet sent (page)", "first"],
    ["first packet sent -> the stand-in's output has it (first sample plays)", "playback"],
    ["detector's end -> first sample (all of it)", "total"]]) {
    console.log(`    ${name}: ${show(stats(split.map((t) => t[key])))}`);
  }
  console.log(`    the client's own share (all but the service's part): ${show(stats(split.map((t) => t.total - t.service)))}`
    + ` (target p99 <= 50; floor, one desktop_audio round trip, p99 ${stats(floor).p99.toFixed(1)} ms; ${load()})`);
  console.log(`  file's speech end -> reply playing: ${show(stats(fromFile))} (the detector's 700 ms wait for silence included)`);
  console.log(`  call page start -> listening (detector, devices, ticket and stream; read within 50 ms): ${startup.toFixed(0)} ms`);

  // Barge-in: the page's own conversation paused, so that one detector hears the speech.
  scriptStandIn(profile, { duplex_scripts: [{ chat_id: "chat-voice", first_chunk_delay_ms: 0, reply_ms: 4000 }] });
  await client.eval("call", `(document.getElementById("mic-toggle").click(), true)`);
  await until(async () => (await phase()) === "paused", "the page's conversation paused");
  await client.eval("call", BARGE_IN);
  const marks = () => client.eval("call", "window.__barge.marks");
  const bargeIn = [];
  await pulse.play(file);
  for (let i = 0; i < TURNS; i += 1) {
    await until(async () => (await marks()).playing > i, `reply ${i} playing`);
    await wait(1000);
    const confirmed = (await marks()).confirmed.length;
    await pulse.play(file);
    const cut = await until(async () => {
      const m = await marks();
      const at = m.confirmed[confirmed];
      const silent = at === undefined ? undefined : m.silent.find((t) => t >= at);
      return silent !== undefined && { ms: silent - at };
    }, `barge-in ${i}`);
    bargeIn.push(cut.ms);
  }
  const { errors } = await marks();
  const stopFloor = await client.eval("call", "window.__barge.floor");
  await client.eval("call", "window.__barge.live.close().then(() => true)");
  console.log(`  barge-in with the in-page audio backend, detector's confirmation -> reply silent (its sources`
    + ` stopped): ${show(stats(bargeIn))} (target p99 <= 50; floor, the backend told to stop directly:`
    + ` ${show(stats(stopFloor))}; ${load()})`);
  if (errors.length) console.log(`  failures: ${errors.join(", ")}`);
} finally {
  await client.stop();
  await pulse.stop();
}
