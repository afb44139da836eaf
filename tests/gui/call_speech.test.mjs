// A call's own conversation hearing real speech: the call page started by the main window,
// its detector listening to a private sound server, each utterance said into it as sound.
// The stand-in's request log shows what the page sent, in the order it reached the service.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { join } from "node:path";
import { setTimeout as delay } from "node:timers/promises";
import { scriptStandIn, standInRequests, startSignedIn, waitFor } from "./lib/main-page.mjs";
import { loudSpans, makeSpeech, readWav, requireSoundTools, startPulse } from "./lib/pulse.mjs";

const CHAT = "chat-voice";
const DUPLEX = `/v1/chat/chats/${CHAT}/omni/duplex/`;
const RATE = 24000;

let pulse;
let client;
let profile;
const said = {};
before(async () => {
  requireSoundTools();
  pulse = await startPulse();
  // Each utterance alone in its file after half a second of silence; its span is where it is loud.
  for (const [name, sentence] of [["one", "Какая сегодня погода"], ["two", "Расскажи ещё немного"],
    ["three", "Поставь длинную музыку"], ["four", "Стоп, подожди минутку"]]) {
    const file = makeSpeech(pulse.dir, { sentences: [sentence], pauses: [0.5], after: 0.2, name });
    const { spans } = loudSpans(readWav(join(pulse.dir, `${name}-16k.wav`)));
    said[name] = { file, span: spans.at(-1).end - spans[0].start };
  }
  ({ client, profile } = await startSignedIn({ env: { ...pulse.env, YUVO_TEST_MOCK_CAPTURE: "0" } }));
});
after(async () => {
  await client?.stop();
  await pulse?.stop();
});

// Waits for a call page expression to hold; answers its value.
const inCall = (expression, what, timeoutMs = 45_000) => waitFor(client, expression, { label: "call", what, timeoutMs });

async function until(check, what, timeoutMs = 30_000) {
  const end = Date.now() + timeoutMs;
  for (;;) {
    const value = await check();
    if (value) return value;
    if (Date.now() > end) throw new Error(`timed out waiting for ${what}`);
    await delay(50);
  }
}

const requests = () => standInRequests(profile);
const duplex = (action) => requests().filter((r) => r.path === DUPLEX + action);
const finals = () => duplex("input").filter((r) => r.body?.final === true);
// The phases the page shows from now on, one entry per change.
const WATCH_PHASES = `(() => {
  window.__phases = [];
  new MutationObserver(() => {
    const phase = document.body.dataset.phase;
    if (window.__phases.at(-1) !== phase) window.__phases.push(phase);
  }).observe(document.body, { attributes: true, attributeFilter: ["data-phase"] });
  return true;
})()`;

async function openCall() {
  // A test that failed midway may have left its call open: the next one starts its own.
  if ((await client.eval("main", `DesktopBridge.core.invoke("desktop_call_status")`)).active) await endCall();
  assert.deepEqual(await client.eval("main",
    `DesktopBridge.core.invoke("desktop_open_call", {chatId: ${JSON.stringify(CHAT)}, mode: "voice"})`), { active: true });
  await client.waitLoad("call");
}

async function endCall() {
  await client.eval("call", `(setTimeout(() => document.getElementById("end-call").click(), 50), true)`);
  await until(async () => (await client.eval("main", `DesktopBridge.core.invoke("desktop_call_status")`)).active === false,
    "the call ended");
}

async function listeningCall() {
  await openCall();
  await inCall(`document.body.dataset.phase === "listening" || document.body.dataset.phase === "error"`, "listening");
  assert.equal(await client.eval("call", `document.body.dataset.phase`), "listening",
    await client.eval("call", `document.getElementById("call-error").textContent`));
  await client.eval("call", WATCH_PHASES);
}

// The number the open call's next input takes: its session's inputs follow its ticket.
function nextSequence() {
  const log = requests();
  const ticket = log.findLastIndex((r) => r.path === DUPLEX + "ticket");
  const last = log.slice(ticket).filter((r) => r.path === DUPLEX + "input").at(-1);
  return last ? last.body.sequence + 1 : 0;
}

// One utterance heard and answered: its final input, the phases it went through and the
// reply's generation.
async function turn(name, sequence) {
  const before = finals().length;
  await client.eval("call", "(window.__phases = [document.body.dataset.phase], true)");
  await pulse.play(said[name].file);
  const [input] = await until(() => finals().slice(before).length && finals().slice(before), `the input of "${name}"`);
  assert.equal(input.body.sequence, sequence);
  const wav = readWav(Buffer.from(input.body.audio, "base64"));
  assert.deepEqual([wav.sampleRate, wav.channels, wav.bits], [16000, 1, 16]);
  const extra = wav.samples.length / 16000 - said[name].span;
  const heard = loudSpans(wav).spans;
  console.log(`"${name}": ${(wav.samples.length / 16000).toFixed(3)} s for ${said[name].span.toFixed(3)} s of speech; loud from ${heard[0]?.start} to ${heard.at(-1)?.end}`);
  // The detector's pre-speech pad (0.35 s) and its wait for silence (0.7 s) around what it
  // judged speech: it judges a synthetic voice's soft onset a few frames late at times, so the
  // recording holds 0.8 to 1.0 s more than the loud span. A recording without either margin
  // stays below 0.75 s more.
  assert.ok(extra >= 0.75 && extra <= 1.2, `"${name}": the recording is the speech + ${extra.toFixed(3)} s`);
  return input;
}

const heardToEnd = `(() => { const p = window.__phases; const s = p.indexOf("speaking");
  return s > 0 && p.at(-1) === "listening" && p.lastIndexOf("listening") > s; })()`;

test("two utterances are sent in order and each reply is streamed, played and acknowledged", async () => {
  scriptStandIn(profile, { duplex_scripts: [{ chat_id: CHAT, first_chunk_delay_ms: 0, reply_ms: 2000 }] });
  await listeningCall();

  for (const [name, sequence] of [["one", 0], ["two", 1]]) {
    const input = await turn(name, sequence);
    await inCall(heardToEnd, `the reply to "${name}" heard to its end`, 30_000);
    const phases = await client.eval("call", "window.__phases");
    assert.deepEqual(phases.slice(phases.indexOf("recording")), ["recording", "waiting", "speaking", "listening"]);

    const acks = duplex("ack").filter((r) => r.time_ms >= input.time_ms);
    const generation = acks[0]?.body.generation_id;
    assert.ok(generation, "acknowledged");
    assert.ok(acks.every((r) => r.body.generation_id === generation), "one generation");
    const audio = requests().filter((r) => r.path.startsWith("/v1/audio/stream_") && r.body?.playback_id === generation)
      .map((r) => r.path);
    assert.deepEqual(audio, ["/v1/audio/stream_start", ...Array(9).fill("/v1/audio/stream_append"), "/v1/audio/stream_end"]);
    const played = acks.map((r) => r.body.played_samples);
    for (let i = 1; i < played.length; i += 1) assert.ok(played[i] >= played[i - 1], `acks never go back: ${played}`);
    assert.equal(played.at(-1), 2 * RATE);
    const gaps = acks.slice(1).map((r, i) => r.time_ms - acks[i].time_ms);
    console.log(`"${name}": ${acks.length} acks, ${gaps.join(", ")} ms apart`);
    // The same command again gets the service's first answer to it.
    const last = await client.eval("call", `DesktopBridge.core.invoke("desktop_omni_duplex_control",
      { chatId: ${JSON.stringify(CHAT)}, action: "ack", body: ${JSON.stringify(acks.at(-1).body)} })`);
    assert.deepEqual([last.played_samples, last.completed], [2 * RATE, true]);
  }
});

// What the level bars do, as the engine draws them: while the call listens nothing moves (no
// animation runs, the bars keep their heights), while the user is heard the bars follow the
// level, and while the answer is made and spoken the wave moves.
test("the bars stand still in silence, follow the voice and move while the answer plays", async () => {
  scriptStandIn(profile, { duplex_scripts: [{ chat_id: CHAT, first_chunk_delay_ms: 0, reply_ms: 2000 }] });
  if (!(await client.eval("main", `DesktopBridge.core.invoke("desktop_call_status")`)).active) await listeningCall();
  const still = `(() => ({ running: document.getAnimations().filter((a) => a.playState === "running").length,
    heights: [...document.querySelectorAll("#wave .bar")].map((bar) => bar.getBoundingClientRect().height.toFixed(1)) }))()`;
  const first = await client.eval("call", still);
  await delay(700);
  assert.deepEqual(await client.eval("call", still), first, "the bars moved in silence");
  assert.equal(first.running, 0);

  // Each phase's running animations as it is entered, and the middle bar's height at every
  // level written while the user is heard.
  await client.eval("call", `(() => {
    window.__bars = { phases: [], heights: [] };
    const middle = document.querySelectorAll("#wave .bar")[6];
    new MutationObserver(() => {
      const phase = document.body.dataset.phase;
      const running = document.getAnimations().filter((a) => a.playState === "running");
      if (window.__bars.phases.at(-1)?.phase !== phase) window.__bars.phases.push({ phase, all: running.length,
        bars: running.filter((a) => a.effect?.target?.classList.contains("bar")).length });
      if (phase === "recording") window.__bars.heights.push(middle.getBoundingClientRect().height);
    }).observe(document.body, { attributes: true, attributeFilter: ["data-phase", "style"] });
    return true;
  })()`);
  await turn("one", nextSequence());
  await inCall(heardToEnd, "the reply heard to its end", 30_000);
  const { phases, heights } = await client.eval("call", "window.__bars");
  const moving = Object.fromEntries(phases.map(({ phase, bars }) => [phase, bars]));
  assert.deepEqual(moving, { recording: 0, waiting: 13, speaking: 13, listening: 0 }, JSON.stringify(phases));
  assert.equal(phases.at(-1).all, 0, "back to listening, something still moves");
  const shown = [...new Set(heights.map((h) => h.toFixed(1)))];
  assert.ok(shown.length >= 3 && Math.max(...heights) - Math.min(...heights) >= 10,
    `the bars did not follow the voice: ${shown.join(", ")}`);
  await endCall();
});

test("speech during a reply interrupts it where it was heard and stops the output", async () => {
  scriptStandIn(profile, { duplex_scripts: [{ chat_id: CHAT, first_chunk_delay_ms: 0, reply_ms: 8000 }] });
  if (!(await client.eval("main", `DesktopBridge.core.invoke("desktop_call_status")`)).active) await listeningCall();
  const first = nextSequence();
  const input = await turn("three", first);
  await inCall(`window.__phases.includes("speaking")`, "the long reply playing", 30_000);
  // Two seconds into the reply, as a user would cut in.
  await delay(2000);
  const interrupted = finals().length;
  await pulse.play(said.four.file);
  await until(() => finals().length > interrupted, "the cutting-in input");

  const log = requests();
  const at = (r) => log.indexOf(r);
  const saidAt = log.findIndex((r) => r.path === DUPLEX + "input" && r.body?.request_id === input.body.request_id && r.body.final);
  const interrupts = log.filter((r) => r.path === DUPLEX + "interrupt" && r.time_ms >= input.time_ms);
  assert.equal(interrupts.length, 1, "one interrupt");
  const [interrupt] = interrupts;
  const generation = interrupt.body.generation_id;
  const acks = log.filter((r) => r.path === DUPLEX + "ack" && r.body.generation_id === generation && at(r) < at(interrupt));
  assert.ok(acks.length > 0, "acknowledged before the interrupt");
  const played = interrupt.body.played_samples;
  assert.ok(played >= acks.at(-1).body.played_samples && played < 8 * RATE, `interrupted at ${played}`);
  const stop = log.find((r) => r.path === "/v1/audio/stop" && r.body?.playback_id === generation);
  assert.ok(stop, "the output told to stop");
  assert.ok(!log.some((r) => r.path === "/v1/audio/stream_append" && r.body?.playback_id === generation && at(r) > at(stop)),
    "nothing appended after the stop");
  const next = log.filter((r) => r.path === DUPLEX + "input" && r.body?.final === true && at(r) > at(interrupt));
  assert.equal(next.length, 1);
  // Partial inputs of the cutting-in speech take their numbers before its final one.
  const numbers = log.filter((r) => r.path === DUPLEX + "input" && at(r) > saidAt && at(r) <= at(next[0]))
    .map((r) => r.body.sequence);
  assert.deepEqual(numbers, numbers.map((_, i) => first + 1 + i), `the inputs' numbers ${numbers}`);
  console.log(`interrupted at ${played} samples (${(played / RATE).toFixed(2)} s), last ack ${acks.at(-1).body.played_samples}`);
  await endCall();
});

// The stream events a test reads, from the next connection the page opens: the page takes its
// event source class when it connects, so a reconnection's stream is the one watched.
const WATCH_EVENTS = `(() => {
  const Base = window.EventSource;
  window.__events = [];
  window.EventSource = class extends Base {
    constructor(...args) {
      super(...args);
      for (const name of ["session", "speech_started", "phrase_boundary", "speech_done", "dialogue_action"]) {
        this.addEventListener(name, (message) => window.__events.push({ name, ...JSON.parse(message.data) }));
      }
    }
  };
  return true;
})()`;

// The samples of the PCM packets the output was given for a generation.
const givenSamples = (log, generation) => log
  .filter((r) => /^\/v1\/audio\/stream_(start|append)$/.test(r.path) && r.body?.playback_id === generation)
  .reduce((n, r) => n + Buffer.from(r.body.audio, "base64").length / 2, 0);

test("speech during an adaptive reply is sent as it is said and the reply yields at a phrase end", async () => {
  // A reply long enough that a detector running late on a busy machine still hears the speech
  // before the reply's last phrase has been given to the output.
  const replySeconds = 12;
  scriptStandIn(profile, { duplex_scripts: [{ chat_id: CHAT, dialogue_policy: 1, first_chunk_delay_ms: 0,
    reply_ms: replySeconds * 1000, action: { type: "yield", after_partials: 1 } }] });
  await listeningCall();
  await client.eval("call", WATCH_EVENTS);
  await client.eval("call", `(document.getElementById("reconnect").click(), true)`);
  await inCall(`window.__events.some((e) => e.name === "session") && document.body.dataset.phase === "listening"`,
    "listening again on a watched stream");
  const events = () => client.eval("call", "window.__events");
  assert.equal((await events()).find((e) => e.name === "session").dialogue_policy, 1);

  const input = await turn("three", nextSequence());
  await inCall(`window.__phases.includes("speaking")`, "the long reply playing", 30_000);
  const started = (await events()).find((e) => e.name === "speech_started" && e.request_id === input.body.request_id);
  assert.ok(started, "the reply to the input began");
  const generation = started.generation_id;
  await delay(2000);
  const before = finals().length;
  await pulse.play(said.four.file);
  await until(() => finals().length > before, "the cutting-in input");
  await until(() => duplex("interrupt").some((r) => r.body.generation_id === generation), "the reply's interrupt");

  const log = requests();
  const at = (r) => log.indexOf(r);
  const [interrupt, ...more] = log.filter((r) => r.path === DUPLEX + "interrupt" && r.body.generation_id === generation);
  assert.equal(more.length, 0, "one interrupt of the reply");
  const seen = await events();
  // The service decides on the first partial input it gets during the reply. A short first
  // word may be dropped by the detector as a misfire, and the rest of the speech sent as a new
  // utterance: the decision names the utterance that was heard first.
  const decision = seen.find((e) => e.name === "dialogue_action" && e.generation_id === generation);
  assert.equal(decision?.action, "yield");
  const partials = log.filter((r) => r.path === DUPLEX + "input" && r.body.final === false
    && r.body.request_id === decision.request_id);
  const acks = log.filter((r) => r.path === DUPLEX + "ack" && r.body.generation_id === generation);
  // Said while the reply played: after its first acknowledgement, before the reply was cut.
  assert.ok(partials.length > 0, "partial inputs of the cutting-in speech");
  assert.ok(acks.length > 0 && at(partials[0]) > at(acks[0]) && at(partials[0]) < at(interrupt),
    "the first partial input went out while the reply played");
  const [cutting] = finals().slice(before);
  const discarded = duplex("discard").some((r) => r.body.request_id === decision.request_id);
  assert.ok(cutting.body.request_id === decision.request_id || discarded,
    "the heard utterance was either sent whole or discarded as a misfire");
  const boundaries = seen.filter((e) => e.name === "phrase_boundary" && e.generation_id === generation)
    .map((e) => e.sample_end);
  const total = seen.find((e) => e.name === "speech_done" && e.generation_id === generation)?.samples ?? replySeconds * RATE;
  const played = interrupt.body.played_samples;
  assert.ok(boundaries.includes(played), `cut at ${played}, the reply's phrases end at ${boundaries}`);
  assert.equal(interrupt.body.continue_request_id, undefined, "a yield continues nothing");
  const acksBefore = acks.filter((r) => at(r) < at(interrupt));
  assert.ok(played >= (acksBefore.at(-1)?.body.played_samples ?? 0) && played < total, `cut at ${played}`);
  assert.ok(!acks.some((r) => r.body.played_samples >= total), "the reply was never acknowledged whole");
  // The output got the reply up to the cut and no further.
  assert.equal(givenSamples(log, generation), played);
  console.log(`adaptive: ${partials.length} partial inputs${discarded ? " (a misfire, then the rest)" : ""}; cut at ${played} samples (${(played / RATE).toFixed(2)} s)`
    + ` of ${total}; phrases end at ${boundaries.join(", ")}`);
  await endCall();
});

// One second of 440 Hz at 0.2 as a 24 kHz WAV, made on the page.
const TONE = `(() => {
  const samples = 24000;
  const bytes = new Uint8Array(44 + samples * 2);
  const view = new DataView(bytes.buffer);
  const text = (at, s) => [...s].forEach((c, i) => view.setUint8(at + i, c.charCodeAt(0)));
  text(0, "RIFF"); view.setUint32(4, 36 + samples * 2, true); text(8, "WAVEfmt ");
  view.setUint32(16, 16, true); view.setUint16(20, 1, true); view.setUint16(22, 1, true);
  view.setUint32(24, 24000, true); view.setUint32(28, 48000, true); view.setUint16(32, 2, true);
  view.setUint16(34, 16, true); text(36, "data"); view.setUint32(40, samples * 2, true);
  for (let i = 0; i < samples; i += 1) view.setInt16(44 + i * 2, Math.round(0.2 * 32767 * Math.sin(2 * Math.PI * 440 * i / 24000)), true);
  let binary = "";
  for (const b of bytes) binary += String.fromCharCode(b);
  return btoa(binary);
})()`;

test("the web view's own output plays a tone to its end and shows its samples", async () => {
  scriptStandIn(profile, { duplex_scripts: [{ chat_id: CHAT }] });
  await openCall();
  const result = await client.eval("call", `(async () => {
    const { WebAudioBackend } = await import("./call/web-audio.js");
    // The machine's floor: a fresh output context started and closed, as each play starts one.
    const probe = performance.now();
    const fresh = new AudioContext({ latencyHint: "interactive" });
    await fresh.resume();
    const floorMs = performance.now() - probe;
    await fresh.close();
    const backend = new WebAudioBackend();
    const started = performance.now();
    const first = await backend.handle({ action: "play", playbackId: "tone", audio: ${TONE}, volume: 1 });
    const answered = performance.now();
    let visual = null;
    for (;;) {
      const state = await backend.handle({ action: "state", playbackId: "tone", visualize: visual === null });
      if (state.speech_pcm) visual = state.speech_pcm;
      if (state.status === "ended") return { first: first.status, ms: performance.now() - started,
        startMs: answered - started, floorMs, state,
        visualSamples: visual ? atob(visual.data).length / 2 : 0, visualRate: visual?.sample_rate };
      await new Promise((resolve) => setTimeout(resolve, 10));
    }
  })()`);
  console.log(`the tone: "ended" ${result.ms.toFixed(0)} ms after the play (answered after ${result.startMs.toFixed(0)} ms;`
    + ` a fresh context starts in ${result.floorMs.toFixed(0)} ms)`);
  assert.equal(result.first, "playing");
  // A decoded recording runs at the context's rate: a second is within one of its samples.
  assert.ok(Math.abs(result.state.duration - 1) < 1e-4, `duration ${result.state.duration}`);
  // Never before the tone's length. The upper bound is loose: the web view's output clock runs
  // behind the wall clock on a loaded machine (1.1 to 2.8 s measured here for one second).
  assert.ok(result.ms >= 1000 && result.ms <= 3000, `"ended" after ${result.ms} ms`);
  assert.deepEqual([result.visualSamples, result.visualRate], [5760, 24000]);
  await endCall();
});

test("a voice stream cut after its first event fails the call with its text", async () => {
  scriptStandIn(profile, { duplex_scripts: [{ chat_id: CHAT, drop_after_events: 1 }] });
  await openCall();
  const shown = await inCall(`!document.getElementById("call-error").hidden && document.getElementById("call-error").textContent`,
    "the error line");
  assert.equal(shown, "Поток ответа прервался. Переподключите звонок.");
  await endCall();
});

test("a machine without a microphone fails the call with the capture's own text", async () => {
  // The client of the tests above holds the stand-in's port.
  await client?.stop();
  client = null;
  ({ client, profile } = await startSignedIn({
    env: { YUVO_TEST_MOCK_CAPTURE: "0", PULSE_SERVER: `unix:${join(pulse.dir, "no-server")}` },
  }));
  await openCall();
  await inCall(`document.body.dataset.phase === "error"`, "the error phase");
  const shown = await client.eval("call", `document.getElementById("call-error").textContent`);
  const refusal = await client.eval("call", `navigator.mediaDevices.getUserMedia({ audio: { channelCount: 1,
    echoCancellation: true, noiseSuppression: true, autoGainControl: true } })
    .then(() => "captured", (error) => ({ name: error.name, message: error.message }))`);
  console.log(`without a microphone: ${JSON.stringify(refusal)} shown as "${shown}"`);
  assert.equal(refusal.name, "OverconstrainedError");
  const { errorDisplay } = await import("../../desktop-ui/call-errors.js");
  const { key, suffix } = errorDisplay(refusal);
  assert.equal(shown, key + suffix);
  assert.equal(await client.eval("call", `document.getElementById("call-error").hidden`), false);
  await endCall();
});
