// The sidebar's chat list at a heavy user's size, in the real client against the stand-in (run
// through bench/run.sh or alone under tests/gui/run-under-xvfb.sh; never as a test). The
// stand-in's seed_chats switch adds 100, 1,000, 3,000 and 10,000 chats to the demo seed's; the
// demo seed alone is the page's own boot. For each size:
//  - reload → list drawn: from the new document's start until the list shows every listed row
//    and one more frame has passed;
//  - a change of the list: a message added to the chat at the bottom (the stand-in's
//    chat_edits), so the next 5 s sync reads a list in which that row moved to the top; the
//    longest main-thread gap (animation frames and 0 ms message-channel ticks) from the edit
//    until the row is drawn on top.
// Sizes are interleaved: each pass starts a fresh client and runs every size in turn (a seeded
// stand-in only grows), YUVO_CHAT_LIST_SAMPLES samples per size and pass.
import "./as-a-user-runs.mjs";
import { setTimeout as delay } from "node:timers/promises";
import { cpus, loadavg } from "node:os";
import { scriptStandIn, startSignedIn, waitFor } from "../tests/gui/lib/main-page.mjs";
import { largest } from "./work_view_bench.mjs";

const SIZES = (process.env.YUVO_CHAT_LIST_SIZES ?? "0,100,1000,3000,10000").split(",").map(Number);
const PASSES = Number(process.env.YUVO_CHAT_LIST_PASSES ?? 2);
const SAMPLES = Number(process.env.YUVO_CHAT_LIST_SAMPLES ?? 5);

const stats = (list) => {
  const sorted = [...list].sort((a, b) => a - b);
  const at = (q) => sorted[Math.min(sorted.length - 1, Math.floor(q * sorted.length))];
  return { n: list.length, median: at(0.5), p99: at(0.99) };
};

// The listed rows and the chat at the bottom of the list, as the service orders them.
const LISTED = `(async () => {
  const { chats } = await DesktopBridge.core.invoke("desktop_chats");
  const shown = chats.filter((c) => c.archived !== true && c.empty_draft !== true);
  const bottom = shown.filter((c) => c.pinned !== true).at(-1);
  return { count: shown.length, bottom: bottom.id, title: bottom.title };
})()`;

// Resolves with the time since the document began once the list holds `count` rows and the
// frame after that one has been drawn.
const drawnAt = (count) => `new Promise((resolve) => {
  const check = () => document.getElementById("chats-count")?.textContent === "${count}" &&
      document.querySelector("#chats-list .chat-history-row")
    ? requestAnimationFrame(() => resolve(performance.now()))
    : requestAnimationFrame(check);
  requestAnimationFrame(check);
})`;

// In the page: frame and tick stamps from now until `until()` holds at a frame and one more
// frame has passed, while `start()` runs; answers the gaps between them.
const gapsUntil = (start, until) => `new Promise((resolve) => {
  const frames = [];
  const ticks = [];
  let done = false;
  const until = ${until};
  const frame = (now) => {
    frames.push(now);
    if (done) return;
    if (!until()) return void requestAnimationFrame(frame);
    done = true;
    requestAnimationFrame((last) => {
      frames.push(last);
      const gaps = (stamps) => stamps.map((t, i) => (i ? t - stamps[i - 1] : 0));
      resolve({ frames: gaps(frames), ticks: gaps(ticks) });
    });
  };
  requestAnimationFrame(frame);
  const channel = new MessageChannel();
  channel.port1.onmessage = () => {
    ticks.push(performance.now());
    if (!done) channel.port2.postMessage(0);
  };
  channel.port2.postMessage(0);
  (${start})();
})`;

// Until the first unpinned row shows `title`; only the rows above it are looked at each frame.
const syncGap = (title) => gapsUntil("() => {}", `() => {
  for (let row = document.getElementById("chats-list").firstElementChild; row; row = row.nextElementSibling) {
    if (!row.classList.contains("chat-history-row") || row.querySelector(".pin-mark")) continue;
    return row.querySelector(".chat-row-title")?.textContent === ${JSON.stringify(title)};
  }
  return false;
}`);

// The floor of the same read: the page only reads the list through the bridge (the answer's
// text made into objects) and draws nothing.
const bareRead = gapsUntil(
  `async () => { await new Promise((r) => setTimeout(r, 50)); await DesktopBridge.core.invoke("desktop_chats"); window.__read = true; }`,
  `() => window.__read === true && !(window.__read = false)`,
);

const readGaps = new Map(SIZES.map((size) => [size, []]));
const reloadTimes = new Map(SIZES.map((size) => [size, []]));
const syncGaps = new Map(SIZES.map((size) => [size, []]));
const listed = new Map();
const loads = [];
let edit = 0;

for (let pass = 0; pass < PASSES; pass++) {
  const { client, profile } = await startSignedIn();
  try {
    const control = { seed_chats: 0, chat_edits: [] };
    for (const size of SIZES) {
      control.seed_chats = size;
      scriptStandIn(profile, control);
      await client.reload("main");
      await waitFor(client, `document.querySelectorAll("#chats-list .chat-history-row").length > 3`, { what: "the chat list" });
      for (let s = 0; s < SAMPLES; s++) {
        const { count } = await client.eval("main", LISTED);
        listed.set(size, count);
        await client.reload("main");
        reloadTimes.get(size).push(await client.eval("main", drawnAt(count)));
      }
      for (let s = 0; s < SAMPLES; s++) {
        const { bottom, title } = await client.eval("main", LISTED);
        await delay(300);
        control.chat_edits.push({ id: `bench-move-${++edit}`, chat_id: bottom, op: "add", role: "user", content: "Ещё вопрос" });
        scriptStandIn(profile, control);
        const probe = await client.eval("main", syncGap(title));
        syncGaps.get(size).push(largest(probe.frames, probe.ticks));
        const floor = await client.eval("main", bareRead);
        readGaps.get(size).push(largest(floor.frames, floor.ticks));
      }
      loads.push(loadavg()[0]);
      // Printed as it goes, so a run a loaded machine cuts short still tells what it saw.
      console.error(JSON.stringify({ pass, size, reload: reloadTimes.get(size).slice(-SAMPLES), gaps: syncGaps.get(size).slice(-SAMPLES), bare: readGaps.get(size).slice(-SAMPLES) }));
    }
  } finally {
    await client.stop();
  }
}

const fmt = (x) => x.toFixed(0);
const base = stats(reloadTimes.get(SIZES[0]) ?? []).median;
console.log(`chat list (${PASSES} passes × ${SAMPLES} samples per size; load average ${loads.map((l) => l.toFixed(0)).join("/")} on ${cpus().length} CPUs)`);
for (const size of SIZES) {
  const reload = stats(reloadTimes.get(size));
  const gap = stats(syncGaps.get(size));
  const bare = stats(readGaps.get(size));
  console.log(`  ${size} seeded chats (${listed.get(size)} listed): reload → list drawn p50 ${fmt(reload.median)} ms, ` +
              `p99 ${fmt(reload.p99)} ms (${fmt(reload.median - base)} ms beyond the demo seed's boot, the stand-in's time included; target <= 300 at 10,000); ` +
              `a row moved to the top by the sync: longest main-thread gap p50 ${fmt(gap.median)} ms, p99 ${fmt(gap.p99)} ms ` +
              `(target <= 16 at 10,000); the bare read of the list alone (the stand-in's time included): p50 ${fmt(bare.median)} ms, p99 ${fmt(bare.p99)} ms ` +
              `(the sync against it: p50 ×${(gap.median / bare.median).toFixed(2)}, p99 ×${(gap.p99 / bare.p99).toFixed(2)})`);
}
const at = (size) => stats(reloadTimes.get(size) ?? []).median - base;
if (reloadTimes.has(1000) && reloadTimes.has(10000)) {
  // Beyond the boot, the time at 1,000 can be within the noise of zero, which makes a ratio of
  // the two meaningless; the whole reload's is printed beside it.
  const whole = (size) => stats(reloadTimes.get(size)).median;
  console.log(`  growth 1,000 → 10,000: reload → drawn ×${(whole(10000) / whole(1000)).toFixed(1)} (linear: ×10); ` +
              `beyond the demo seed's boot ${fmt(at(1000))} → ${fmt(at(10000))} ms`);
}
