// The call page's own conversation hearing speech through a private sound server (run through
// bench/run.sh, never as a test): 20 turns of a short synthetic utterance with replies that
// start without delay.
//  - the detector's speech end → reply playing: the page's "waiting" (the detector ended the
//    utterance) to its "speaking" (the player's first packet accepted);
//  - the file's speech end → reply playing: from when the sound server finished the file, less
//    its trailing silence (on the wall clock of both sides, so within a few ms);
//  - the call page's start → "listening": the first detector start with the ticket and stream;
//  - barge-in, the detector's confirmation of speech said during a 4 s reply → the output's
//    answer to "stop": a conversation of the page's own modules with the page's detector (its
//    confirmation callback and its player's requests timed as they pass), while the page's own
//    conversation is paused, 20 times.
// Beside them, the floor: one desktop_audio "outputs" round trip.
import "./as-a-user-runs.mjs";
import { loadavg } from "node:os";
import { join } from "node:path";
import { scriptStandIn, startSignedIn } from "../tests/gui/lib/main-page.mjs";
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

// A conversation of the page's own modules on the page's detector, as `window.__barge`: the
// times of the detector's confirmations, of each "stop" sent to the output and answered, and
// the count of replies that began playing.
const BARGE_IN = `(async () => {
  const [voice, transport, audio, detect] = await Promise.all([import("./voice/duplex-voice.js"),
    import("./voice/duplex-transport.js"), import("./voice/native-audio.js"), import("./voice/live-voice.js")]);
  const found = await detect.loadDetector();
  const marks = { confirmed: [], stops: [], playing: 0, errors: [] };
  const detector = async () => ({ ...found, MicVAD: { new: (options) => found.MicVAD.new({ ...options,
    onSpeechRealStart: (...args) => {
      marks.confirmed.push(performance.now());
      return options.onSpeechRealStart?.(...args);
    } }) } });
  const query = new URLSearchParams(location.search);
  const chatId = query.get("chat");
  const callId = query.get("call_id");
  const invoke = async (command, args) => {
    const sent = performance.now();
    const answer = await DesktopBridge.core.invoke(command, args);
    if (command === "desktop_audio" && args.action === "stop") marks.stops.push([sent, performance.now()]);
    return answer;
  };
  const player = new audio.NativeAudioPlayer({ invoke });
  player.addEventListener("playing", () => { marks.playing += 1; });
  const live = voice.createDuplexConversation({
    player,
    prepare: async () => {},
    connect: (options) => transport.desktopDuplex(invoke, chatId, { ...options, callId }),
    control: (action, body) => invoke("desktop_omni_duplex_control", { chatId, action, body }),
    onState: () => {},
    onError: (error) => marks.errors.push(String(error?.message ?? error)),
    detector,
  });
  await live.start();
  window.__barge = { marks, live };
  return true;
})()`;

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
  console.log(`voice turns with speech (${TURNS}, ${load()}):`);
  console.log(`  floor, one desktop_audio round trip: ${show(stats(floor))}`);
  console.log(`  detector's speech end -> reply playing: ${show(stats(fromDetector))} (target <= 100)`);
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
      const stop = at === undefined ? null : m.stops.find(([sent]) => sent >= at);
      return stop && { ms: stop[1] - at };
    }, `barge-in ${i}`);
    bargeIn.push(cut.ms);
  }
  const { errors } = await marks();
  await client.eval("call", "window.__barge.live.close().then(() => true)");
  console.log(`  barge-in, detector's confirmation -> stop answered: ${show(stats(bargeIn))} (target p99 <= 150; ${load()})`);
  if (errors.length) console.log(`  failures: ${errors.join(", ")}`);
} finally {
  await client.stop();
  await pulse.stop();
}
