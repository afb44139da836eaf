// What the main window costs while nobody touches it (run through bench/run.sh, never as a
// test): a signed-in window with a chat open, its polls answered by the stand-in and nothing
// changing. Processor time of every client process (the UI process and the engine's web and
// network processes; the stand-in apart), in seconds a minute, shown and then hidden. The floor
// is a static copy of the same page in the same window, read from it once the figures are
// taken: the window's own markup and styles with the chat drawn, without its scripts, shown and
// hidden for as long. Also: the requests the stand-in answered and the page's DOM writes in each
// run (an unchanged answer should write nothing).
import "./as-a-user-runs.mjs";
import { cpus, loadavg } from "node:os";
import { setTimeout as delay } from "node:timers/promises";
import { descendants } from "../tests/gui/lib/client.mjs";
import { standInRequests, startSignedIn, waitFor } from "../tests/gui/lib/main-page.mjs";
import { cpuSeconds } from "./process-time.mjs";

const SECONDS = Number(process.env.YUVO_BENCH_IDLE_SECONDS ?? 60);
const SETTLE_MS = 5000;
// The stand-in's chat with a Markdown answer, a picture and files.
const CHAT = process.env.YUVO_BENCH_CHAT_TITLE ?? "Заметки по релизу";

const load = () => `load ${loadavg().map((l) => l.toFixed(1)).join(" ")} on ${cpus().length} CPUs`;

// Every DOM write of the page from now on, counted by kind; `window.__writes()` reads and resets.
const COUNT_WRITES = `(() => {
  window.__writeObserver?.disconnect();
  const counts = { attributes: 0, childList: 0, characterData: 0 };
  const targets = new Map();
  const observer = new MutationObserver((records) => {
    for (const r of records) {
      counts[r.type] += 1;
      const node = r.target.nodeType === 1 ? r.target : r.target.parentElement;
      const name = node ? (node.id ? "#" + node.id : node.tagName.toLowerCase() + (node.className && typeof node.className === "string" ? "." + node.className.split(" ")[0] : "")) : "?";
      const key = r.type + " " + name + (r.attributeName ? " [" + r.attributeName + "]" : "");
      targets.set(key, (targets.get(key) ?? 0) + 1);
    }
  });
  observer.observe(document, { subtree: true, attributes: true, childList: true, characterData: true });
  window.__writeObserver = observer;
  window.__writes = () => {
    for (const r of observer.takeRecords()) counts[r.type] += 1;
    const out = { ...counts, top: [...targets].sort((a, b) => b[1] - a[1]).slice(0, 6) };
    counts.attributes = counts.childList = counts.characterData = 0;
    targets.clear();
    return out;
  };
  return true;
})()`;

// The page as it stands, without its scripts, where its scrolled boxes are and which field has
// the focus (a focused field's caret blinks in the copy too).
const STATIC_COPY = `(() => {
  const copy = document.documentElement.cloneNode(true);
  for (const node of copy.querySelectorAll("script, link[rel=modulepreload]")) node.remove();
  const scrolled = [...document.querySelectorAll("[id]")].filter((n) => n.scrollTop > 0)
    .map((n) => [n.id, n.scrollTop]);
  return { html: copy.outerHTML, scrolled, focused: document.activeElement?.id ?? "" };
})()`;

// Puts the copy in place of the blank test page, under the main page's address so that its
// relative style addresses resolve as they did; the parser marks none of its nodes to run.
const showCopy = (copy) => `(async () => {
  history.replaceState(null, "", "/index.html");
  const parsed = new DOMParser().parseFromString(${JSON.stringify(copy.html)}, "text/html");
  document.replaceChild(document.adoptNode(parsed.documentElement), document.documentElement);
  await Promise.all([...document.querySelectorAll("link[rel=stylesheet]")].map((link) =>
    link.sheet ? null : new Promise((resolve) => { link.onload = link.onerror = resolve; })));
  for (const [id, top] of ${JSON.stringify(copy.scrolled)}) {
    const node = document.getElementById(id);
    if (node) node.scrollTop = top;
  }
  if (${JSON.stringify(copy.focused)}) document.getElementById(${JSON.stringify(copy.focused)})?.focus();
  return document.querySelectorAll(".message-row").length;
})()`;

const { client, profile } = await startSignedIn();
try {
  const standIn = client.descriptor()?.pid;
  const own = () => [client.pid, ...descendants(client.pid).map((p) => p.pid)].filter((pid) => pid !== standIn);
  const names = new Map([[client.pid, "UI"], ...descendants(client.pid).map((p) => [p.pid, p.comm.replace(/^WebKit/, "")])]);

  await client.eval("main", `(() => {
    const row = [...document.querySelectorAll("#chats-list .chat-history-row")]
      .find((r) => r.querySelector(".chat-row-title")?.textContent === ${JSON.stringify(CHAT)});
    row.querySelector(".chat-row").click();
    return true;
  })()`);
  await waitFor(client, `document.querySelectorAll("#chat-messages .message-row").length > 0`, { what: "the chat's messages" });
  const cards = await client.eval("main", `document.querySelectorAll("#chat-messages .message-row").length`);

  const measure = async (seconds, countWrites) => {
    if (countWrites) await client.eval("main", COUNT_WRITES);
    const pids = own();
    const before = cpuSeconds([...pids, standIn].map((pid) => ({ pid })));
    const from = Date.now();
    const t0 = performance.now();
    await delay(seconds * 1000);
    const after = cpuSeconds([...pids, standIn].map((pid) => ({ pid })));
    const wall = (performance.now() - t0) / 1000;
    const minute = (pid) => ((after.get(pid) ?? 0) - (before.get(pid) ?? 0)) / wall * 60;
    const per = pids.map((pid) => [pid, minute(pid)]);
    const requests = standInRequests(profile).filter((r) => r.time_ms >= from && r.time_ms <= Date.now());
    const byPath = new Map();
    for (const r of requests) byPath.set(`${r.method} ${r.path.split("?")[0]}`, (byPath.get(`${r.method} ${r.path.split("?")[0]}`) ?? 0) + 1);
    const writes = countWrites ? await client.eval("main", "window.__writes()") : null;
    return { total: per.reduce((n, [, s]) => n + s, 0), per, standIn: minute(standIn), requests: requests.length, byPath,
      writes, load: load() };
  };
  const hide = async () => {
    await client.eval("main", `(window.__hidden = new Promise((resolve) => document.addEventListener("visibilitychange",
      () => resolve(document.visibilityState), { once: true })), true)`);
    await client.ctl("close", "main");
    const state = await client.eval("main", "window.__hidden");
    if (state !== "hidden") throw new Error(`the page says ${state} once closed`);
  };
  const show = async () => {
    await client.ctl("tray-menu", "open");
    await waitFor(client, `document.visibilityState === "visible"`, { what: "the page shown again" });
  };

  await delay(SETTLE_MS);
  const shown = await measure(SECONDS, true);
  await hide();
  await delay(SETTLE_MS);
  const hidden = await measure(SECONDS, true);
  await show();
  await delay(SETTLE_MS);

  // The floor: the same window showing a static copy of what it showed.
  const copy = await client.eval("main", STATIC_COPY);
  const documentNumber = await client.waitLoad("main");
  await client.eval("main", `(setTimeout(() => location.assign("/test/blank.html"), 0), true)`);
  await client.waitLoad("main", documentNumber);
  const copiedCards = await client.eval("main", showCopy(copy));
  await delay(SETTLE_MS);
  const floorShown = await measure(SECONDS, false);
  await hide();
  await delay(SETTLE_MS);
  const floorHidden = await measure(SECONDS, false);

  const s = (n) => `${n.toFixed(2)} s`;
  const ratio = (a, b) => (b > 0 ? `${(a / b).toFixed(1)}x` : "n/a");
  const parts = (m) => m.per.filter(([, v]) => v >= 0.005).map(([pid, v]) => `${names.get(pid) ?? pid} ${v.toFixed(2)}`).join(", ");
  const paths = (m) => [...m.byPath].sort((a, b) => b[1] - a[1]).map(([p, n]) => `${p} ${n}`).join(", ");
  const writes = (w) => `${w.attributes + w.childList + w.characterData} DOM writes`
    + (w.top.length ? ` (${w.top.map(([k, n]) => `${k} ${n}`).join("; ")})` : "");
  console.log(`the main window idle with a chat open ("${CHAT}", ${cards} messages; the copy ${copiedCards};`
    + ` focus on ${copy.focused ? `#${copy.focused}` : "nothing"}),`
    + ` ${SECONDS} s each, CPU of the client's processes in seconds a minute (target <= 0.8):`);
  for (const [name, m, floor] of [["shown", shown, floorShown], ["hidden", hidden, floorHidden]]) {
    console.log(`  ${name}: ${s(m.total)} a minute (${parts(m)}; ${m.load}); its static copy ${s(floor.total)}`
      + ` (${parts(floor)}; ${floor.load}): ratio ${ratio(m.total, floor.total)}`);
    console.log(`    ${m.requests} requests to the stand-in (${paths(m)}); ${writes(m.writes)};`
      + ` the copy: ${floor.requests} requests; the stand-in's own CPU ${s(m.standIn)} a minute (the copy's run`
      + ` ${s(floor.standIn)})`);
  }
} finally {
  await client.stop();
}
