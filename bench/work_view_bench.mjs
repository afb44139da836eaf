// The work view with large tasks in the real client (part of bench/gui_bench.mjs; runs alone as
// `node bench/work_view_bench.mjs` under tests/gui/run-under-xvfb.sh). The stand-in's
// "work_bench" seed gives two finished tasks of 30 transcript messages, 600 saved work steps,
// 24 images and a final report each, and a paused one with the same history.
//  - opening: a click on the task's row until its story (the history and the final report) is
//    in the page and one frame has passed, p50/p99 over opens of the two tasks in turn; once
//    with the work history closed as it starts, once with it left open.
//  - a poll refresh: the longest main-thread gap while the open task is read again every 5 s, from
//    a second after the last open's own reads are done.
//  - a live run: the paused task resumed into a scripted run that fills its live timeline to
//    240 entries and then streams 200 events/s for 10 s; the longest main-thread gap and the
//    frame interval p99 over those 10 s.
// Main-thread gaps are the intervals between animation frames and 0 ms message-channel ticks
// (the web view has no long-task observer).
import "./as-a-user-runs.mjs";
import { fileURLToPath } from "node:url";
import { setTimeout as delay } from "node:timers/promises";
import { displayCadence, describeCadence } from "./display-cadence.mjs";
import { scriptStandIn, sendWithEnter, waitForRequests, startSignedIn, switchView, textOf, visible, waitFor } from "../tests/gui/lib/main-page.mjs";

const OPENS = Number(process.env.YUVO_WORK_BENCH_OPENS ?? 20);
const LIVE_FILL = 240;
const LIVE_EVENTS = 2000;
const LIVE_EVERY_MS = 5;
const POLLS = 4;

// The largest value of several lists. A quiet page ticks its message channel some 10,000 times a
// second, more values than Math.max(...list) can take as arguments.
export const largest = (...lists) => lists.reduce((most, list) => list.reduce((a, b) => (b > a ? b : a), most), -Infinity);

const stats = (samples) => {
  const sorted = [...samples].sort((a, b) => a - b);
  const at = (q) => sorted[Math.min(sorted.length - 1, Math.floor(q * sorted.length))];
  return { p50: at(0.5), p99: at(0.99), max: sorted.at(-1), n: sorted.length };
};

// Clicks the row and waits for the story of that task: its title, the final report and the
// history holding every message of the transcript, then one more frame.
const openAndTime = (id, keepOpen) => `new Promise((resolve, reject) => {
  const row = document.querySelector('#tasks-list .task-row[data-task-id="${id}"]');
  if (!row) return reject(new Error("no row for ${id}"));
  const start = performance.now();
  row.click();
  const drawn = () => {
    const history = document.querySelector("#task-summary .task-work-history");
    return document.querySelector("#tasks-list .task-row.active")?.dataset.taskId === "${id}" &&
      document.querySelector("#task-summary .task-final-report") && history &&
      history.querySelectorAll(".work-commentary").length === 300;
  };
  const check = () => {
    if (!drawn()) return requestAnimationFrame(check);
    const history = document.querySelector("#task-summary .task-work-history");
    if (${keepOpen} && !history.open) {
      history.open = true;
      history.dispatchEvent(new Event("toggle"));
    }
    requestAnimationFrame(() => resolve(performance.now() - start));
  };
  requestAnimationFrame(check);
})`;

// Frame and tick stamps from `start()` until `stop()`, with marks the caller may add.
const GAP_PROBE = `(() => {
  const probe = { frames: [], ticks: [], on: false, done: false, events: 0 };
  window.__workProbe = probe;
  const frame = (now) => {
    if (probe.on) probe.frames.push(now);
    if (!probe.done) requestAnimationFrame(frame);
  };
  requestAnimationFrame(frame);
  const channel = new MessageChannel();
  channel.port1.onmessage = () => {
    if (probe.on) probe.ticks.push(performance.now());
    if (!probe.done) channel.port2.postMessage(0);
  };
  channel.port2.postMessage(0);
  return true;
})()`;

const GAPS = `(() => {
  const p = window.__workProbe;
  p.on = false;
  const gaps = (stamps) => stamps.map((t, i, all) => (i ? t - all[i - 1] : 0)).slice(1);
  return { frames: gaps(p.frames), ticks: gaps(p.ticks), events: p.events };
})()`;

function liveScript() {
  const commentary = (i) => ({
    type: "task.progress.delta",
    data: { channel: "commentary", segment_id: `live-${i}`, text: `Шаг ${i + 1}: сверяю вывод с ожидаемым.` },
  });
  const events = [{ type: "run.started" }];
  for (let i = 0; i < LIVE_FILL; i++) events.push(commentary(i));
  for (let i = 0; i < LIVE_EVENTS; i++) {
    // New steps push the oldest out of the full timeline; tool rows change in place.
    const event = i % 2 === 0
      ? commentary(LIVE_FILL + i)
      : { type: "tool.progress", data: { activity_id: `tool-${i % 10}`, tool: "local.run", title: `Команда ${i % 10}`, state: "running" } };
    events.push({ ...event, delay_ms: i === 0 ? 1000 : LIVE_EVERY_MS });
  }
  events.push({ type: "run.completed", delay_ms: 500 });
  return events;
}

export async function workViewBench() {
  const { client, profile } = await startSignedIn({ prepare: (p) => scriptStandIn(p, { seed: "work_bench" }) });
  try {
    await switchView(client, "work");
    await waitFor(client, `!!document.querySelector('#tasks-list .task-row[data-task-id="task-bench-2"]')`, { what: "the bench tasks" });
    const tasks = ["task-bench-1", "task-bench-2"];
    // Warm-up: each task's transcript read once, as a user who has looked at both.
    for (const id of tasks) await client.eval("main", openAndTime(id, false));
    const opens = { closed: [], open: [] };
    let lastOpen = Date.now();
    for (const [mode, keepOpen] of [["closed", false], ["open", true]]) {
      // The history's state is remembered per task: the first open of each only sets it.
      if (keepOpen) for (const id of tasks) await client.eval("main", openAndTime(id, true));
      for (let i = 0; i < OPENS; i++) {
        lastOpen = Date.now();
        opens[mode].push(await client.eval("main", openAndTime(tasks[i % 2], keepOpen)));
      }
    }

    // Opening a task also binds the shared composer to the task's chat, which the chat view then
    // reads and draws; that is the open's work, not the poll's. The probe starts once the last
    // task's chat has been read and has had a second to be drawn.
    await waitForRequests(profile, (r) => r.time_ms >= lastOpen && r.path.startsWith(`/v1/chat/chats/chat-${tasks[(OPENS - 1) % 2]}/messages?`),
      { what: "the last task's chat read by the chat view" });
    await delay(1000);
    // The open task (history open) re-read by the poll.
    await client.eval("main", GAP_PROBE);
    await client.eval("main", "(window.__workProbe.on = true, true)");
    await delay(POLLS * 5000 + 500);
    const poll = await client.eval("main", GAPS);
    await client.eval("main", "(window.__workProbe.done = true, true)");

    scriptStandIn(profile, { run_scripts: [{ events: liveScript() }] });
    await client.eval("main", `(document.querySelector('#tasks-list .task-row[data-task-id="task-bench-live"]').click(), true)`);
    await waitFor(client, `${textOf("task-phase")} !== "" && ${visible("task-content")} && document.querySelectorAll("#task-summary .task-outcome").length > 0`,
      { what: "the paused bench task" });
    await client.eval("main", GAP_PROBE);
    // Count the run's events as the page takes them; the probe starts with the first streamed
    // one after the fill.
    await client.eval("main", `(() => {
      const probe = window.__workProbe;
      const add = EventSource.prototype.addEventListener;
      EventSource.prototype.addEventListener = function (type, handler, options) {
        if (type !== "task.progress.delta" && type !== "tool.progress") return add.call(this, type, handler, options);
        return add.call(this, type, (event) => {
          probe.events += 1;
          if (probe.events === ${LIVE_FILL + 1}) probe.on = true;
          handler(event);
          if (probe.events === ${LIVE_FILL + LIVE_EVENTS}) probe.on = false;
        }, options);
      };
      return true;
    })()`);
    await sendWithEnter(client, "Продолжай");
    await waitFor(client, `window.__workProbe.events >= ${LIVE_FILL + LIVE_EVENTS}`, { timeoutMs: 120_000, what: "the live run's events" });
    const live = await client.eval("main", GAPS);
    const shown = await client.eval("main", `document.querySelectorAll("#task-activity .work-commentary, #task-activity .task-activity-row").length`);
    await client.eval("main", "(window.__workProbe.done = true, true)");
    // After the run, so that its 1.2 s of whole-window frames does not come before the figures.
    const cadence = await displayCadence(client);
    return {
      closed: stats(opens.closed),
      open: stats(opens.open),
      pollGap: largest(poll.frames, poll.ticks),
      pollFrames: stats(poll.frames),
      liveGap: largest(live.frames, live.ticks),
      liveFrames: stats(live.frames),
      liveEvents: live.events,
      liveShown: shown,
      cadence,
    };
  } finally {
    await client.stop();
  }
}

export function printWorkViewBench(w) {
  const ms = (x) => `${x.toFixed(0)} ms`;
  console.log(`work view, large task (30 messages, 600 saved steps, 24 images, report): click to story ` +
              `p50 ${ms(w.closed.p50)}, p99 ${ms(w.closed.p99)} with the history closed; p50 ${ms(w.open.p50)}, ` +
              `p99 ${ms(w.open.p99)} with it open (${w.closed.n} opens each, two tasks in turn, the stand-in's time included; target p50 <= 300, p99 <= 500)`);
  console.log(`work view poll refresh of that task: longest main-thread gap ${ms(w.pollGap)} (target <= 50), ` +
              `frame interval p99 ${w.pollFrames.p99.toFixed(1)} ms over ${POLLS} polls`);
  console.log(`work view live run (${LIVE_FILL}-entry timeline, ${LIVE_EVENTS} events at 200/s): longest main-thread gap ` +
              `${ms(w.liveGap)} (target <= 50), frame interval p50 ${w.liveFrames.p50.toFixed(1)} ms, ` +
              `p99 ${w.liveFrames.p99.toFixed(1)} ms (target <= 33); ${w.liveShown} entries shown; ` +
              describeCadence(w.cadence));
}

if (process.argv[1] === fileURLToPath(import.meta.url)) printWorkViewBench(await workViewBench());
