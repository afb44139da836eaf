// Benchmarks of the real client under Xvfb (run through bench/run.sh, never as a test):
//  - page -> native -> page round trip of a synchronous command (desktop_show_main), timed in
//    the page with performance.now. The page clock ticks in whole milliseconds here (no
//    cross-origin isolation on a custom scheme), so calls are timed in blocks of 100
//    sequential calls and each block's mean is one sample.
//  - throughput with 64 invokes in flight, synchronous against asynchronous: the same
//    argument error (a missing key) made on the main thread (desktop_set_language) and on a
//    worker (desktop_chat_approvals), so the two differ only by the way through the runtime.
//  - process start to the main page's load event: wall clock taken just before the spawn
//    against the page's own timeOrigin + loadEventEnd.
//  - a run's stream read by an EventSource in the page: a scripted 10,000-event run with no
//    delays (events per second from the EventSource's creation to run.completed, median of
//    5 runs), and 4,000 of its events replayed after an after_id (time to run.completed).
//  - a live answer in the chat view: 40 progress rows, then a 60 KB Markdown answer as 3,000
//    token events at 200 per second. The page records its main-thread gaps (animation frames
//    and 0 ms message-channel ticks; the web view has no long-task observer), the frame
//    intervals, and the time from the last token event to its text on screen. The longest gap
//    is set beside that of a page doing nothing but repaint the whole window for as long.
//  - the work view with large tasks: bench/work_view_bench.mjs.
//  - the repository pane with folders of 170, 5,000 and 50,000 entries and a 100,000-line file
//    (about 6 MB, one line of 20,000 characters), the large ones made by the stand-in on its
//    bench_repository switch: the list command's round trip and a click on a folder row to its
//    tree drawn (20 of each, the sizes in turn), and "Ещё строки" to the page's lines
//    drawn for pages 1-5 and 46-50, beside the read command's own round trip for those pages.
//    YUVO_BENCH_ONLY=repository runs this section alone, as YUVO_BENCH_ONLY=live does the live
//    answer and YUVO_BENCH_ONLY=chat the chat reads.
//  - the call window (section `call`, YUVO_BENCH_ONLY=call): bench/call_bench.mjs.
//  - dictation in the main window (section `dictation`, YUVO_BENCH_ONLY=dictation):
//    bench/dictation_bench.mjs.
import "./as-a-user-runs.mjs";
import http from "node:http";
import { cpus, loadavg } from "node:os";
import { readFileSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { setTimeout as delay } from "node:timers/promises";
import { startClient } from "../tests/gui/lib/client.mjs";
import { largest, printWorkViewBench, workViewBench } from "./work_view_bench.mjs";
import { PAGE_LOAD_END, callBench, printCallBench } from "./call_bench.mjs";
import { HALF_RATE_MS, describeCadence, displayCadence, repaintFloor } from "./display-cadence.mjs";
import { dictationBench, printDictationBench } from "./dictation_bench.mjs";
import {
  DEV_ACCOUNT,
  profileWithDevAccount,
  scriptStandIn,
  completeOnboarding,
  signIn,
  startSignedIn,
  switchView,
  useLanguage,
  visible,
  waitFor,
} from "../tests/gui/lib/main-page.mjs";

const percentile = (sorted, p) => sorted[Math.min(sorted.length - 1, Math.floor(sorted.length * p))];
const summary = (samples) => {
  const s = [...samples].sort((a, b) => a - b);
  return { median: percentile(s, 0.5), p99: percentile(s, 0.99), min: s[0], n: s.length };
};

async function roundTrip(client) {
  const blocks = await client.eval("main", `(async () => {
    const { invoke } = DesktopBridge.core;
    for (let i = 0; i < 200; i++) await invoke("desktop_show_main");  // warm-up
    const blocks = [];
    for (let b = 0; b < 100; b++) {
      const start = performance.now();
      for (let i = 0; i < 100; i++) await invoke("desktop_show_main");
      blocks.push((performance.now() - start) / 100);
    }
    return blocks;
  })()`);
  return summary(blocks);
}

// A daemon-backed command from the page, timed the same way, alone and while 64 requests
// hang inside the stand-in service.
async function daemonCommand(client) {
  return summary(await client.eval("main", `(async () => {
    const { invoke } = DesktopBridge.core;
    for (let i = 0; i < 100; i++) await invoke("desktop_auth_status");
    const blocks = [];
    for (let b = 0; b < 60; b++) {
      const start = performance.now();
      for (let i = 0; i < 20; i++) await invoke("desktop_auth_status");
      blocks.push((performance.now() - start) / 20);
    }
    return blocks;
  })()`));
}

// The chat list and a page of the 300-message chat, signed in against the seeded stand-in,
// timed like the daemon-backed command above.
async function chatReads() {
  const client = await startClient({ profile: profileWithDevAccount() });
  try {
    await client.eval("main", `DesktopBridge.core.invoke("desktop_login", ${JSON.stringify(DEV_ACCOUNT)})`);
    const time = (call) => client.eval("main", `(async () => {
      const { invoke } = DesktopBridge.core;
      const call = () => ${call};
      for (let i = 0; i < 50; i++) await call();
      const blocks = [];
      for (let b = 0; b < 60; b++) {
        const start = performance.now();
        for (let i = 0; i < 20; i++) await call();
        blocks.push((performance.now() - start) / 20);
      }
      return blocks;
    })()`);
    return {
      chats: summary(await time(`invoke("desktop_chats")`)),
      messages: summary(await time(
        `invoke("desktop_chat_messages", { chatId: "chat-long", before: "", limit: 80 })`)),
    };
  } finally {
    await client.stop();
  }
}

// Milliseconds from an EventSource's creation in the page to its run.completed, and the
// number of token events it took.
const timedFollow = (client, url) => client.eval("main", `new Promise((resolve, reject) => {
  let tokens = 0;
  const start = performance.now();
  const source = new EventSource(${JSON.stringify(url)});
  source.addEventListener("token", () => { tokens++; });
  source.addEventListener("run.completed", () => {
    source.close();
    resolve({ ms: performance.now() - start, tokens });
  });
  source.onerror = () => { source.close(); reject(new Error("stream error after " + tokens)); };
})`);

async function streamReads() {
  const EVENTS = 10_000;
  const profile = profileWithDevAccount();
  // ≈60 bytes on the wire each: "id: 12-3456\nevent: token\ndata: {"t":"…"}\n\n"
  const events = Array.from({ length: EVENTS - 1 }, (_, i) => ({ type: "token", data: { t: `piece-${String(i).padStart(10, "0")}` } }));
  events.push({ type: "run.completed" });
  scriptStandIn(profile, { run_scripts: [{ events }] });
  const client = await startClient({ profile });
  try {
    const invoke = (name, args) =>
      client.eval("main", `DesktopBridge.core.invoke(${JSON.stringify(name)}, ${JSON.stringify(args)})`);
    await invoke("desktop_login", DEV_ACCOUNT);
    const ticket = async (runId, afterId) => (await invoke("desktop_chat_stream_ticket", { runId, afterId })).url;
    const newRun = async (i) => (await invoke("desktop_send_chat_message",
      { chatId: "chat-empty", content: `bench ${i}`, clientMessageId: `u-bench-${i}`, artifactIds: [] })).run_id;
    await timedFollow(client, await ticket(await newRun(0), ""));  // warm-up
    const rates = [];
    let last;
    for (let i = 1; i <= 5; i++) {
      last = await newRun(i);
      const { ms, tokens } = await timedFollow(client, await ticket(last, ""));
      if (tokens !== EVENTS - 1) throw new Error(`took ${tokens} token events`);
      rates.push(EVENTS / (ms / 1000));
    }
    const replays = [];
    for (let i = 0; i < 5; i++) {
      const { ms, tokens } = await timedFollow(client, await ticket(last, `${last.slice(4)}-6000`));
      if (tokens !== 3999) throw new Error(`replayed ${tokens} token events`);
      replays.push(ms);
    }
    return { rate: summary(rates).median, replay: summary(replays).median };
  } finally {
    await client.stop();
  }
}

const LIVE_MARK = "КОНЕЦ-ОТВЕТА";

function liveAnswerScript() {
  const corpus = JSON.parse(readFileSync(new URL("./message-corpus.json", import.meta.url), "utf8"));
  let answer = "";
  for (const message of corpus) {
    if (answer.length >= 60_000) break;
    answer += `${message}\n\n`;
  }
  answer = `${answer.slice(0, 60_000 - LIVE_MARK.length - 2)}\n\n${LIVE_MARK}`;
  const size = Math.ceil(answer.length / 3000);
  const pieces = Array.from({ length: 3000 }, (_, i) => answer.slice(i * size, (i + 1) * size));
  const rows = Array.from({ length: 40 }, (_, i) => [
    { type: "activity.started", data: { activity_id: `row-${i}`, title: `Шаг ${i + 1}` }, delay_ms: 5 },
    { type: "activity.completed", data: { activity_id: `row-${i}`, title: `Шаг ${i + 1}` }, delay_ms: 5 },
  ]).flat();
  return [
    { type: "run.started" },
    ...rows,
    ...pieces.map((t) => ({ type: "token", data: { t }, delay_ms: 5 })),
    { type: "final", data: { t: answer }, delay_ms: 1000 },
    { type: "run.completed" },
  ];
}

// In the page: frame and tick timestamps from the first token on, and when the last token's
// text is on screen.
const LIVE_PROBE = `(() => {
  const probe = { frames: [], ticks: [], lastToken: 0, shown: 0, tokens: 0, started: false };
  window.__liveProbe = probe;
  const add = EventSource.prototype.addEventListener;
  EventSource.prototype.addEventListener = function (type, handler, options) {
    if (type === "run.completed") {
      return add.call(this, type, (event) => {
        handler(event);
        probe.completed = performance.now();
      }, options);
    }
    if (type !== "token") return add.call(this, type, handler, options);
    return add.call(this, type, (event) => {
      probe.started = true;
      probe.tokens += 1;
      handler(event);
      if (probe.tokens === 1) probe.firstToken = performance.now();
      if (event.data.includes(${JSON.stringify(LIVE_MARK.slice(-4))})) probe.lastToken = performance.now();
    }, options);
  };
  const frame = (now) => {
    if (probe.started) probe.frames.push(now);
    if (probe.lastToken && !probe.shown) {
      const cards = document.querySelectorAll("#chat-messages .message-row");
      const content = cards[cards.length - 1]?.querySelector(".message-content");
      const tail = content?.lastElementChild?.textContent || "";
      if (tail.includes(${JSON.stringify(LIVE_MARK)})) probe.shown = performance.now();
    }
    if (!probe.done) requestAnimationFrame(frame);
  };
  requestAnimationFrame(frame);
  const channel = new MessageChannel();
  channel.port1.onmessage = () => {
    if (probe.started) probe.ticks.push(performance.now());
    if (!probe.done) channel.port2.postMessage(0);
  };
  channel.port2.postMessage(0);
  return true;
})()`;

async function liveAnswer() {
  const loadBefore = loadavg()[0].toFixed(2);
  const profile = profileWithDevAccount();
  const client = await startClient({ profile });
  try {
    await useLanguage(client, "ru");
    await completeOnboarding(client);
    await signIn(client, DEV_ACCOUNT);
    await waitFor(client, visible("app-shell"), { what: "the application frame" });
    scriptStandIn(profile, { run_scripts: [{ events: liveAnswerScript() }] });
    await client.eval("main", LIVE_PROBE);
    await client.eval("main", `(() => {
      document.getElementById("new-chat").click();
      const field = document.getElementById("chat-input");
      field.value = "Длинный ответ";
      field.dispatchEvent(new KeyboardEvent("keydown", { key: "Enter", bubbles: true, cancelable: true }));
      return true;
    })()`);
    await waitFor(client, "window.__liveProbe.shown > 0", { timeoutMs: 120_000, what: "the last piece on screen" });
    const probe = await client.eval("main", `(() => {
      const p = window.__liveProbe;
      p.done = true;
      const end = p.lastToken;
      const gaps = (stamps) => stamps.filter((t) => t <= end).map((t, i, all) => (i ? t - all[i - 1] : 0));
      return { frames: gaps(p.frames), ticks: gaps(p.ticks), latency: p.shown - p.lastToken, tokens: p.tokens,
               duration: p.lastToken - p.firstToken };
    })()`);
    if (probe.tokens !== 3000) throw new Error(`took ${probe.tokens} token events`);
    // The repaints come once the run has ended and its final answer has been drawn, so that
    // neither falls in them, and after the answer, so that their 1.2 s and more of whole-window
    // frames do not come before it.
    await waitFor(client, "window.__liveProbe.completed > 0", { timeoutMs: 30_000, what: "the run's end" });
    await delay(2000);
    const cadence = await displayCadence(client);
    const floor = await repaintFloor(client, probe.duration);
    const frames = summary(probe.frames.slice(1));
    return {
      longestGap: largest(probe.frames, probe.ticks),
      frameP50: frames.median,
      frameP99: frames.p99,
      latency: probe.latency,
      cadence,
      floor,
      duration: probe.duration,
      loadBefore,
    };
  } finally {
    await client.stop();
  }
}

function hangRequests(client, count) {
  const d = client.descriptor();
  writeFileSync(join(client.runtimeDir, "stand-in-control.json"),
                JSON.stringify({ rules: [{ path: "/v1/bench-hang", hang: true }] }));
  const agent = new http.Agent({ keepAlive: false, maxSockets: Infinity });
  const requests = [];
  for (let i = 0; i < count; i++) {
    const req = http.request({ host: "127.0.0.1", port: 43137, path: "/v1/bench-hang", agent,
                               headers: { "x-yuvo-desktop-ipc": d.ipc_token } });
    req.on("error", () => {});
    req.end();
    requests.push(req);
  }
  return () => requests.forEach((r) => r.destroy());
}

// Calls per second over `total` calls with `inFlight` of them in flight; the median of
// `rounds` rounds.
// YUVO_BENCH_THROUGHPUT_CALLS makes the rounds shorter, so that each stays within the control
// channel's time limit on a loaded machine.
const THROUGHPUT_CALLS = Number(process.env.YUVO_BENCH_THROUGHPUT_CALLS ?? 20000);

async function throughput(client, cmd, args, { total = THROUGHPUT_CALLS, inFlight = 64, rounds = 5 } = {}) {
  const rates = await client.eval("main", `(async () => {
    const { invoke } = DesktopBridge.core;
    const run = async (n) => {
      let next = 0;
      const lane = async () => {
        while (next < n) {
          next++;
          await invoke(${JSON.stringify(cmd)}, ${JSON.stringify(args)}).catch(() => {});
        }
      };
      await Promise.all(Array.from({ length: ${inFlight} }, lane));
    };
    await run(2000);  // warm-up: workers started, code paths hot
    const rates = [];
    for (let r = 0; r < ${rounds}; r++) {
      const start = performance.now();
      await run(${total});
      rates.push(${total} / ((performance.now() - start) / 1000));
    }
    return rates;
  })()`, { timeout: 120_000 });
  return summary(rates).median;
}

// Synchronous and asynchronous rounds in turn, so both meet the same moments of a shared
// machine: the rates of each and the ratio of each pair of rounds.
async function throughputInTurn(client, rounds = Number(process.env.YUVO_BENCH_THROUGHPUT_ROUNDS ?? 9)) {
  const sync = [];
  const async = [];
  const ratios = [];
  await throughput(client, "desktop_chat_approvals", {}, { total: 2000, rounds: 1 });
  for (let r = 0; r < rounds; r++) {
    const s = await throughput(client, "desktop_set_language", {}, { rounds: 1 });
    const a = await throughput(client, "desktop_chat_approvals", {}, { rounds: 1 });
    sync.push(s);
    async.push(a);
    ratios.push(a / s);
  }
  return { sync: summary(sync), async: summary(async), ratio: summary(ratios) };
}

function printThroughput(t) {
  console.log(`throughput with 64 in flight, rounds of ${THROUGHPUT_CALLS} calls in turn: sync p50 ${t.sync.median.toFixed(0)} calls/s, ` +
              `async p50 ${t.async.median.toFixed(0)} calls/s; async ÷ sync per pair p50 ${t.ratio.median.toFixed(2)}, ` +
              `lowest ${t.ratio.min.toFixed(2)} (${t.ratio.n} pairs; target >= 0.9; load average ${loadavg()[0].toFixed(0)} ` +
              `on ${cpus().length} CPUs)`);
}

async function startToLoad(runs) {
  const samples = [];
  for (let i = 0; i < runs; i++) {
    const before = Date.now();
    const client = await startClient();
    try {
      const loadedAt = await client.eval("main", PAGE_LOAD_END);
      samples.push(loadedAt - before);
    } finally {
      await client.stop();
    }
  }
  return summary(samples);
}

// Resolves in the page once `done()` holds and the frame that carries it has been drawn: a
// composited page begins its next frame only after the compositor has drawn the last one.
const DRAWN = `(done) => new Promise((resolve) => {
  const check = () => {
    if (!done()) return void setTimeout(check, 0);
    requestAnimationFrame(() => requestAnimationFrame(() => resolve()));
  };
  check();
})`;

const REPO_FOLDERS = [
  { parent: "data", name: "samples", entries: 170 },
  { parent: "bench", name: "folder", entries: 5000 },
  { parent: "bench", name: "huge", entries: 50000 },
];

async function repositoryPane() {
  const { client, profile } = await startSignedIn();
  try {
    scriptStandIn(profile, { bench_repository: true });
    await switchView(client, "work");
    await waitFor(client, `[...document.querySelectorAll("#tasks-list .task-row")].some((r) => r.dataset.taskId === "task-ready")`,
      { what: "the ready task" });
    await client.eval("main", `(document.querySelector('#tasks-list .task-row[data-task-id="task-ready"]').click(), true)`);
    await waitFor(client, `document.getElementById("task-phase").textContent !== ""`, { what: "the task" });
    await client.eval("main", `(() => {
      if (document.getElementById("task-tools-panel").hidden) document.getElementById("refresh-tasks").click();
      document.getElementById("task-tab-files").click();
      return true;
    })()`);
    await waitFor(client, `[...document.querySelectorAll("#repo-tree .repo-entry .name")].some((n) => n.textContent === "bench")`,
      { what: "the top folder" });
    // Folders of 170, 5,000 and 50,000 entries in turn, so the three sizes share the machine's
    // moments: the list command's own round trip, then a click on the folder's row to its 160
    // rows drawn. One evaluation a round, so a loaded machine stays inside the channel's limit.
    const listing = Object.fromEntries(REPO_FOLDERS.map(({ entries }) => [entries, { list: [], click: [] }]));
    for (let round = 0; round < 21; round++) {
      const times = await client.eval("main", `(async () => {
        const drawn = ${DRAWN};
        const row = (name) => [...document.querySelectorAll("#repo-tree .repo-entry")].find((r) => r.querySelector(".name").textContent === name);
        const path = () => document.getElementById("repo-path").textContent;
        const out = [];
        for (const { parent, name } of ${JSON.stringify(REPO_FOLDERS)}) {
          document.getElementById("repo-root").click();
          await drawn(() => path() === "." && row(parent));
          row(parent).click();
          await drawn(() => path() === parent && row(name));
          let start = performance.now();
          await DesktopBridge.core.invoke("desktop_task_repository_list", { taskId: "task-ready", path: parent + "/" + name, limit: 160 });
          const list = performance.now() - start;
          start = performance.now();
          row(name).click();
          await drawn(() => path() === parent + "/" + name && document.querySelectorAll("#repo-tree .repo-entry").length === 160);
          out.push({ list, click: performance.now() - start });
        }
        return out;
      })()`);
      // The first round warms the paths up.
      if (round > 0) times.forEach((t, i) => {
        listing[REPO_FOLDERS[i].entries].list.push(t.list);
        listing[REPO_FOLDERS[i].entries].click.push(t.click);
      });
    }
    // One evaluation a page, so a loaded machine does not run one past the control channel's limit.
    await client.eval("main", `(async () => {
      const drawn = ${DRAWN};
      const more = document.getElementById("repo-read-more");
      document.getElementById("repo-up").click();
      await drawn(() => document.getElementById("repo-path").textContent === "bench" &&
        [...document.querySelectorAll("#repo-tree .repo-entry .name")].some((n) => n.textContent === "long.log"));
      [...document.querySelectorAll("#repo-tree .repo-entry")].find((r) => r.querySelector(".name").textContent === "long.log").click();
      await drawn(() => document.getElementById("repo-view-title").textContent === "bench/long.log" && !more.hidden);
      window.__readCursor = { start: 1, column: 0 };
      return true;
    })()`);
    const pages = { shown: [], read: [] };
    for (let page = 2; page <= 50; page++) {
      pages.shown.push({ page, ms: await client.eval("main", `(async () => {
        const drawn = ${DRAWN};
        let changed = false;
        const watch = new MutationObserver(() => { changed = true; });
        watch.observe(document.getElementById("repo-view-content"), { childList: true, subtree: true, characterData: true });
        const start = performance.now();
        document.getElementById("repo-read-more").click();
        await drawn(() => changed);
        watch.disconnect();
        return performance.now() - start;
      })()`) });
    }
    for (let page = 1; page <= 50; page++) {
      pages.read.push({ page, ms: await client.eval("main", `(async () => {
        const cursor = window.__readCursor;
        const start = performance.now();
        const answer = await DesktopBridge.core.invoke("desktop_task_repository_read",
          { taskId: "task-ready", path: "bench/long.log", start: cursor.start, column: cursor.column, limit: 180 });
        const ms = performance.now() - start;
        window.__readCursor = answer.repository.next_cursor;
        return ms;
      })()`) });
    }
    pages.lines = await client.eval("main", `document.getElementById("repo-view-content").textContent.split("\\n").length`);
    const pick = (rows, from, to) => summary(rows.filter((r) => r.page >= from && r.page <= to).map((r) => r.ms)).median;
    return {
      listing: Object.fromEntries(Object.entries(listing).map(([n, t]) => [n, { list: summary(t.list), click: summary(t.click) }])),
      early: pick(pages.shown, 2, 5),
      late: pick(pages.shown, 46, 50),
      readEarly: pick(pages.read, 1, 5),
      readLate: pick(pages.read, 46, 50),
      lines: pages.lines,
    };
  } finally {
    await client.stop();
  }
}

function printRepositoryPane(repo) {
  for (const [entries, t] of Object.entries(repo.listing)) {
    console.log(`repository pane, a folder of ${entries} entries: the list command p50 ${t.list.median.toFixed(0)} ms, ` +
                `p99 ${t.list.p99.toFixed(0)} ms (the stand-in's time included); click to its tree drawn (160 rows) p50 ${t.click.median.toFixed(0)} ms, ` +
                `p99 ${t.click.p99.toFixed(0)} ms (${t.click.n} clicks; target <= 100 ms)`);
  }
  console.log(`repository pane: "Ещё строки" to the lines ` +
              `drawn: pages 2-5 p50 ${repo.early.toFixed(0)} ms, pages 46-50 p50 ${repo.late.toFixed(0)} ms, ratio ` +
              `${(repo.late / repo.early).toFixed(2)} (targets <= 100 ms each, ratio <= 1.5); the read command alone (the stand-in's time included): ` +
              `pages 1-5 p50 ${repo.readEarly.toFixed(0)} ms, pages 46-50 p50 ${repo.readLate.toFixed(0)} ms ` +
              `(${repo.lines} lines shown at the end)`);
}

function printChatReads(chat) {
  const fmt = (x) => x.toFixed(3);
  console.log(`desktop_chats (seeded list): median ${fmt(chat.chats.median)} ms, p99 ${fmt(chat.chats.p99)} ms; ` +
              `desktop_chat_messages (300-message chat, limit 80): median ${fmt(chat.messages.median)} ms, ` +
              `p99 ${fmt(chat.messages.p99)} ms (${chat.chats.n} blocks of 20 calls, the stand-in's time included; target median <= 2 ms each)`);
}

// The longest gap is judged against the same client's full-window repaint, measured right after
// in the same run: at most twice it, and at most 50 ms where the repaint is at most 25 ms. On a
// loaded machine that repaint alone has longer gaps than that over as many seconds, so its own
// longest gap over the answer's duration is printed beside, as the floor of the figure.
function printLiveAnswer(live) {
  const allowed = live.cadence <= HALF_RATE_MS ? Math.min(50, 2 * live.cadence) : 2 * live.cadence;
  console.log(`live answer (40 rows, 60 KB as 3000 tokens at 200/s): longest main-thread gap ` +
              `${live.longestGap.toFixed(0)} ms, ${(live.longestGap / live.cadence).toFixed(1)}x the full-window repaint of ` +
              `${live.cadence.toFixed(0)} ms (target <= ${allowed.toFixed(0)}); floor: the same repaint alone for ` +
              `${(live.duration / 1000).toFixed(1)} s has its longest gap ${live.floor.longest.toFixed(0)} ms ` +
              `(${(live.longestGap / live.floor.longest).toFixed(2)}x it, repaint median ${live.floor.cadence.toFixed(0)} ms); ` +
              `frame interval p50 ${live.frameP50.toFixed(1)} ms, ` +
              `p99 ${live.frameP99.toFixed(1)} ms (target <= 33), last token to its text ${live.latency.toFixed(0)} ms ` +
              `(target <= 100); ${describeCadence(live.cadence)}; load average ${live.loadBefore} before, ` +
              `${loadavg()[0].toFixed(2)} after`);
}

if (process.env.YUVO_BENCH_ONLY === "live") {
  printLiveAnswer(await liveAnswer());
  process.exit(0);
}
if (process.env.YUVO_BENCH_ONLY === "chat") {
  printChatReads(await chatReads());
  process.exit(0);
}
if (process.env.YUVO_BENCH_ONLY === "throughput") {
  const only = await startClient();
  try {
    printThroughput(await throughputInTurn(only));
  } finally {
    await only.stop();
  }
  process.exit(0);
}
if (process.env.YUVO_BENCH_ONLY === "call") {
  printCallBench(await callBench(summary));
  process.exit(0);
}
if (process.env.YUVO_BENCH_ONLY === "dictation") {
  printDictationBench(await dictationBench(summary));
  process.exit(0);
}
if (process.env.YUVO_BENCH_ONLY === "repository") {
  printRepositoryPane(await repositoryPane());
  process.exit(0);
}

const client = await startClient();
let rt, unloaded, loaded, rates;
try {
  rt = await roundTrip(client);
  rates = await throughputInTurn(client);
  await client.eval("main", 'DesktopBridge.core.invoke("desktop_runtime_status")');
  unloaded = await daemonCommand(client);
  const release = hangRequests(client, 64);
  try {
    await new Promise((r) => setTimeout(r, 500));
    loaded = await daemonCommand(client);
  } finally {
    release();
  }
} finally {
  await client.stop();
}
const fmt = (x) => x.toFixed(3);
console.log(`desktop_auth_status from the page: median ${fmt(unloaded.median)} ms, ` +
            `p99 ${fmt(unloaded.p99)} ms; while 64 requests hang: median ${fmt(loaded.median)} ms, ` +
            `p99 ${fmt(loaded.p99)} ms; ratio ${(loaded.median / unloaded.median).toFixed(2)} ` +
            `(${unloaded.n} blocks of 20 calls, the stand-in's time included; targets median <= 2 ms, ratio <= 1.5)`);
console.log(`round trip desktop_show_main: median ${fmt(rt.median)} ms, p99 ${fmt(rt.p99)} ms ` +
            `(${rt.n} blocks of 100 calls; target median <= 0.5 ms)`);
printThroughput(rates);
printChatReads(await chatReads());
const start = await startToLoad(Number(process.env.YUVO_BENCH_STARTS ?? 10));
console.log(`process start to main page load: median ${start.median.toFixed(0)} ms, ` +
            `p99 ${start.p99.toFixed(0)} ms (${start.n} starts; target <= 700 ms)`);
const stream = await streamReads();
console.log(`run stream in the page's EventSource: ${stream.rate.toFixed(0)} events/s ` +
            `(10000-event run, median of 5; target >= 5000); 4000 events replayed after an after_id: ` +
            `${stream.replay.toFixed(0)} ms (median of 5; target <= 1000 ms)`);
printLiveAnswer(await liveAnswer());
printWorkViewBench(await workViewBench());
printRepositoryPane(await repositoryPane());
printCallBench(await callBench(summary));
printDictationBench(await dictationBench(summary));
