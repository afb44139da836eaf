// The whole call page in the real client against the stand-in (run through bench/run.sh, never
// as a test), the microphone a private sound server's silent source:
//  - open: the main page's invoke of desktop_open_call to the page's "listening", 10 calls,
//    beside its floor: 10 bare windows of the call's size, each to its detector loaded;
//  - end: the click on "Завершить" to "yuvo-call-ended" heard in main while the stand-in hangs
//    every request of the call's chat, its audio and its screen; the native side destroys the
//    window before it sends the event, and the window list is checked after it;
//  - CPU of the client's own processes while a call listens in silence for 60 s: a voice call
//    (the orb's bars), and a video call with the portrait in "eco" beside its floor, the portrait
//    alone in "eco" on a bare page of the same size (WebGL runs on the processor under Xvfb);
//    the voice call beside its floors, its level bars alone and its detector alone (call-floors);
//  - PSS of each call's web process beside a bare page's;
//  - the UI process after each of five calls opened and ended, and, in a second client, after
//    each of five bare windows opened and closed and five calls after them: what the toolkit
//    fills once apart from what the calls keep, and in a third with the allocator's mmap
//    threshold fixed. The mappings that grew most are named.
// YUVO_CALL_PAGE_ONLY=timing runs only the opens and the ends; =memory only the PSS of a voice
// and a video call's web process beside the bare page and the portrait alone (a few minutes).
import "./as-a-user-runs.mjs";
import { cpus, loadavg } from "node:os";
import { readFileSync } from "node:fs";
import { setTimeout as delay } from "node:timers/promises";
import { descendants } from "../tests/gui/lib/client.mjs";
import { scriptStandIn, startSignedIn, waitFor } from "../tests/gui/lib/main-page.mjs";
import { installCallAvatar, installCallStage } from "../tests/gui/lib/call-stage.mjs";
import { startPulse } from "../tests/gui/lib/pulse.mjs";
import { LOAD_STATE, openFloor, timeDetectorLoad } from "./call-floors.mjs";
import { pssByKind, rollup } from "./process-memory.mjs";

const OPENS = 10;
const LISTEN_S = Number(process.env.YUVO_BENCH_LISTEN_SECONDS ?? 60);
const SETTLE_MS = 3000;
// "timing" runs only the opens and the ends (a few minutes instead of twenty).
const TIMING_ONLY = process.env.YUVO_CALL_PAGE_ONLY === "timing";
// "memory" opens a voice and a video call and the floors, lets each settle and reads its web
// process, without the CPU runs, the UI process's five calls and the timing client.
const MEMORY_ONLY = process.env.YUVO_CALL_PAGE_ONLY === "memory";
const MEMORY_SETTLE_S = Number(process.env.YUVO_BENCH_SETTLE_SECONDS ?? 60);
const HANG = { rules: ["/v1/chat/", "/v1/audio/", "/v1/computer/"].map((p) => ({ path_prefix: p, hang: true })) };
const BARE_URL = "yuvoai://localhost/screen-stop.html";
const now = "(performance.timeOrigin + performance.now())";

const stats = (list) => {
  const s = [...list].sort((a, b) => a - b);
  const at = (p) => s[Math.min(s.length - 1, Math.floor(s.length * p))];
  return { median: at(0.5), p99: at(0.99), n: s.length };
};
const show = (s, digits = 0) => `p50 ${s.median.toFixed(digits)} ms, p99 ${s.p99.toFixed(digits)} ms (n ${s.n})`;
const mb = (kb) => (kb / 1024).toFixed(1);
const load = () => loadavg().map((l) => l.toFixed(1)).join(" ");

// Processor seconds of the client and its engine processes, the stand-in left out.
function cpuSeconds(client) {
  const service = client.descriptor()?.pid;
  let ticks = 0;
  for (const pid of [client.pid, ...descendants(client.pid).map((p) => p.pid)]) {
    if (pid === service) continue;
    try {
      const stat = readFileSync(`/proc/${pid}/stat`, "utf8");
      const fields = stat.slice(stat.lastIndexOf(")") + 2).split(" ");
      ticks += Number(fields[11]) + Number(fields[12]);
    } catch { /* it ended meanwhile */ }
  }
  return ticks / 100;
}
async function percentOfCore(client, seconds) {
  const before = cpuSeconds(client);
  const start = performance.now();
  await delay(seconds * 1000);
  return (100 * (cpuSeconds(client) - before)) / ((performance.now() - start) / 1000);
}

const webProcesses = (client) => descendants(client.pid).filter((p) => p.comm.startsWith("WebKitWebProces")).map((p) => p.pid);

// Resident kilobytes of a process by mapping: the file, "[heap]", or "anon".
function mappings(pid) {
  const out = new Map();
  let name = "";
  for (const line of readFileSync(`/proc/${pid}/smaps`, "utf8").split("\n")) {
    const head = line.match(/^[0-9a-f]+-[0-9a-f]+ \S+ \S+ \S+ \S+\s*(.*)$/);
    if (head) { name = head[1] || "anon"; continue; }
    if (line.startsWith("Rss:")) out.set(name, (out.get(name) ?? 0) + Number(line.split(/\s+/)[1]));
  }
  return out;
}
function grown(before, after, top = 4) {
  const names = new Set([...before.keys(), ...after.keys()]);
  return [...names].map((n) => [n, (after.get(n) ?? 0) - (before.get(n) ?? 0)])
    .filter(([, d]) => Math.abs(d) >= 256).sort((a, b) => b[1] - a[1]).slice(0, top)
    .map(([n, d]) => `${n.split("/").at(-1)} ${d > 0 ? "+" : ""}${mb(d)}`).join(", ");
}

async function listenForCallEvents(client) {
  await client.eval("main", `(window.__calls = [], Promise.all(["yuvo-call-updated", "yuvo-call-ended"].map((name) =>
    DesktopBridge.event.listen(name, () => window.__calls.push({ name, at: ${now} })))).then(() => true))`);
}

// Opens a call and answers the time from the invoke to the page's "listening".
async function openToListening(client, mode, chatId = "chat-voice") {
  const asked = await client.eval("main", `(async () => {
    const at = ${now};
    await DesktopBridge.core.invoke("desktop_open_call", ${JSON.stringify({ chatId, mode })});
    return at;
  })()`);
  await client.waitLoad("call");
  try {
    const listening = await waitFor(client, `document.body.dataset.phase === "listening" && ${now}`,
      { label: "call", every: 5, timeoutMs: 60_000, what: "listening" });
    return listening - asked;
  } catch (error) {
    // Where the call stopped instead: its phase and the line it shows.
    const seen = await client.eval("call", `JSON.stringify([document.body.dataset.phase, document.getElementById("call-status")?.textContent, document.getElementById("call-error")?.textContent, ${LOAD_STATE}])`)
      .catch((e) => String(e?.message ?? e));
    throw new Error(`${error.message}; the call page: ${seen}`);
  }
}

// Ends the call from its page; answers the click's time to "yuvo-call-ended" in main.
async function endCall(client, { hang = false, profile } = {}) {
  if (hang) scriptStandIn(profile, HANG);
  const heard = await client.eval("main", "window.__calls.length");
  await client.eval("call", `(setTimeout(() => {
    localStorage.setItem("bench.endClickAt", String(${now}));
    document.getElementById("end-call").click();
  }, 50), true)`);
  const ended = await waitFor(client, `window.__calls.slice(${heard}).find((e) => e.name === "yuvo-call-ended")?.at`,
    { every: 5, what: "yuvo-call-ended" });
  const took = ended - Number(await client.eval("main", `localStorage.getItem("bench.endClickAt")`));
  const windows = JSON.parse((await client.ctl("windows")).stdout);
  if (windows.some((w) => w.label === "call")) throw new Error("the call window stayed after yuvo-call-ended");
  if (hang) {
    // The clean-up's requests stay held until the client ends; the next call does not wait on them.
    scriptStandIn(profile, {});
    return took;
  }
  // The close's clean-up (the session, the playback, the screen) tells main when it is done.
  await waitFor(client, `window.__calls.slice(${heard}).some((e) => e.name === "yuvo-call-updated" && e.at >= ${ended})`,
    { what: "the call's clean-up", timeoutMs: 60_000 });
  return took;
}

async function openBare(client, label = "bare") {
  const r = await client.ctl("open-window", label, BARE_URL, "x-none", "null");
  if (r.code !== 0) throw new Error(`open-window: ${r.stderr}`);
  await client.waitLoad(label);
}
async function closeBare(client, label = "bare") {
  await client.ctl("close", label);
  for (let i = 0; i < 200 && JSON.parse((await client.ctl("windows")).stdout).some((w) => w.label === label); i++) await delay(25);
}

const uiMemory = async (client) => {
  await delay(SETTLE_MS);
  return { ...rollup(client.pid), maps: mappings(client.pid) };
};
const memoryLine = (list) => list.map((m, i) => `${i + 1}: ${mb(m.pss)}/${mb(m.rss)}`).join(", ");

// PSS of every web process of the client, by pid.
const webPss = (client) => new Map(webProcesses(client).map((pid) => [pid, rollup(pid).pss]));
// The web processes of `during` that have ended since: the closed window's.
async function goneSince(client, during) {
  for (let i = 0; i < 100; i++) {
    const alive = new Set(webProcesses(client));
    const gone = [...during.keys()].filter((pid) => !alive.has(pid));
    if (gone.length) return gone;
    await delay(50);
  }
  return [];
}

// Each web process of the client by pid: its PSS and the PSS by kind of mapping.
const webMemory = (client) => new Map(webProcesses(client).map((pid) => [pid, { pss: rollup(pid).pss, kinds: pssByKind(pid) }]));
const kindsLine = (k) => `heap ${mb(k.heap)}, anon ${mb(k.anon)}, shared ${mb(k.shared)}, files ${mb(k.file)}`;

// The quick memory run: a voice and a video call, each settled while listening, then the bare
// page and the portrait alone on it, all in one client; the ended window's process is the
// call's.
async function memoryOnly(env) {
  const { client } = await startSignedIn({ env });
  const rows = [];
  let size = [0, 0];
  try {
    await listenForCallEvents(client);
    await client.eval("main", `(localStorage.setItem("yuvo.call.avatar", JSON.stringify({ quality: "eco" })), true)`);
    for (const mode of ["voice", "video"]) {
      await openToListening(client, mode);
      // Read 5 s in as well: a process that keeps growing while the call only listens shows here.
      await delay(5000);
      const early = webMemory(client);
      await delay(Math.max(0, MEMORY_SETTLE_S - 5) * 1000);
      const during = webMemory(client);
      const phase = await client.eval("call", "document.body.dataset.phase");
      if (mode === "video") {
        size = await client.eval("call", `(() => { const host = document.getElementById("avatar-stage");
          return [host.clientWidth, host.clientHeight]; })()`);
      }
      await endCall(client);
      for (const pid of await goneSince(client, during)) {
        const grew = during.get(pid).kinds.anon - (early.get(pid)?.kinds.anon ?? NaN);
        rows.push({ what: `${mode} call ("${phase}")`, load: load(), grew, ...during.get(pid) });
      }
    }
    await openBare(client);
    await delay(MEMORY_SETTLE_S * 1000);
    const bare = webMemory(client);
    await installCallStage(client, { label: "bare" });
    await client.eval("bare", `(Object.assign(document.getElementById("avatar-stage").style,
      { width: "${size[0]}px", height: "${size[1]}px" }), true)`);
    await installCallAvatar(client, { label: "bare" });
    await waitFor(client, `document.getElementById("avatar-stage").dataset.state === "ready"
      && document.getElementById("avatar-quality").value === "eco"`, { label: "bare", timeoutMs: 30_000, what: "the portrait" });
    await delay(MEMORY_SETTLE_S * 1000);
    const portrait = webMemory(client);
    await closeBare(client);
    for (const pid of await goneSince(client, bare)) {
      rows.push({ what: "floor, a bare page", load: "", ...bare.get(pid) });
      if (portrait.has(pid)) rows.push({ what: `floor, the portrait alone in "eco" ${size.join("×")} on it`, load: load(), ...portrait.get(pid) });
    }
  } finally {
    await client.stop();
  }
  console.log(`call page, PSS of the web process after ${MEMORY_SETTLE_S} s listening (${cpus().length} CPUs; target <= 300 MB;` +
              ` "files" are shared libraries, less the more other engine processes map them):`);
  for (const r of rows) {
    const grew = r.grew === undefined ? "" : `; anon ${r.grew >= 0 ? "+" : ""}${mb(r.grew)} MB since 5 s in`;
    console.log(`  ${r.what}: ${mb(r.pss)} MB (${kindsLine(r.kinds)})${grew}${r.load ? `; load ${r.load}` : ""}`);
  }
}

const pulse = await startPulse();
const env = { ...pulse.env, YUVO_TEST_MOCK_CAPTURE: "0" };
if (MEMORY_ONLY) try {
  await memoryOnly(env);
} finally {
  await pulse.stop();
} else try {
  const opens = [];
  const detectorLoads = [];
  const ends = [];
  const figures = {};
  // ---- the UI process over five calls; then CPU and the web process of a listening call ----
  const callsOnly = [];
  const first = TIMING_ONLY ? null : await startSignedIn({ env });
  if (first) try {
    const { client } = first;
    await listenForCallEvents(client);
    // The portrait in "eco", for the video call and its floor alike.
    await client.eval("main", `(localStorage.setItem("yuvo.call.avatar", JSON.stringify({ quality: "eco" })), true)`);
    callsOnly.push(await uiMemory(client));
    for (let i = 0; i < 5; i++) {
      await openToListening(client, "voice");
      await endCall(client);
      callsOnly.push(await uiMemory(client));
    }

    for (const mode of ["voice", "video"]) {
      await openToListening(client, mode);
      await delay(2000);
      const cpu = await percentOfCore(client, LISTEN_S);
      const phase = await client.eval("call", "document.body.dataset.phase");
      const during = webPss(client);
      const shape = await client.eval("call", `(() => {
        const host = document.getElementById("avatar-stage");
        return { state: host.dataset.state ?? "none", size: [host.clientWidth, host.clientHeight] };
      })()`);
      await endCall(client);
      figures[mode] = { cpu, phase, pss: (await goneSince(client, during)).map((pid) => during.get(pid)), shape, load: load() };
    }

    // The floor: a bare page; then on it the portrait alone, in "eco", as large as the call's.
    await openBare(client);
    await delay(2000);
    const bare = webPss(client);
    await installCallStage(client, { label: "bare" });
    const [width, height] = figures.video.shape.size;
    await client.eval("bare", `(Object.assign(document.getElementById("avatar-stage").style,
      { width: "${width}px", height: "${height}px" }), true)`);
    await installCallAvatar(client, { label: "bare" });
    await waitFor(client, `document.getElementById("avatar-stage").dataset.state === "ready"
      && document.getElementById("avatar-quality").value === "eco"`, { label: "bare", timeoutMs: 30_000, what: "the portrait" });
    await delay(2000);
    figures.portraitFloor = { cpu: await percentOfCore(client, LISTEN_S), load: load() };
    const portrait = webPss(client);
    await closeBare(client);
    const gone = await goneSince(client, bare);
    figures.barePss = gone.map((pid) => bare.get(pid));
    figures.portraitPss = gone.map((pid) => portrait.get(pid) ?? 0);

    // The voice call's floors: its level bars alone, then its microphone and detector alone.
    await openFloor(client, "floor-wave", "wave.html");
    await delay(2000);
    figures.barsFloor = { cpu: await percentOfCore(client, LISTEN_S), load: load() };
    await closeBare(client, "floor-wave");
    await openFloor(client, "call", "detector.html");
    await delay(2000);
    figures.detectorFloor = { cpu: await percentOfCore(client, LISTEN_S), load: load() };
  } finally {
    await first.client.stop();
  }
  if (first) process.stderr.write(`# first client: ${JSON.stringify({ ...figures, memory: callsOnly.map((m) => [m.pss, m.rss]) })}\n`);

  // ---- a second client: five bare windows opened and closed, then five calls ----
  const bareThenCalls = [];
  const second = TIMING_ONLY ? null : await startSignedIn({ env });
  if (second) try {
    await listenForCallEvents(second.client);
    bareThenCalls.push(await uiMemory(second.client));
    for (let i = 0; i < 5; i++) {
      await openBare(second.client);
      await closeBare(second.client);
      bareThenCalls.push(await uiMemory(second.client));
    }
    for (let i = 0; i < 5; i++) {
      await openToListening(second.client, "voice");
      await endCall(second.client);
      bareThenCalls.push(await uiMemory(second.client));
    }
  } finally {
    await second.client.stop();
  }
  if (second) process.stderr.write(`# second client: ${JSON.stringify(bareThenCalls.map((m) => [m.pss, m.rss]))}\n`);
  // ---- a third client: the same five calls with glibc's mmap threshold fixed ----
  // A freed block above the threshold raises it to that size, so a block as large, asked for
  // again, comes from the heap and stays there once freed: here the call's largest served file
  // (the detector's 11 MB WebAssembly, decompressed out of the asset table per request, about
  // twice over) from the second call on. With the threshold fixed the same calls show what the
  // calls themselves keep.
  const fixedThreshold = [];
  const third = TIMING_ONLY ? null : await startSignedIn({ env: { ...env, MALLOC_MMAP_THRESHOLD_: "131072" } });
  if (third) try {
    await listenForCallEvents(third.client);
    fixedThreshold.push(await uiMemory(third.client));
    for (let i = 0; i < 5; i++) {
      await openToListening(third.client, "voice");
      await endCall(third.client);
      fixedThreshold.push(await uiMemory(third.client));
    }
  } finally {
    await third.client.stop();
  }
  const memoryLoad = load();

  // ---- opens, and ends while the stand-in hangs (their clean-ups stay held: a client of its own, last) ----
  const timing = await startSignedIn({ env });
  try {
    await listenForCallEvents(timing.client);
    for (let i = 0; i < OPENS; i++) {
      scriptStandIn(timing.profile, {});
      opens.push(await openToListening(timing.client, "voice"));
      ends.push(await endCall(timing.client, { hang: true, profile: timing.profile }));
    }
    figures.loadOpens = load();
  } finally {
    scriptStandIn(timing.profile, {});
    await timing.client.stop();
  }
  // The floor of the opens in a client of its own, so that its first window starts as cold as
  // the first call did.
  const floorClient = await startSignedIn({ env });
  try {
    for (let i = 0; i < OPENS; i++) detectorLoads.push(await timeDetectorLoad(floorClient.client, `floor-open-${i}`));
    figures.loadFloorOpens = load();
  } finally {
    await floorClient.client.stop();
  }


  const f = figures;
  const pss = (list) => list.map(mb).join(" + ") + " MB";
  console.log(`call page (${cpus().length} CPUs):`);
  console.log(`  open -> "listening": ${show(stats(opens))} (target <= 3000 ms; load ${f.loadOpens})`);
  const [call, floor] = [stats(opens), stats(detectorLoads)];
  console.log(`    floor, a bare window of the call's size to its detector loaded: ${show(floor)} (load ` +
              `${f.loadFloorOpens}); the call against it: p50 ${(call.median / floor.median).toFixed(2)}, ` +
              `p99 ${(call.p99 / floor.p99).toFixed(2)}`);
  console.log(`  "Завершить" -> window gone and yuvo-call-ended in main, the stand-in hanging: ${show(stats(ends), 1)} ` +
              `(target <= 50 ms)`);
  if (!TIMING_ONLY) {
  console.log(`  voice call listening ${LISTEN_S} s in silence ("${f.voice.phase}"): ${f.voice.cpu.toFixed(1)} % of one core ` +
              `(target <= 3 %; load ${f.voice.load})`);
  const floors = f.barsFloor.cpu + f.detectorFloor.cpu;
  console.log(`    floors in a window of the call's size, the client's rest in each: the level bars alone`
    + ` ${f.barsFloor.cpu.toFixed(1)} % (load ${f.barsFloor.load}), the microphone and detector alone`
    + ` ${f.detectorFloor.cpu.toFixed(1)} % (load ${f.detectorFloor.load}); the call against both: ratio`
    + ` ${(f.voice.cpu / floors).toFixed(2)}`);
  console.log(`  video call listening ${LISTEN_S} s in silence ("${f.video.phase}", portrait "eco" ${f.video.shape.state} ` +
              `${f.video.shape.size.join("×")}): ${f.video.cpu.toFixed(1)} % of one core (load ${f.video.load})`);
  console.log(`    floor, the portrait alone in "eco" on a bare page: ${f.portraitFloor.cpu.toFixed(1)} % ` +
              `(load ${f.portraitFloor.load}); the rest of the page ${(f.video.cpu - f.portraitFloor.cpu).toFixed(1)} % ` +
              `(target <= 10 %)`);
  // A video call listens too: the microphone and the detector run in it as in a voice call.
  const both = f.portraitFloor.cpu + f.detectorFloor.cpu;
  console.log(`    floors, the portrait alone and the microphone and detector alone: ${both.toFixed(1)} %; the rest ` +
              `of the page above both ${(f.video.cpu - both).toFixed(1)} %`);
  console.log(`  PSS of the call's web process: voice ${pss(f.voice.pss)}, video ${pss(f.video.pss)} ` +
              `(target <= 300 MB); floor, a bare page ${pss(f.barePss)}, with the portrait ${pss(f.portraitPss)}`);
  console.log(`  UI process PSS/RSS MB, before any call then after each of five calls: ${memoryLine(callsOnly)}`);
  console.log(`    grew by mapping, before -> after call 1: ${grown(callsOnly[0].maps, callsOnly[1].maps)}; ` +
              `call 1 -> call 2: ${grown(callsOnly[1].maps, callsOnly[2].maps)}; ` +
              `call 2 -> call 5: ${grown(callsOnly[2].maps, callsOnly[5].maps)}`);
  console.log(`  second client, before, after each of five bare windows, then each of five calls: ` +
              `${memoryLine(bareThenCalls)}`);
  console.log(`    grew by mapping, bare 1 -> bare 2: ${grown(bareThenCalls[1].maps, bareThenCalls[2].maps)}; ` +
              `bare 5 -> call 1: ${grown(bareThenCalls[5].maps, bareThenCalls[6].maps)}; ` +
              `call 1 -> call 5: ${grown(bareThenCalls[6].maps, bareThenCalls[10].maps)} ` +
              `(target: within 10 MB of after the first call; load ${memoryLoad})`);
  console.log(`  third client, MALLOC_MMAP_THRESHOLD_=131072, before then after each of five calls: ` +
              `${memoryLine(fixedThreshold)}; grew, call 1 -> call 5: ${grown(fixedThreshold[1].maps, fixedThreshold[5].maps)}`);
  }
} finally {
  await pulse.stop();
}
