// Dictation in the main window (section `dictation`, YUVO_BENCH_ONLY=dictation), captured from
// a private PulseAudio server with the mock devices off, the stand-in answering at once. Every
// click is the real pointer's. Timed on the page's clock:
//  - the second click to the transcript in the field, after a 10 s dictation (encoding, the
//    command and the stand-in's answer; the service's recognition comes on top in use), and
//    the client's own share of it: all but the stand-in's receipt of the recording to its
//    answer parsed in the page (the stand-in's time, with the answer's way back);
//  - the encoder alone on 30 s at 48 kHz in the web view;
//  - the first click to the first 4,096-sample block captured (words spoken before it are lost);
//  - main-thread time of each block's handler while recording.
// The processor node sees the handler through a wrapper the bench puts on the page's
// createScriptProcessor before the first click; the module itself is the product's.
import { cpus, loadavg } from "node:os";
import { startPulse } from "../tests/gui/lib/pulse.mjs";
import { standInRequests, startSignedIn, waitFor } from "../tests/gui/lib/main-page.mjs";
import { MAIN_TITLE, pointerClick } from "../tests/gui/lib/pointer.mjs";

const RUNS = 5;
const SECONDS = 10;

const WRAP = `(() => {
  window.__dictation = { clicks: [], blocks: [], handler: [], cleared: [], waiting: [], marks: [] };
  const d = window.__dictation;
  // Marks of the finishing path, taken around the platform calls the module makes; each is
  // [name, page time]. Nothing of the module itself is touched.
  const mark = (name) => d.marks.push([name, performance.now(), performance.timeOrigin + performance.now()]);
  const around = (owner, key, name) => {
    const original = owner[key];
    owner[key] = function (...args) {
      mark(name + ">");
      try {
        return original.apply(this, args);
      } finally {
        mark(name + "<");
      }
    };
  };
  document.getElementById("chat-mic").addEventListener("click", () => d.clicks.push(performance.now()), true);
  const noteNode = document.getElementById("chat-model-note");
  new MutationObserver(() => {
    const note = noteNode.textContent;
    if (note === "") d.cleared.push(performance.now());
    if (note === "Распознаю речь…") {
      d.waiting.push(performance.now());
      mark("waiting observed");
      // The first frame after it: when the text can first be on screen.
      requestAnimationFrame(() => {
        mark("frame");
        setTimeout(() => mark("after frame"), 0);
      });
    }
  }).observe(noteNode, { childList: true, characterData: true, subtree: true });
  const text = Object.getOwnPropertyDescriptor(Node.prototype, "textContent");
  Object.defineProperty(noteNode, "textContent", {
    configurable: true,
    get() { return text.get.call(this); },
    set(value) {
      if (value === "Распознаю речь…") mark("waiting set");
      if (value === "") mark("idle set");
      text.set.call(this, value);
    },
  });
  const input = document.getElementById("chat-input");
  const value = Object.getOwnPropertyDescriptor(Object.getPrototypeOf(input), "value");
  Object.defineProperty(input, "value", {
    configurable: true,
    get() { return value.get.call(this); },
    set(next) {
      if (next !== "") mark("text set");
      value.set.call(this, next);
    },
  });
  around(MediaStreamTrack.prototype, "stop", "track.stop");
  around(AudioNode.prototype, "disconnect", "disconnect");
  around(AudioContext.prototype, "close", "close");
  around(window, "btoa", "btoa");
  // The command's arguments are serialised as the call is made; its answer is parsed when it
  // reaches the page. Only the dictation's own calls are marked.
  const stringify = JSON.stringify;
  JSON.stringify = function (value, ...rest) {
    const audio = value && typeof value === "object" && typeof value.audio === "string";
    if (audio) mark("stringify>");
    const out = stringify.call(this, value, ...rest);
    if (audio) mark("stringify<");
    return out;
  };
  const parse = JSON.parse;
  JSON.parse = function (textValue, ...rest) {
    const answer = typeof textValue === "string" && textValue.startsWith('{"ok":true,"value":{') && textValue.includes('"text"');
    if (answer) mark("answer");
    return parse.call(this, textValue, ...rest);
  };
  const original = AudioContext.prototype.createScriptProcessor;
  AudioContext.prototype.createScriptProcessor = function (...args) {
    const node = original.apply(this, args);
    const own = Object.getOwnPropertyDescriptor(ScriptProcessorNode.prototype, "onaudioprocess");
    Object.defineProperty(node, "onaudioprocess", {
      configurable: true,
      get() { return own.get.call(this); },
      set(handler) {
        own.set.call(this, handler && ((event) => {
          const start = performance.now();
          handler(event);
          const end = performance.now();
          d.blocks.push(start);
          d.handler.push(end - start);
        }));
      },
    });
    return node;
  };
  return true;
})()`;

// Where the time between the second click and the text goes, from the marks of one run.
function finishSteps(d, log) {
  const click = d.clicks[1];
  const marks = d.marks.filter(([, at]) => at >= click);
  const first = (name) => marks.find(([n]) => n === name)?.[1] ?? NaN;
  const answer = first("answer");
  // Time inside the wrapped calls of one kind, from the click until the answer arrived.
  const inside = (name) => {
    let total = 0;
    let start = null;
    for (const [n, at] of marks) {
      if (at > answer) break;
      if (n === name + ">") start = at;
      if (n === name + "<" && start !== null) {
        total += at - start;
        start = null;
      }
    }
    return total;
  };
  const waitingSet = first("waiting set");
  const observed = first("waiting observed");
  // The stand-in's receipt of this run's recording, on the wall clock the marks also carry.
  const answerMark = marks.find(([n]) => n === "answer");
  const sentMark = marks.find(([n]) => n === "stringify>");
  const received = answerMark && sentMark
    ? log.find((r) => r.path === "/v1/chat/voice/transcribe" && r.time_ms >= Math.floor(sentMark[2]) && r.time_ms <= answerMark[2])
    : undefined;
  const standIn = received ? answerMark[2] - received.time_ms : NaN;
  return {
    "the stand-in's receipt to the answer parsed (taken out)": standIn,
    "client's own share": d.cleared.at(-1) - click - standIn,
    "disconnects": inside("disconnect"),
    "track.stop": inside("track.stop"),
    "click to waiting set": waitingSet - click,
    "waiting set to the send (encoding)": first("stringify>") - waitingSet,
    "of it btoa": inside("btoa"),
    "stringify": first("stringify<") - first("stringify>"),
    "stringify to the end of the click's work": observed - first("stringify<"),
    "of it context.close": inside("close"),
    "the click's work to the next frame": first("frame") - observed,
    "the click's work to the answer": answer - observed,
    "answer to the text set": first("text set") - answer,
    "text set to idle shown": d.cleared.at(-1) - first("text set"),
  };
}

export async function dictationBench(summary) {
  const pulse = await startPulse();
  let client;
  try {
    let profile;
    ({ client, profile } = await startSignedIn({ env: { ...pulse.env, YUVO_TEST_MOCK_CAPTURE: "0" } }));
    await waitFor(client, `!document.getElementById("chat-mic").disabled`, { what: "the microphone button" });
    await client.eval("main", WRAP);
    const toText = [];
    const toWaiting = [];
    const toFirstBlock = [];
    const handler = [];
    const steps = [];
    for (let run = 0; run < RUNS; run++) {
      await client.eval("main", `(() => { const d = window.__dictation; d.clicks = []; d.blocks = []; d.handler = [];
        d.cleared = []; d.waiting = []; d.marks = []; document.getElementById("chat-input").value = ""; return true; })()`);
      await pointerClick(client, "main", MAIN_TITLE, "chat-mic");
      await waitFor(client, `window.__dictation.blocks.length > 0`, { what: "the first block" });
      await new Promise((resolve) => setTimeout(resolve, SECONDS * 1000));
      await pointerClick(client, "main", MAIN_TITLE, "chat-mic");
      await waitFor(client, `document.getElementById("chat-input").value !== "" && window.__dictation.cleared.length > 0`,
        { what: "the transcript" });
      const d = await client.eval("main", "window.__dictation");
      toFirstBlock.push(d.blocks[0] - d.clicks[0]);
      toText.push(d.cleared.at(-1) - d.clicks[1]);
      toWaiting.push(d.waiting.at(-1) - d.clicks[1]);
      handler.push(...d.handler);
      steps.push(finishSteps(d, standInRequests(profile)));
    }
    const encoder = await client.eval("main", `(async () => {
      const { encodeDictationWav } = await import("./dictation-wav.js");
      const blocks = [];
      for (let at = 0; at < 30 * 48000; at += 4096) {
        const block = new Float32Array(Math.min(4096, 30 * 48000 - at));
        for (let i = 0; i < block.length; i++) block[i] = Math.sin((at + i) / 7) * 0.5;
        blocks.push(block);
      }
      encodeDictationWav(blocks, 48000); // warm-up
      const times = [];
      for (let i = 0; i < 10; i++) {
        const start = performance.now();
        encodeDictationWav(blocks, 48000);
        times.push(performance.now() - start);
      }
      return times;
    })()`, { timeout: 120_000 });
    // The command alone with a 10 s recording: the bridge, the native side and the stand-in.
    const command = await client.eval("main", `(async () => {
      const { encodeDictationWav } = await import("./dictation-wav.js");
      const audio = encodeDictationWav([new Float32Array(${SECONDS} * 48000).map((_, i) => Math.sin(i / 7) * 0.5)], 48000);
      await DesktopBridge.core.invoke("desktop_transcribe_voice", { audio });
      const times = [];
      for (let i = 0; i < ${RUNS}; i++) {
        const start = performance.now();
        await DesktopBridge.core.invoke("desktop_transcribe_voice", { audio });
        times.push(performance.now() - start);
      }
      return times;
    })()`, { timeout: 120_000 });
    const rate = await client.eval("main", "new AudioContext().sampleRate");
    return { toText: summary(toText), toWaiting: summary(toWaiting), command: summary(command), encoder: summary(encoder), toFirstBlock: summary(toFirstBlock),
      handler: summary(handler), rate, steps: Object.fromEntries(Object.keys(steps[0]).map((name) =>
        [name, summary(steps.map((run) => run[name]).filter((x) => Number.isFinite(x)))])),
      load: loadavg(), cores: cpus().length };
  } finally {
    await client?.stop();
    await pulse.stop();
  }
}

export function printDictationBench(r) {
  const blockMs = (4096 / r.rate) * 1000;
  console.log(`dictation: second click to the text in the field after ${SECONDS} s, median ` +
              `${r.toText.median.toFixed(0)} ms (${r.toText.n} runs; target <= 150 ms, the service's recognition comes on top); ` +
              `of it the click to "waiting" shown ${r.toWaiting.median.toFixed(0)} ms; floor: desktop_transcribe_voice alone ` +
              `with the same recording ${r.command.median.toFixed(0)} ms after the tracks' stop, ` +
              `${r.steps["track.stop"].median.toFixed(0)} ms in the platform, which the send must follow`);
  const own = r.steps["client's own share"];
  console.log(`dictation: the client's own share of it (the stand-in's receipt to the answer parsed taken out): median ` +
              `${own.median.toFixed(0)} ms, p99 ${own.p99.toFixed(0)} ms (${own.n} runs; target <= 150 ms; floor: the command alone ` +
              `${r.command.median.toFixed(0)} ms; load ${r.load.map((x) => x.toFixed(1)).join(" ")})`);
  console.log(`dictation: where the second click's time goes, medians in ms: ` +
              Object.entries(r.steps).map(([name, s]) => `${name} ${s.median.toFixed(0)}`).join("; "));
  console.log(`dictation: encoder on 30 s at 48 kHz in the web view, median ${r.encoder.median.toFixed(1)} ms ` +
              `(${r.encoder.n} runs; target <= 60 ms)`);
  console.log(`dictation: click to the first block captured, median ${r.toFirstBlock.median.toFixed(0)} ms ` +
              `(${r.toFirstBlock.n} runs; target <= 300 ms; floor: one block is ${blockMs.toFixed(0)} ms at ${r.rate} Hz)`);
  console.log(`dictation: machine load ${r.load.map((x) => x.toFixed(1)).join(" ")} on ${r.cores} cores during the run`);
  console.log(`dictation: main-thread time per 4,096-sample block, median ${r.handler.median.toFixed(3)} ms, ` +
              `p99 ${r.handler.p99.toFixed(3)} ms (${r.handler.n} blocks; target <= 1 ms; the page clock ticks in whole ms here)`);
}
