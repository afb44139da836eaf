// Long answers in the real client against the stand-in (run through bench/run.sh, never as a
// test): the longest main-thread gap (animation frames and 0 ms message-channel ticks) while
//  - a live answer of 1,500 log lines without a blank line streams, one line per token event;
//  - 1,500 reasoning deltas stream before a short answer;
//  - a live answer passes the 4 MiB cap of the draft (70 token events of 64 KB);
//  - the chat holding the stored answer of 3,000 log lines is opened again;
//  - the chat holding the stored answer past the cap (about 4.5 MB) is opened again.
// Target: no gap over 100 ms (50 ms wanted).
import "./as-a-user-runs.mjs";
import { scriptStandIn, sendWithEnter, startSignedIn, waitFor } from "../tests/gui/lib/main-page.mjs";
import { readFileSync } from "node:fs";
import { describeCadence, displayCadence } from "./display-cadence.mjs";

const loadAverage = () => readFileSync("/proc/loadavg", "utf8").split(" ")[0];

const runIdle = `document.getElementById("chat-run-state").hidden && document.getElementById("stop-chat-run").hidden`;
const logLine = (i) => `2026-12-15 12:00:00 INFO worker ${i % 8} processed item ${i} in 12 ms\n`;

// In the page: frame and tick timestamps from `window.__gaps.start()` to `stop()`.
const GAP_PROBE = `(() => {
  const probe = { frames: [], ticks: [], seen: [], events: 0, on: false, done: false };
  const add = EventSource.prototype.addEventListener;
  EventSource.prototype.addEventListener = function (type, handler, options) {
    return add.call(this, type, (event) => {
      probe.events += 1;
      handler(event);
      probe.lastEvent = performance.now();
    }, options);
  };
  probe.start = () => { probe.frames = []; probe.ticks = []; probe.seen = []; probe.on = true; probe.begun = performance.now(); return true; };
  // The longest gap, and where it ended (ms after the start).
  probe.stop = () => {
    probe.on = false;
    let gap = 0;
    let at = 0;
    let events = 0;
    for (const stamps of [probe.frames, probe.ticks]) {
      for (let i = 1; i < stamps.length; i++) {
        if (stamps[i] - stamps[i - 1] > gap) [gap, at] = [stamps[i] - stamps[i - 1], stamps[i] - probe.begun];
      }
    }
    for (let i = 0; i < probe.frames.length; i++) if (probe.frames[i] - probe.begun <= at) events = probe.seen[i];
    // The longest gap while the stream was still coming, before the run's end is drawn.
    let streaming = 0;
    for (const stamps of [probe.frames, probe.ticks]) {
      for (let i = 1; i < stamps.length && stamps[i] <= probe.lastEvent; i++) streaming = Math.max(streaming, stamps[i] - stamps[i - 1]);
    }
    return { gap, at, events, of: probe.events, streaming, total: performance.now() - probe.begun };
  };
  window.__gaps = probe;
  const frame = (now) => {
    if (probe.on) {
      probe.frames.push(now);
      probe.seen.push(probe.events);
    }
    requestAnimationFrame(frame);
  };
  requestAnimationFrame(frame);
  const channel = new MessageChannel();
  channel.port1.onmessage = () => {
    if (probe.on) probe.ticks.push(performance.now());
    setTimeout(() => channel.port2.postMessage(0), 0);
  };
  channel.port2.postMessage(0);
  return true;
})()`;

function pastTheCap() {
  const piece = "слово ".repeat(65536 / 6).slice(0, 65535) + "\n";
  return [
    { type: "run.started" },
    ...Array.from({ length: 70 }, () => ({ type: "token", data: { t: piece }, delay_ms: 40 })),
    { type: "run.completed", delay_ms: 200 },
  ];
}

// The floor of the answer past the cap in the same client: laying out one new line of it (64 KB
// of words, wrapped) in the transcript, which the frame that shows it cannot do without.
const LINE_LAYOUT = `(() => {
  const list = document.getElementById("chat-messages");
  const samples = [];
  for (let i = 0; i < 5; i++) {
    const line = document.createElement("div");
    line.className = "message-content markdown-body markdown-fallback";
    line.textContent = ("слово ".repeat(65536 / 6).slice(0, 65535) + "\\n").replace("слово", "строка" + i);
    const start = performance.now();
    list.appendChild(line);
    void line.offsetHeight;
    samples.push(performance.now() - start);
    line.remove();
  }
  return samples.sort((a, b) => a - b)[2];
})()`;

// The floor the answer past the cap is compared with, in the same client: a bare scroller over
// the page holding one plain block, the same 70 pieces of 64 KB coming every 40 ms and added to
// the block as a text node at the next frame, the view kept at the bottom. The longest gap
// between its frames or ticks, as the probe above counts them; the answer's gap while its
// stream came is given as a ratio to it.
const BARE_APPEND = `new Promise((resolve) => {
  const piece = "слово ".repeat(65536 / 6).slice(0, 65535) + "\\n";
  const view = document.createElement("div");
  view.style.cssText = "position:fixed;inset:0;overflow-y:auto;z-index:99;background:#fff";
  const block = document.createElement("div");
  block.className = "markdown-fallback";
  view.appendChild(block);
  document.body.appendChild(view);
  let waiting = "";
  let sent = 0;
  const stamps = [];
  const ticks = [];
  let done = false;
  const feed = setInterval(() => {
    waiting += piece.replace("слово", "строка" + sent);
    if (++sent === 70) clearInterval(feed);
  }, 40);
  const channel = new MessageChannel();
  channel.port1.onmessage = () => {
    ticks.push(performance.now());
    if (!done) setTimeout(() => channel.port2.postMessage(0), 0);
  };
  channel.port2.postMessage(0);
  const frame = (now) => {
    stamps.push(now);
    if (waiting) {
      block.appendChild(document.createTextNode(waiting));
      waiting = "";
      view.scrollTop = view.scrollHeight;
    }
    if (sent < 70 || waiting) return requestAnimationFrame(frame);
    done = true;
    view.remove();
    let gap = 0;
    for (const list of [stamps, ticks]) for (let i = 1; i < list.length; i++) gap = Math.max(gap, list[i] - list[i - 1]);
    resolve(gap);
  };
  requestAnimationFrame(frame);
})`;

const SCENARIOS = {
  "1,500 log lines live": () => [
    { type: "run.started" },
    ...Array.from({ length: 1500 }, (_, i) => ({ type: "token", data: { t: logLine(i) }, delay_ms: 5 })),
    { type: "run.completed", delay_ms: 200 },
  ],
  "1,500 reasoning deltas": () => [
    { type: "run.started" },
    { type: "thinking_start" },
    ...Array.from({ length: 1500 }, (_, i) => ({ type: "thinking", data: { text: `шаг ${i}: ${logLine(i)}` }, delay_ms: 5 })),
    { type: "thinking_end" },
    { type: "token", data: { t: "Готово." } },
    { type: "run.completed", delay_ms: 200 },
  ],
  "past the 4 MiB draft cap": () => pastTheCap(),
  "3,000 log lines, then opened from storage": () => [
    { type: "run.started" },
    { type: "token", data: { t: Array.from({ length: 3000 }, (_, i) => logLine(i)).join("") } },
    { type: "run.completed", delay_ms: 200 },
  ],
  "past the 4 MiB draft cap, then opened from storage": () => pastTheCap(),
};

async function scenario(name, events) {
  const { client, profile } = await startSignedIn();
  try {
    scriptStandIn(profile, { run_scripts: [{ events }] });
    await client.eval("main", GAP_PROBE);
    await client.eval("main", `(document.getElementById("new-chat").click(), true)`);
    await client.eval("main", "window.__gaps.start()");
    await sendWithEnter(client, "Длинный ответ");
    await waitFor(client, `!document.getElementById("stop-chat-run").hidden`, { what: "the run", timeoutMs: 60_000 });
    await waitFor(client, runIdle, { what: "the end of the run", timeoutMs: 300_000, every: 250 });
    let gap = await client.eval("main", "window.__gaps.stop()");
    if (name.includes("storage")) {
      // A new document, as at the next start (no card kept from the live answer), on another
      // chat; then back to this one: the stored answer is drawn from storage.
      await client.reload("main");
      await waitFor(client, `!document.getElementById("app-shell").hidden && document.querySelector("#chats-list .chat-row")`,
        { what: "the application frame again" });
      await client.eval("main", GAP_PROBE);
      await client.eval("main", `(document.getElementById("new-chat").click(), true)`);
      await waitFor(client, `!document.querySelector("#chat-messages .message-row")`, { what: "the other chat" });
      await new Promise((resolve) => setTimeout(resolve, 500));
      await client.eval("main", "window.__gaps.start()");
      await client.eval("main", `(document.querySelector("#chats-list .chat-row").click(), true)`);
      await waitFor(client, `document.querySelectorAll("#chat-messages .message-row").length >= 2`, { what: "the stored answer" });
      // Long enough for the chat's next poll, which reads the page holding the answer again.
      await new Promise((resolve) => setTimeout(resolve, 2500));
      gap = await client.eval("main", "window.__gaps.stop()");
    }
    const cadence = await displayCadence(client);
    const pastCap = name === "past the 4 MiB draft cap";
    const floor = pastCap ? await client.eval("main", LINE_LAYOUT) : null;
    const bare = pastCap ? await client.eval("main", BARE_APPEND) : null;
    return { ...gap, cadence, floor, bare };
  } finally {
    await client.stop();
  }
}

for (const [name, make] of Object.entries(SCENARIOS)) {
  // A part of the names, or one whole name (the live answer past the cap without its reopening).
  const only = process.env.YUVO_BENCH_ONLY ?? "";
  if (only && (Object.hasOwn(SCENARIOS, only) ? name !== only : !name.includes(only))) continue;
  const loadBefore = loadAverage();
  const { gap, at, events, of, streaming, total, cadence, floor, bare } = await scenario(name, make());
  const during = name.includes("storage") ? "" : `; while the stream came: ${streaming.toFixed(0)} ms`;
  console.log(`${name}: longest main-thread gap ${gap.toFixed(0)} ms, ending ${(at / 1000).toFixed(1)} s of ` +
              `${(total / 1000).toFixed(1)} s after ${events} of ${of} stream events${during} (target <= 100, ` +
              `wanted <= 50); ${describeCadence(cadence)}` +
              (floor === null ? "" : `; floor: one new 64 KB line of it laid out in ${floor.toFixed(0)} ms (median of 5)`) +
              (bare === null ? "" : `; the same pieces added to one bare plain block: longest gap ${bare.toFixed(0)} ms ` +
                                    `(ratio ${(streaming / bare).toFixed(2)})`) +
              `; load average ${loadBefore} before, ${loadAverage()} after`);
}
