// Memory kept per long live answer, in the real client against the stand-in (run through
// bench/run.sh or alone under tests/gui/run-under-xvfb.sh; never as a test). With the
// 300-message chat open, then YUVO_LIVE_ANSWERS answers of about 70 KB streamed in a row, each
// in a new chat (1,400 token events 5 ms apart), then the 300-message chat opened again. The
// client's own processes (the stand-in apart) are counted after the first answer, after the
// 10th and the 20th, and after the switch: PSS, and distinct resident (every physical page of
// the processes once).
// Beside it, the floor of the engine: the same page builds the same answer's nodes with the
// page's own renderer 20 times, each dropped, and is counted the same way: what that grows by
// is freed memory the engine's allocator keeps, not something the page holds.
// Before all of it, one short answer is streamed in another chat (YUVO_BENCH_WARM=0 leaves it
// out), as the floor's page draws a short one first: what a process builds once for its first
// streamed answer is not memory an answer keeps.
// Before the 20, the check of a single long answer: with the 300-message chat open, one answer of
// about 60 KB in it, then another chat opened, with its floor beside it (a bare page in a process
// of its own that builds the same answer and drops it, `bareFloor`) and the ratio to it; then
// that chat opened again, timed, beside the time the page takes to draw the answer from its
// text. After the 20, the same answers opened again from storage after a reload, which tells
// what streaming adds to showing the same texts.
// Each figure is split by process (the client, the web process, the network process) and the
// web process by kind of memory. The JavaScript heap comes from the engine's collector log,
// switched on in this benchmark's client only (YUVO_BENCH_JS_HEAP=0 leaves it off): the heap's
// size after the last collection and how many collections, and how many full ones, there were.
// (The engine here refuses the option that would let a page force a collection.)
import "./as-a-user-runs.mjs";
import { readFileSync } from "node:fs";
import { cpus, loadavg } from "node:os";
import { setTimeout as delay } from "node:timers/promises";
import { descendants, startClient } from "../tests/gui/lib/client.mjs";
import { DEV_ACCOUNT, completeOnboarding, profileWithDevAccount, scriptStandIn, signIn, textOf, useLanguage, visible,
         waitFor } from "../tests/gui/lib/main-page.mjs";
import { anonymousRegions, distinctResidentKb, grownRegions, pssByKind, rollup } from "./process-memory.mjs";

const ANSWERS = Number(process.env.YUVO_LIVE_ANSWERS ?? 20);
const SETTLE_MS = Number(process.env.YUVO_BENCH_SETTLE_MS ?? 3000);
const JS_HEAP = process.env.YUVO_BENCH_JS_HEAP !== "0";
const MARK = "Конец ответа 70.";
const SHORT_MARK = "Конец ответа 60.";
const WARM_MARK = "Конец короткого ответа.";
// YUVO_BENCH_WARM=0: the 60 KB answer is the first one the process streams.
const WARM = process.env.YUVO_BENCH_WARM !== "0";
const counted = new Set([1, 10, 20, ANSWERS]);

function answerText(size = 70_000, mark = MARK) {
  const corpus = JSON.parse(readFileSync(new URL("./message-corpus.json", import.meta.url), "utf8"));
  let answer = "";
  for (let i = 0; answer.length < size; i++) answer += `${corpus[i % corpus.length]}\n\n`;
  return `${answer.slice(0, size - mark.length - 2)}\n\n${mark}`;
}

function script(answer) {
  const size = Math.ceil(answer.length / 1400);
  const pieces = Array.from({ length: 1400 }, (_, i) => answer.slice(i * size, (i + 1) * size));
  return [
    { type: "run.started" },
    ...pieces.map((t) => ({ type: "token", data: { t }, delay_ms: 5 })),
    { type: "final", data: { t: answer }, delay_ms: 200 },
    { type: "run.completed" },
  ];
}

const kindsOf = (pid) => {
  try {
    return pssByKind(pid);
  } catch {
    return { heap: 0, anon: 0, shared: 0, file: 0 };
  }
};

// The JavaScript heap as the collector's log gives it: its size after the last collection, and
// how many collections (and how many of them full) the page has had. Null without the log.
function jsHeap(client) {
  if (!JS_HEAP) return null;
  const log = client.log();
  // Workers have heaps of their own: the page's is the one that collects most often.
  const runs = [...log.matchAll(/\[GC<(0x[0-9a-f]+)>: START [A-Z] \d+kb => (\w+)[\s\S]*?=>\s*(\d+)\s*kb, p=/gi)]
    .map((m) => ({ heap: m[1], full: m[2] === "FullCollection", size: Number(m[3]) }));
  if (runs.length === 0) return null;
  const counts = new Map();
  for (const run of runs) counts.set(run.heap, (counts.get(run.heap) ?? 0) + 1);
  const page = [...counts].sort((a, b) => b[1] - a[1])[0][0];
  const own = runs.filter((run) => run.heap === page);
  return { heap: own[own.length - 1].size, collections: own.length, full: own.filter((run) => run.full).length };
}

async function measure(client) {
  const js = jsHeap(client);
  const standIn = client.descriptor()?.pid;
  const own = [{ pid: client.pid, comm: "yuvoai-desktop" }, ...descendants(client.pid)].filter((p) => p.pid !== standIn);
  const parts = own.map((p) => ({ ...p, ...rollup(p.pid) }));
  const sumOf = (re) => parts.filter((p) => re.test(p.comm)).reduce((n, p) => n + p.pss, 0);
  const webPids = parts.filter((p) => /WebProcess|WebKitWeb/.test(p.comm)).map((p) => p.pid);
  const kinds = { heap: 0, anon: 0, shared: 0, file: 0 };
  for (const pid of webPids) for (const [k, v] of Object.entries(kindsOf(pid))) kinds[k] += v;
  const regions = new Map();
  for (const pid of webPids) {
    try {
      for (const [start, region] of anonymousRegions(pid)) regions.set(start, region);
    } catch {
      // The process ended between the listing and the read.
    }
  }
  return {
    regions,
    pss: parts.reduce((n, p) => n + p.pss, 0),
    distinct: distinctResidentKb(own.map((p) => p.pid)),
    ui: sumOf(/^yuvoai-desktop$/),
    web: sumOf(/WebProcess|WebKitWeb/),
    network: sumOf(/NetworkProc|WebKitNetwork/),
    kinds,
    js,
  };
}

const lastCardText = `((document.querySelector("#chat-messages .message-row:last-of-type .message-content") || {}).textContent || "")`;
const runIdle = `document.getElementById("chat-run-state").hidden && document.getElementById("stop-chat-run").hidden`;
const openChat = (title) => `(() => {
  const row = [...document.querySelectorAll("#chats-list .chat-row")].find((r) => r.textContent.includes(${JSON.stringify(title)}));
  row.click();
  return true;
})()`;

// The floor of the single answer's check: a bare page of the client's own origin, in a web
// process of its own beside the chat's, with the chat page's style sheets and a message card's
// frame as wide as the chat's list, builds the same final answer's nodes with the page's own
// renderer, lays them out and drops them. Its process is counted as the chat's are (every page
// once, distinct resident), alone: what it grows by is what the engine and the allocators keep
// of a dropped answer, which no page can give back. "built" makes the answer's nodes at once,
// as a chat opened from storage does; "streamed" feeds the same pieces through the live renderer
// a frame at a time, as the answer came; "kept" is "built" with the nodes held afterwards out of
// the document, as a card kept for reopening is: it less "built" is what keeping it costs.
const BARE_URL = "yuvoai://localhost/test/blank.html";

async function bareFloor(client, text, mode, label) {
  const sheets = await client.eval("main", `[...document.querySelectorAll('link[rel="stylesheet"]')].map((l) => l.getAttribute("href"))`);
  const width = await client.eval("main", `document.getElementById("chat-messages").clientWidth`);
  const webPids = () => descendants(client.pid).filter((p) => /WebProcess|WebKitWeb/.test(p.comm)).map((p) => p.pid);
  const earlier = new Set(webPids());
  const opened = await client.ctl("open-window", label, BARE_URL, "x-none", "null");
  if (opened.code !== 0) throw new Error(`open-window: ${opened.stderr}`);
  try {
    await client.waitLoad(label);
    await client.eval(label, `(async () => {
      for (const href of ${JSON.stringify(sheets)}) {
        const link = document.createElement("link");
        link.rel = "stylesheet";
        link.href = href;
        const loaded = new Promise((resolve) => { link.onload = link.onerror = resolve; });
        document.head.appendChild(link);
        await loaded;
      }
      const { renderMessage } = await import("/message-presentation.js");
      const { createLiveMessage } = await import("/live-message.js");
      window.__floor = { renderMessage, createLiveMessage };
      return true;
    })()`);
    // A first, short answer the same way: the engine's compiled code, the fonts' glyphs and the
    // style caches are made once per process, and the chat's page had them before its answer.
    await client.eval(label, build(mode, text.slice(0, 4000), width, false), { timeout: 180_000 });
    // Only the bare page's process is counted: the chat's own process goes on giving back what
    // its answer left while the floor runs.
    const own = webPids().filter((pid) => !earlier.has(pid));
    if (own.length !== 1) throw new Error(`the bare page's web process not told apart (${own.length} new)`);
    const count = () => ({ distinct: distinctResidentKb(own), pss: rollup(own[0]).pss });
    await delay(SETTLE_MS);
    const unbuilt = count();
    const nodes = await client.eval(label, build(mode, text, width, true), { timeout: 180_000 });
    await delay(SETTLE_MS);
    const dropped = count();
    return { unbuilt, dropped, nodes };
  } finally {
    await client.ctl("close", label);
    // The closed page's process ends a little later: counted in the next figure, it would be
    // memory that went.
    for (let i = 0; i < 200 && webPids().some((pid) => !earlier.has(pid)); i++) await delay(50);
  }
}

// An evaluation that builds `text` as `mode` says in a card's frame `width` pixels wide, lays
// it out, drops it, and gives the number of elements it was drawn with.
function build(mode, text, width, last) {
  return `new Promise((resolve) => {
      const { renderMessage, createLiveMessage } = window.__floor;
      const text = ${JSON.stringify(text)};
      const list = document.createElement("div");
      list.className = "chat-messages";
      list.style.width = "${width}px";
      const row = document.createElement("article");
      row.className = "message-row assistant";
      const column = document.createElement("div");
      column.className = "message-column";
      const card = document.createElement("div");
      card.className = "message-card";
      column.appendChild(card);
      row.appendChild(column);
      list.appendChild(row);
      document.body.appendChild(list);
      const done = () => {
        const count = card.getElementsByTagName("*").length;
        list.remove();
        // "kept": held out of the document afterwards, as the chat keeps a card for reopening.
        if (${last} && ${JSON.stringify(mode)} === "kept") window.__kept = card;
        if (${last}) delete window.__floor;
        requestAnimationFrame(() => resolve(count));
      };
      if (${JSON.stringify(mode)} !== "streamed") {
        // With a clock that stands still: the whole answer drawn as the chat drew it, however
        // slow a loaded machine lexes it.
        card.appendChild(renderMessage(text, { now: () => 0 }));
        list.getBoundingClientRect();
        requestAnimationFrame(done);
        return;
      }
      const size = Math.ceil(text.length / 1400);
      const pieces = Array.from({ length: 1400 }, (_, i) => text.slice(i * size, (i + 1) * size));
      const live = createLiveMessage({});
      card.appendChild(live.root);
      let draft = "";
      let at = 0;
      const step = () => {
        // About as many pieces as the stream's 5 ms cadence brings in a frame.
        for (let k = 0; k < 3 && at < pieces.length; k++) draft += pieces[at++];
        live.update(draft);
        list.getBoundingClientRect();
        if (at < pieces.length) requestAnimationFrame(step);
        else done();
      };
      requestAnimationFrame(step);
    })`;
}

const mb = (kb) => (kb / 1024).toFixed(0);
const js = (m) => (m.js ? `; JS heap ${mb(m.js.heap)} MB after ${m.js.collections} collections (${m.js.full} full)` : "");
const line = (what, m) => `${what}: PSS ${mb(m.pss)} MB (client ${mb(m.ui)}, web ${mb(m.web)} [C heap ${mb(m.kinds.heap)}, ` +
  `anonymous ${mb(m.kinds.anon)}, shared ${mb(m.kinds.shared)}, files ${mb(m.kinds.file)}], network ${mb(m.network)}), ` +
  `distinct resident ${mb(m.distinct)} MB${js(m)} [load ${loadavg()[0].toFixed(1)}]`;
const delta = (m, from) => `PSS ${mb(m.pss - from.pss)} MB (web ${mb(m.web - from.web)}, client ${mb(m.ui - from.ui)}), ` +
  `distinct ${mb(m.distinct - from.distinct)} MB` + (m.js && from.js ? `, JS heap ${mb(m.js.heap - from.js.heap)} MB` : "");
const openTitled = (title) => `(() => {
  const row = [...document.querySelectorAll("#chats-list .chat-row")].find((r) => r.querySelector(".chat-row-title")?.textContent === ${JSON.stringify(title)});
  if (!row) return false;
  row.click();
  return true;
})()`;
// The page's expression for "the chat titled `title` is the open one".
const activeChat = (title) =>
  `document.querySelector("#chats-list .chat-history-row.active .chat-row-title")?.textContent === ${JSON.stringify(title)}`;
const otherChat = `(() => {
  const row = [...document.querySelectorAll("#chats-list .chat-row")].find((r) => !r.textContent.includes("Длинная переписка") && !r.textContent.includes("Длинный ответ"));
  row.click();
  return row.querySelector(".chat-row-title").textContent;
})()`;

async function send(client, text) {
  await client.eval("main", `(() => {
    const field = document.getElementById("chat-input");
    field.value = ${JSON.stringify(text)};
    field.dispatchEvent(new KeyboardEvent("keydown", { key: "Enter", bubbles: true, cancelable: true }));
    return true;
  })()`);
}

// A part after the main check that fails is told and skipped: the figures before it stand.
async function phase(name, step) {
  // YUVO_BENCH_SKIP names parts to leave out ("storage,replay,floor"), for a shorter run.
  if ((process.env.YUVO_BENCH_SKIP ?? "").split(",").includes(name)) return;
  try {
    await step();
  } catch (error) {
    console.log(`  (${name} stopped: ${String(error?.message ?? error).split("\n")[0]})`);
  }
}

const answer = answerText();
const shortAnswer = answerText(60_000, SHORT_MARK);
// Signed in as the tests do, with a longer wait for the frame: a loaded machine boots slowly.
const profile = profileWithDevAccount();
const client = await startClient({ profile, env: JS_HEAP ? { JSC_logGC: "1" } : {} });
try {
  await useLanguage(client, "ru");
  await completeOnboarding(client);
  await signIn(client, DEV_ACCOUNT);
  await waitFor(client, visible("app-shell"), { timeoutMs: 120_000, what: "the application frame" });
} catch (error) {
  const shown = await client.eval("main", `"error: " + (document.getElementById("login-error")?.textContent ?? "") + "; login: " + document.getElementById("login")?.value + "; busy: " + document.getElementById("login-submit")?.disabled`).catch(() => "");
  console.error(`sign-in did not finish; the page shows: ${shown}`);
  await client.stop();
  throw error;
}
// Printed as they come: a loaded machine may cut the run short.
const rows = { push: (row) => console.log(`  ${row}`) };
console.log(`live answers of ${(answer.length / 1000).toFixed(0)} KB (${answer.length} characters), ${ANSWERS} in a row` +
  `${WARM ? ", after a short answer streamed in another chat" : ", the first answer the process streams"}:`);
try {
  await waitFor(client, `document.querySelectorAll("#chats-list .chat-row").length > 5`, { what: "the chat list" });
  if (WARM) {
    // A short answer streamed in another chat first, as the floor's page draws a short one
    // first: what the first answer of a process builds once (the streaming path's compiled
    // code, glyphs, style caches) is not what an answer keeps.
    const warm = await client.eval("main", otherChat);
    await waitFor(client, activeChat(warm), { what: "the chat of the short answer" });
    scriptStandIn(profile, { run_scripts: [{ events: script(answerText(4_000, WARM_MARK)) }] });
    await send(client, "Короткий ответ");
    await waitFor(client, `${runIdle} && ${lastCardText}.endsWith(${JSON.stringify(WARM_MARK)})`, { timeoutMs: 120_000, what: "the short answer" });
  }
  await client.eval("main", openChat("Длинная переписка"));
  await waitFor(client, `document.querySelectorAll("#chat-messages .message-row").length === 80`, { what: "the long chat" });
  await delay(SETTLE_MS);
  const before = await measure(client);
  rows.push(line("the 300-message chat open", before));
  // One answer of about 60 KB in the open chat, then another chat opened.
  scriptStandIn(profile, { run_scripts: [{ events: script(shortAnswer) }] });
  await send(client, "Длинный ответ здесь");
  await waitFor(client, `${runIdle} && ${lastCardText}.endsWith(${JSON.stringify(SHORT_MARK)})`, { timeoutMs: 180_000, what: "the 60 KB answer" });
  await delay(SETTLE_MS);
  const answered = await measure(client);
  rows.push(`${line("after a 60 KB answer in it", answered)}; since before it: ${delta(answered, before)}`);
  // Marked, to tell after a reopen whether the answer's card was kept or built again.
  await client.eval("main", `(document.querySelector("#chat-messages .message-row:last-of-type").__seen = true, true)`);
  const other = await client.eval("main", otherChat);
  await waitFor(client, `${activeChat(other)} && ` +
    `!${lastCardText}.endsWith(${JSON.stringify(SHORT_MARK)})`, { what: "another chat" });
  await delay(SETTLE_MS);
  const away = await measure(client);
  rows.push(`${line("after switching to another chat", away)}; since before the answer: ${delta(away, before)} (target <= 20 MB)`);
  // Where in the web process it grew: the engine's heaps, or a thread's arena of the C library.
  rows.push(`  web process mappings grown since before the answer: ${grownRegions(before.regions, away.regions)}`);
  await phase("bare", async () => {
    const grew = away.distinct - before.distinct;
    for (const mode of ["built", "kept", "streamed"]) {
      const floor = await bareFloor(client, shortAnswer, mode, `floor-${mode}`);
      const growth = floor.dropped.distinct - floor.unbuilt.distinct;
      const ratio = growth > 0 ? `${(grew / growth).toFixed(1)}x the floor` : "the floor grew by nothing";
      const how = { built: "builds", kept: "builds and keeps", streamed: "streams" }[mode];
      rows.push(`  floor, a bare page that ${how} the same answer (${floor.nodes} elements), ` +
                `lays it out and ${mode === "kept" ? "takes it out" : "drops it"}: its web process distinct ${mb(growth)} MB (PSS ` +
                `${mb(floor.dropped.pss - floor.unbuilt.pss)} MB); the answer and the switch: distinct ` +
                `${mb(grew)} MB, ${ratio} [load ${loadavg()[0].toFixed(1)}]`);
    }
  });
  // What keeping the answer's card saves: the chat with it opened again, click to drawn, three
  // times, another chat between.
  const reopened = [];
  for (let i = 0; i < 3; i++) {
    if (i > 0) {
      const away = await client.eval("main", otherChat);
      await waitFor(client, `${activeChat(away)} && ` +
        `!${lastCardText}.endsWith(${JSON.stringify(SHORT_MARK)})`, { what: "another chat" });
    }
    reopened.push(await client.eval("main", `new Promise((resolve) => {
      const start = performance.now();
      ${openChat("Длинная переписка")};
      const check = () => ${lastCardText}.endsWith(${JSON.stringify(SHORT_MARK)})
        ? requestAnimationFrame(() => resolve({ ms: performance.now() - start,
            kept: document.querySelector("#chat-messages .message-row:last-of-type").__seen === true }))
        : requestAnimationFrame(check);
      requestAnimationFrame(check);
    })`));
  }
  // Beside it, what drawing the answer from its stored text costs the page: the renderer's
  // nodes made and laid out in a card's frame, then dropped.
  const drawn = await client.eval("main", `(async () => {
    const { renderMessage } = await import("/message-presentation.js");
    const list = document.getElementById("chat-messages");
    const times = [];
    let elements = 0;
    for (let i = 0; i < 3; i++) {
      const host = document.createElement("div");
      host.className = "message-card";
      host.style.cssText = "position:absolute;left:-10000px;top:0;width:" + list.clientWidth + "px";
      const start = performance.now();
      host.appendChild(renderMessage(${JSON.stringify(shortAnswer)}, {}));
      const built = performance.now();
      document.body.appendChild(host);
      host.getBoundingClientRect();
      // A kept card is laid out again too when it is shown: only the building is saved.
      times.push({ build: built - start, layout: performance.now() - built });
      elements = host.getElementsByTagName("*").length;
      host.remove();
      await new Promise((resolve) => requestAnimationFrame(resolve));
    }
    return { times, elements };
  })()`);
  rows.push(`  the chat with the 60 KB answer opened again (click to drawn): ${reopened.map((r) => r.ms.toFixed(0)).join(", ")} ms; ` +
            `the answer's card ${reopened[0].kept ? "kept" : "built again"}; the answer drawn from its text alone ` +
            `(${drawn.elements} elements): built in ${drawn.times.map((t) => t.build.toFixed(0)).join(", ")} ms, ` +
            `then laid out in ${drawn.times.map((t) => t.layout.toFixed(0)).join(", ")} ms [load ${loadavg()[0].toFixed(1)}]`);
  scriptStandIn(profile, { run_scripts: [{ events: script(answer) }] });
  // The 20 start from the long chat, as before.
  await waitFor(client, `document.querySelectorAll("#chat-messages .message-row").length === 80`, { what: "the long chat once more" });
  let first = null;
  for (let n = 1; n <= ANSWERS; n++) {
    await client.eval("main", `(() => {
      document.getElementById("new-chat").click();
      return true;
    })()`);
    await waitFor(client, `${textOf("chat-current-title")} !== "Длинная переписка" && document.querySelectorAll("#chat-messages .message-row").length === 0`,
      { what: "a new chat" });
    await send(client, `Длинный ответ ${n}`);
    await waitFor(client, `${runIdle} && ${lastCardText}.endsWith(${JSON.stringify(MARK)})`,
      { timeoutMs: 180_000, what: `answer ${n}` });
    if (!counted.has(n)) continue;
    await delay(SETTLE_MS);
    const m = await measure(client);
    first ??= m;
    // Elements in the document: a page that keeps old answers in view would grow here.
    const nodes = await client.eval("main", `(() => {
      const by = new Map();
      for (const node of document.getElementsByTagName("*")) {
        const home = node.parentElement?.closest("[id]")?.id ?? "(none)";
        by.set(home, (by.get(home) ?? 0) + 1);
      }
      const top = [...by].sort((a, b) => b[1] - a[1]).slice(0, 4).map(([id, n]) => id + " " + n).join(", ");
      return document.getElementsByTagName("*").length + " (most under: " + top + ")";
    })()`);
    rows.push(`${line(`after answer ${n}`, m)}; since answer 1: ${delta(m, first)}; ` +
              `${nodes} elements in the document`);
  }
  await client.eval("main", openChat("Длинная переписка"));
  await waitFor(client, `document.querySelectorAll("#chat-messages .message-row").length === 80`, { what: "the long chat again" });
  await delay(SETTLE_MS);
  const switched = await measure(client);
  rows.push(`${line("after switching to the 300-message chat", switched)}; since answer 1: ${delta(switched, first)} ` +
            `(target <= 60 MB over 20 answers)`);
  rows.push(`  web process mappings grown since answer 1: ${grownRegions(first.regions, switched.regions)}`);

  await phase("collect", async () => {
    // The collector's full pass, brought on from the page by objects that live through a few
    // young collections and then die: what the answers left that the page no longer holds goes
    // back to the engine with it, so this row tells garbage the collector has not reached yet
    // from memory something still holds.
    if (!JS_HEAP) return;
    const fullBefore = jsHeap(client)?.full ?? 0;
    for (let round = 0; round < 40 && (jsHeap(client)?.full ?? 0) === fullBefore; round++) {
      await client.eval("main", `new Promise((resolve) => {
        let keep = [];
        let step = 0;
        const more = () => {
          for (let i = 0; i < 100000; i++) keep.push({ i });
          if (++step < 20) setTimeout(more, 0);
          else {
            keep = null;
            resolve(true);
          }
        };
        more();
      })`, { timeout: 120_000 });
    }
    await delay(SETTLE_MS);
    const collected = await measure(client);
    rows.push(`${line("after the collector's full pass", collected)}; since answer 1: ${delta(collected, first)}; since before it: ${delta(collected, switched)}`);
  });

  await phase("storage", async () => {
    // The same answers shown from storage: a new document, the long chat, then each answer's chat.
    await client.reload("main");
    await waitFor(client, `document.querySelectorAll("#chats-list .chat-row").length > 5`, { what: "the chat list after the reload" });
    await client.eval("main", openChat("Длинная переписка"));
    await waitFor(client, `document.querySelectorAll("#chat-messages .message-row").length === 80`, { what: "the long chat after the reload" });
    await delay(SETTLE_MS);
    const reloaded = await measure(client);
    rows.push(`${line("after a reload, the 300-message chat open", reloaded)}`);
    let stored = null;
    for (let n = 1; n <= ANSWERS; n++) {
      if (!(await client.eval("main", openTitled(`Длинный ответ ${n}`)))) break;
      const asked = `[...document.querySelectorAll("#chat-messages .message-row.user .message-content")].some((e) => e.textContent.trim() === "Длинный ответ ${n}")`;
      await waitFor(client, `${asked} && ${lastCardText}.endsWith(${JSON.stringify(MARK)})`, { timeoutMs: 60_000, what: `stored answer ${n}` });
      if (!counted.has(n)) continue;
      await delay(SETTLE_MS);
      const m = await measure(client);
      stored ??= m;
      rows.push(`${line(`answer ${n} opened from storage`, m)}; since the first: ${delta(m, stored)}`);
    }
  });

  await phase("replay", async () => {
    // The live renderer alone: the same pieces added to a draft and drawn once a frame by the
    // page's own live renderer in a laid-out box, as a stream would, without a stream, a chat or
    // the bridge; then dropped. What this grows by per answer is the drawing's churn, not a chat.
    // YUVO_BENCH_REPLAY_MODES: "layout" (the default) draws in a laid-out box; "hidden" draws in
    // a box that is not displayed (nodes, no layout), "hidden-emptied" the same with the root
    // emptied before it is dropped; "strings" only grows the draft and reads it
    // whole each frame, as the renderer's comparisons do (no nodes at all).
    const REPLAYS = Number(process.env.YUVO_BENCH_REPLAYS ?? 10);
    const modes = (process.env.YUVO_BENCH_REPLAY_MODES ?? "layout").split(",");
    if (REPLAYS > 0) {
      await client.eval("main", `(async () => {
        const { createLiveMessage } = await import("/live-message.js");
        const text = ${JSON.stringify(answer)};
        const size = Math.ceil(text.length / 1400);
        const pieces = Array.from({ length: 1400 }, (_, i) => text.slice(i * size, (i + 1) * size));
        window.__replay = { createLiveMessage, pieces };
        return true;
      })()`);
      for (const mode of modes) {
        const replayStart = await measure(client);
        let replayFirst = null;
        for (let i = 1; i <= REPLAYS; i++) {
          await client.eval("main", `new Promise((resolve) => {
            const mode = ${JSON.stringify(mode)};
            const { createLiveMessage, pieces } = window.__replay;
            const host = document.createElement("div");
            host.style.cssText = mode.startsWith("hidden") ? "display:none" : "position:absolute;left:-10000px;top:0;width:700px";
            document.body.appendChild(host);
            const live = mode === "strings" ? null : createLiveMessage({});
            if (live) host.appendChild(live.root);
            let draft = "";
            let shown = "";
            let at = 0;
            const step = () => {
              // About as many pieces as a 5 ms cadence brings in a frame.
              for (let k = 0; k < 3 && at < pieces.length; k++) draft += pieces[at++];
              if (live) live.update(draft);
              else if (draft.startsWith(shown)) shown = draft.slice(0);
              if (mode === "layout") host.getBoundingClientRect();
              if (at < pieces.length) requestAnimationFrame(step);
              else {
                // "hidden-emptied": the renderer's nodes are taken out of its root before it goes.
                if (mode === "hidden-emptied") live.root.replaceChildren();
                host.remove();
                resolve(true);
              }
            };
            requestAnimationFrame(step);
          })`, { timeout: 180_000 });
          if (i !== 1 && i !== REPLAYS) continue;
          await delay(SETTLE_MS);
          const m = await measure(client);
          replayFirst ??= m;
          rows.push(`${line(`replayed (${mode}) ${i} times`, m)}; since the start of these replays: ${delta(m, replayStart)}` +
                    (i === 1 ? "" : `; since the first: ${delta(m, replayFirst)}`));
        }
      }
      await client.eval("main", `(delete window.__replay, true)`);
    }
  });

  await phase("floor", async () => {
    // The engine's floor: the same answer built by the page's renderer and dropped, 20 times.
    await client.eval("main", `(async () => {
      const { renderMessage } = await import("/message-presentation.js");
      const host = document.createElement("div");
      host.style.cssText = "position:absolute;left:-10000px;top:0;width:700px";
      document.body.appendChild(host);
      window.__floor = { host, renderMessage, text: ${JSON.stringify(answer)} };
      return true;
    })()`);
    const unbuilt = await measure(client);
    // One build an evaluation, so a loaded machine stays inside the control channel's limit.
    for (let i = 0; i < ANSWERS; i++) {
      await client.eval("main", `new Promise((resolve) => {
        const { host, renderMessage, text } = window.__floor;
        host.replaceChildren(renderMessage(text, {}));
        host.getBoundingClientRect();
        requestAnimationFrame(() => resolve(true));
      })`);
    }
    await client.eval("main", `(window.__floor.host.remove(), delete window.__floor, true)`);
    await delay(SETTLE_MS);
    const floor = await measure(client);
    rows.push(`${line(`the same answer built and dropped ${ANSWERS} more times by the page`, floor)}; ` +
              `growth ${delta(floor, unbuilt)}`);
  });

} finally {
  await client.stop();
}
console.log(`  (load average ${loadavg()[0].toFixed(0)} on ${cpus().length} CPUs)`);
