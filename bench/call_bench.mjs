// The call window, 20 calls in one signed-in client against the seeded stand-in:
//  - open: the main page's invoke of desktop_open_call to the call page's load event (its new
//    web process included), both read on the wall clock the pages share; split at the invoke's
//    answer (window and web view made), the navigation's start, the page's arrival, the parse,
//    DOMContentLoaded (the module graph run) and the load event, with what the page fetched
//    before its load event and any performance marks the page set (a developer adds
//    performance.mark() calls to split a phase further);
//  - open floor: a bare window of the same kind (size, minimum, centred, autoplay; the same web
//    context) on a blank page of the own origin, asked for straight over the control socket
//    (no yuvoctl process) and timed from the host's receipt of the request to its load end;
//  - end: the click on "Завершить" to "yuvo-call-ended" heard in the main page, while the
//    stand-in hangs every request of the call's chat, its audio and its screen (nothing on the
//    way may wait for the service); the window is checked gone afterwards;
//  - prepare: desktop_prepare_call from the call page against the stand-in (one GET and one
//    POST of the chat's settings, the sweep of closed calls before them). The engine gives the
//    page's clock 1 ms steps, so each sample is the mean of a block of 10 calls in a row;
//  - prepare floor: the same GET and POST through the chat's own settings commands (the same
//    loop-back client, each with its descriptor read and probe), less one page-to-native trip,
//    which a preparation of an unknown call (answered before any request) measures.
// The stand-in's own time is part of the open and prepare figures and of their floors.
import { control } from "./control-socket.mjs";
import { descendants } from "../tests/gui/lib/client.mjs";
import { scriptStandIn, startSignedIn, waitFor } from "../tests/gui/lib/main-page.mjs";

const CALLS = Number(process.env.YUVO_CALL_BENCH_CALLS ?? 20);
const BLOCK = 10;
const HANG = { rules: ["/v1/chat/", "/v1/audio/", "/v1/computer/"].map((p) => ({ path_prefix: p, hang: true })) };
// The call window's own kind (see desktop_open_call), for the bare window of the floor.
const CALL_KIND = { width: 520, height: 720, min_width: 440, min_height: 660, centered: true, autoplay: true };

const now = "(performance.timeOrigin + performance.now())";

// A page's load end on the machine's clock, once its load event has run.
export const PAGE_LOAD_END = `new Promise((resolve) => {
  const read = () => {
    const nav = performance.getEntriesByType("navigation")[0];
    if (nav && nav.loadEventEnd > 0) resolve(performance.timeOrigin + nav.loadEventEnd);
    else setTimeout(read, 5);
  };
  read();
})`;

// A page's navigation milestones on the machine's clock, and every file it fetched before its
// load event began (path, start and end relative to the navigation's start).
const PAGE_PHASES = `new Promise((resolve) => {
  const read = () => {
    const nav = performance.getEntriesByType("navigation")[0];
    if (!nav || !(nav.loadEventEnd > 0)) return setTimeout(read, 5);
    const o = performance.timeOrigin;
    const early = performance.getEntriesByType("resource").filter((r) => r.startTime < nav.loadEventStart)
      .map((r) => ({ path: new URL(r.name).pathname, start: r.startTime, end: r.responseEnd }));
    const marks = performance.getEntriesByType("mark").map((m) => ({ name: m.name, at: m.startTime }));
    resolve({ origin: o, response: o + nav.responseEnd, interactive: o + nav.domInteractive,
      contentLoaded: o + nav.domContentLoadedEventEnd, loadStart: o + nav.loadEventStart,
      loaded: o + nav.loadEventEnd, early, marks });
  };
  read();
})`;

const webProcesses = (client) => descendants(client.pid).filter((p) => /^WebKitWebProces/.test(p.comm)).length;

// The preparation, its floor and their parts, each the mean of a block of calls in a row.
const PREPARE_BLOCKS = `(async () => {
  const invoke = DesktopBridge.core.invoke;
  const params = new URLSearchParams(location.search);
  const chatId = params.get("chat");
  const callId = params.get("call_id");
  const block = async (one) => {
    const start = performance.now();
    for (let i = 0; i < ${BLOCK}; i++) await one();
    return (performance.now() - start) / ${BLOCK};
  };
  // The page's own preparation may still hold the settings lock: wait it out untimed.
  await invoke("desktop_prepare_call", { chatId, callId });
  // The same command for a call nobody has: answered from the registry, before any request.
  const trip = await block(() => invoke("desktop_prepare_call", { chatId, callId: "none" }).then(
    () => { throw new Error("an unknown call was prepared"); },
    (error) => { if (String(error.message ?? error) !== "voice_closed") throw error; }));
  const probe = await block(() => invoke("desktop_runtime_status", {}));
  const get = await block(() => invoke("desktop_chat_execution_settings", { chatId }));
  // The clean-up of an earlier call may give the chat its preset back between the read and the
  // change (it takes the settings lock, these commands do not): such a block is run again.
  const pairs = () => block(async () => {
    const settings = await invoke("desktop_chat_execution_settings", { chatId });
    await invoke("desktop_set_chat_execution_preset",
      { chatId, presetId: "omni", expectedRevision: settings.selection.revision, loadModel: true });
  });
  let pair;
  for (let attempt = 1; pair === undefined; attempt++) {
    pair = await pairs().catch((error) => {
      if (attempt < 5 && String(error.message ?? error) === "revision_conflict") return undefined;
      throw error;
    });
  }
  // Last, so that the call's record of the chat's settings carries the latest revision and
  // the clean-up gives the chat its preset back as after any call.
  const prepare = await block(() => invoke("desktop_prepare_call", { chatId, callId }));
  return { prepare, trip, probe, get, pair };
})()`;

export async function callBench(summary) {
  const { client, profile } = await startSignedIn();
  const open = [];
  const end = [];
  const prepare = [];
  const phases = { made: [], navigation: [], response: [], parsed: [], modules: [], rest: [], loadEvent: [] };
  const parts = { trip: [], probe: [], get: [], post: [], floor: [], sweep: [] };
  const bare = { total: [], navigation: [], load: [] };
  const early = new Map();
  const marks = new Map();
  const processes = { before: webProcesses(client), call: 0, bare: 0 };
  try {
    await client.eval("main", `(window.__endedAt = [], DesktopBridge.event.listen("yuvo-call-ended",
      () => window.__endedAt.push(${now})).then(() => true))`);
    for (let i = 0; i < CALLS; i++) {
      scriptStandIn(profile, {});
      const [asked, answered] = await client.eval("main", `(async () => {
        const at = ${now};
        await DesktopBridge.core.invoke("desktop_open_call", { chatId: "chat-trip", mode: "voice" });
        return [at, ${now}];
      })()`);
      await client.waitLoad("call");
      const page = await client.eval("call", PAGE_PHASES);
      processes.call = Math.max(processes.call, webProcesses(client));
      open.push(page.loaded - asked);
      phases.made.push(answered - asked);
      phases.navigation.push(page.origin - asked);
      phases.response.push(page.response - page.origin);
      phases.parsed.push(page.interactive - page.response);
      phases.modules.push(page.contentLoaded - page.interactive);
      phases.rest.push(page.loadStart - page.contentLoaded);
      phases.loadEvent.push(page.loaded - page.loadStart);
      for (const mark of page.marks) marks.set(mark.name, [...(marks.get(mark.name) ?? []), mark.at]);
      for (const file of page.early) {
        const seen = early.get(file.path) ?? { n: 0, ends: [] };
        seen.n += 1;
        seen.ends.push(file.end);
        early.set(file.path, seen);
      }

      if (process.env.YUVO_CALL_BENCH_TRACE) console.error(`call ${i}: loaded, preparing`);
      const blocks = await client.eval("call", PREPARE_BLOCKS, { timeout: 120_000 });
      if (process.env.YUVO_CALL_BENCH_TRACE) console.error(`call ${i}: ${JSON.stringify(blocks)}`);
      prepare.push(blocks.prepare);
      const floor = blocks.pair - blocks.trip;
      parts.trip.push(blocks.trip);
      parts.probe.push(blocks.probe - blocks.trip);
      parts.get.push(blocks.get - blocks.trip);
      parts.post.push(blocks.pair - blocks.get - blocks.trip);
      parts.floor.push(floor);
      parts.sweep.push(blocks.prepare - floor);

      scriptStandIn(profile, HANG);
      const heard = await client.eval("main", "window.__endedAt.length");
      // The click comes after the evaluation's answer (the window it answers from goes), and
      // notes its time where the main page, on the same origin, reads it.
      await client.eval("call", `(setTimeout(() => {
        localStorage.setItem("bench.endClickAt", String(${now}));
        document.getElementById("end-call").click();
      }, 50), true)`);
      const endedAt = await waitFor(client, `window.__endedAt.length > ${heard} && window.__endedAt[${heard}]`,
        { every: 5, what: "yuvo-call-ended" });
      end.push(endedAt - Number(await client.eval("main", `localStorage.getItem("bench.endClickAt")`)));
      const windows = JSON.parse((await client.ctl("windows")).stdout);
      if (windows.some((w) => w.label === "call")) throw new Error("the call window stayed after yuvo-call-ended");
      // At once: the clean-up's sweep of a call may run seconds later, and a settings read
      // that met the hang would hold the settings lock, and every later preparation, for
      // as long as the request's limit.
      scriptStandIn(profile, {});

      // The floor, in the same round so that the machine's load falls on both alike.
      const label = `bare-${i}`;
      const opened = await control(client.socket,
        { verb: "open-window", label, url: "yuvoai://localhost/test/blank.html", event: "x-none", payload: null, ...CALL_KIND });
      await client.waitLoad(label);
      const blank = await client.eval(label, PAGE_PHASES);
      processes.bare = Math.max(processes.bare, webProcesses(client));
      bare.total.push(blank.loaded - opened.received_ms);
      bare.navigation.push(blank.origin - opened.received_ms);
      bare.load.push(blank.loaded - blank.origin);
      await client.ctl("close", label);
    }
  } finally {
    scriptStandIn(profile, {});
    await client.stop();
  }
  const each = (record) => Object.fromEntries(Object.entries(record).map(([k, v]) => [k, summary(v)]));
  const files = [...early].map(([path, seen]) => ({ path, n: seen.n, end: summary(seen.ends) }))
    .sort((a, b) => a.end.median - b.end.median);
  return {
    open: summary(open), end: summary(end), prepare: summary(prepare),
    phases: each(phases), parts: each(parts), bare: each(bare), files, processes,
    marks: [...marks].map(([name, at]) => ({ name, n: at.length, at: summary(at) })).sort((a, b) => a.at.median - b.at.median),
  };
}

export function printCallBench(call) {
  const f = (s, digits = 1) => `p50 ${s.median.toFixed(digits)} ms, p99 ${s.p99.toFixed(digits)} ms`;
  const m = (s, digits = 1) => `${s.median.toFixed(digits)}`;
  const ratio = (a, b) => (a.median / b.median).toFixed(2);
  const p = call.phases;
  const b = call.bare;
  const q = call.parts;
  console.log(`call: open to the call page's load ${f(call.open, 0)} (target median <= 400 ms); ` +
              `end click to yuvo-call-ended in main while the service hangs ${f(call.end)} ` +
              `(target <= 50 ms); desktop_prepare_call ${f(call.prepare, 2)} (target median <= 5 ms); ` +
              `${call.open.n} calls`);
  console.log(`  open floor, a bare window of the call's kind on a blank own page, host's receipt to load end: ` +
              `${f(b.total, 0)}; open ÷ floor ${ratio(call.open, b.total)} ` +
              `(receipt → navigation began ${m(b.navigation)} ms, navigation → load end ${m(b.load)} ms)`);
  console.log(`  open, medians: invoke → answered (window and view made) ${m(p.made)} ms; → navigation began ` +
              `${m(p.navigation)} ms; then call.html in ${m(p.response)} ms, parsed with its classic scripts ` +
              `${m(p.parsed)} ms, modules run to DOMContentLoaded ${m(p.modules)} ms, on to load ${m(p.rest)} ms, ` +
              `load event ${m(p.loadEvent)} ms`);
  console.log(`  fetched before load (of ${call.open.n} calls; median end after navigation start): ` +
              (call.files.length === 0 ? "none recorded (the engine keeps no resource timing for the own scheme)"
                : call.files.map((x) => `${x.path.replace(/^\//, "")} ${m(x.end, 0)}${x.n < call.open.n ? ` (${x.n}×)` : ""}`).join(", ")));
  if (call.marks.length > 0) {
    console.log(`  the page's own marks (median after navigation start): ` +
                call.marks.map((x) => `${x.name} ${m(x.at)}${x.n < call.open.n ? ` (${x.n}×)` : ""}`).join(", "));
  }
  console.log(`  web processes: ${call.processes.before} before, at most ${call.processes.call} with the call window, ` +
              `at most ${call.processes.bare} with a bare window`);
  console.log(`  prepare floor, the same GET and POST through the chat's settings commands less one page trip: ` +
              `${f(q.floor, 2)}; prepare ÷ floor ${ratio(call.prepare, q.floor)}`);
  console.log(`  prepare, medians: page ↔ native trip ${m(q.trip, 2)} ms; descriptor read and probe ${m(q.probe, 2)} ms; ` +
              `GET (with its probe) ${m(q.get, 2)} ms; POST (with its probe) ${m(q.post, 2)} ms; ` +
              `the lock, the sweep and the rest ${m(q.sweep, 2)} ms (blocks of ${BLOCK})`);
}
