// Screen control in one signed-in client on the X server the stand-in captures (run.sh gives it
// 1920 x 1080):
//  - start: the main page's invoke of a control start to the bar page's load end (window made,
//    mapped and its text laid out), both on the wall clock the pages share; 50 rounds; split
//    into the part before the bar's navigation began (window and web view made, a web process
//    found) and the navigation itself, and followed to the page's first contentful paint, the
//    engine's own record of its text first painted;
//  - floor: the same page in a bare window the test channel opens (no control start, no
//    service), read the same way, and whether a window brought a web process of its own;
//  - stop: the main page's invoke of "emergency_stop" to "screen-control-stopped" heard in the
//    main page (the bar is destroyed before the event goes out); 50 rounds;
//  - frames: "call_frame" from the call window once its call listens, captured, scaled,
//    encoded, sent as Base64 and taken in the page as the call's scene sampling takes a shared
//    screen's frame (call/frame-thumbnail.js: decoded, drawn into its 128 x 72 thumbnail), back to
//    back for 40 frames: frames per second, split into the command's answer and the page's
//    decode and thumbnail; beside it the
//    floor: the same monitor grabbed, fitted and JPEG-encoded by the stand-in's code alone
//    (bench/frame_grab_bench.cpp), back to back in the same run; then the same frames with the
//    first monitor chosen for a share, and again with the call's portrait turned off.
//    floor of the page's part: the last frame decoded into its thumbnail again and again in the
//    same page, no command on the way, with the portrait on and off; and the sum of both floors
//    in each state, which no frame that is captured, encoded and decoded in turn can beat.
// YUVO_SCREEN_BENCH_ONLY=frames runs the frames alone (the start and stop rounds take minutes).
// The stand-in's own time is part of every figure. Not a test: nothing fails on a slow figure.
import "./as-a-user-runs.mjs";
import { execFileSync } from "node:child_process";
import { loadavg } from "node:os";
import { join } from "node:path";
import { buildDir, descendants } from "../tests/gui/lib/client.mjs";
import { startSignedIn, waitFor } from "../tests/gui/lib/main-page.mjs";

const FRAMES_ONLY = process.env.YUVO_SCREEN_BENCH_ONLY === "frames";
const ROUNDS = FRAMES_ONLY ? 0 : 50;
const FRAMES = 40;
const now = "(performance.timeOrigin + performance.now())";

const summary = (samples) => {
  const sorted = [...samples].sort((a, b) => a - b);
  const at = (q) => sorted[Math.min(sorted.length - 1, Math.floor(q * sorted.length))];
  return { median: at(0.5), p99: at(0.99), n: sorted.length };
};
// A page's navigation start, load end and first contentful paint on the shared wall clock; the
// paint is null where the engine records none.
const PAGE_TIMES = `new Promise((resolve) => {
  const read = () => {
    const nav = performance.getEntriesByType("navigation")[0];
    if (!nav || !(nav.loadEventEnd > 0)) return setTimeout(read, 5);
    const paint = performance.getEntriesByName("first-contentful-paint")[0];
    resolve({ origin: performance.timeOrigin, loaded: performance.timeOrigin + nav.loadEventEnd,
      painted: paint ? performance.timeOrigin + paint.startTime : null });
  };
  read();
})`;
const webProcesses = (client) => descendants(client.pid).filter((p) => /^WebKitWebProces/.test(p.comm)).length;
const ms = (s) => `median ${s.median.toFixed(1)} ms, p99 ${s.p99.toFixed(1)} ms (n=${s.n})`;

const loadBefore = loadavg().map((l) => l.toFixed(2)).join(" ");
const { client } = await startSignedIn();
try {
  await client.eval("main", `(window.__stoppedAt = [], DesktopBridge.event.listen("screen-control-stopped",
    () => window.__stoppedAt.push(${now})).then(() => true))`);
  const start = [];
  const shown = [];
  const stop = [];
  const beforeNavigation = [];
  const navigation = [];
  const painted = [];
  const processesBefore = webProcesses(client);
  let processesWithBar = 0;
  for (let i = 0; i < ROUNDS; i++) {
    const [asked, answered] = await client.eval("main", `(async () => {
      const at = ${now};
      await DesktopBridge.core.invoke("desktop_computer",
        { action: "start", chatId: "chat-trip", mode: "control", sourceType: "monitor" });
      return [at, ${now}];
    })()`);
    // The answer comes after the bar was shown (mapped at once: no window manager) and the
    // service took the start.
    shown.push(answered - asked);
    await client.waitLoad("screen-stop");
    const times = await client.eval("screen-stop", PAGE_TIMES);
    start.push(times.loaded - asked);
    beforeNavigation.push(times.origin - asked);
    navigation.push(times.loaded - times.origin);
    if (times.painted !== null) painted.push(times.painted - asked);
    processesWithBar = Math.max(processesWithBar, webProcesses(client));

    const heard = await client.eval("main", "window.__stoppedAt.length");
    const stopped = await client.eval("main", `(async () => {
      const at = ${now};
      await DesktopBridge.core.invoke("desktop_computer", { action: "emergency_stop" });
      while (window.__stoppedAt.length <= ${heard}) await new Promise((r) => setTimeout(r, 1));
      return window.__stoppedAt[${heard}] - at;
    })()`);
    stop.push(stopped);
  }

  // The floor: the bar's page in a bare window, no service call on the way. The request goes
  // out through the control channel (a yuvoctl process), so its first part holds that too.
  const bare = { beforeNavigation: [], navigation: [], painted: [], processes: 0 };
  for (let i = 0; i < ROUNDS; i++) {
    const label = `bare-${i}`;
    const asked = Date.now();
    const opened = await client.ctl("open-window", label, "yuvoai://localhost/screen-stop.html", "x-none", "null");
    if (opened.code !== 0) throw new Error(opened.stderr);
    await client.waitLoad(label);
    const times = await client.eval(label, PAGE_TIMES);
    bare.beforeNavigation.push(times.origin - asked);
    bare.navigation.push(times.loaded - times.origin);
    if (times.painted !== null) bare.painted.push(times.painted - times.origin);
    bare.processes = Math.max(bare.processes, webProcesses(client));
    await client.ctl("close", label);
  }

  await client.eval("main", `DesktopBridge.core.invoke("desktop_open_call", { chatId: "chat-trip", mode: "video" })`);
  await client.waitLoad("call");
  // Frames are shared during a call, not while its page starts: until the call listens (or has
  // failed), the page compiles the voice detector's runtime on the same thread that takes the
  // answers and decodes the pictures, and single frames waited over a second for it.
  await waitFor(client, `["listening", "error"].includes(document.body.dataset.phase)`,
    { label: "call", timeoutMs: 60_000, what: "the call listening" });
  const takeFrames = () => client.eval("call", `(async () => {
    const answered = [], decoded = [];
    let bytes = 0;
    // The page's own way from a frame to the thumbnail the scene sampling keeps (one canvas,
    // read back every time), from the module the page bundles.
    const { createFrameThumbnails } = await import("/call/frame-thumbnail.js");
    const thumbnails = createFrameThumbnails({ documentRef: document });
    const one = async () => {
      const asked = performance.now();
      const frame = await DesktopBridge.core.invoke("desktop_computer", { action: "call_frame" });
      const got = performance.now();
      const sample = await thumbnails.fromJpeg(frame.data);
      if (sample.data.length !== 128 * 72 * 4) throw new Error("no thumbnail");
      answered.push(got - asked);
      decoded.push(performance.now() - got);
      bytes = frame.data.length;
      window.__benchFrame = frame.data;
      return [frame.width, frame.height];
    };
    const size = await one();
    answered.length = decoded.length = 0;
    const begin = performance.now();
    for (let i = 0; i < ${FRAMES}; i++) await one();
    return { size, bytes, answered, decoded, perSecond: ${FRAMES} / ((performance.now() - begin) / 1000) };
  })()`, { timeout: 120_000 });
  const frames = await takeFrames();
  // The page's part alone: the same JPEG into the same thumbnail, back to back.
  const decodeAlone = () => client.eval("call", `(async () => {
    const { createFrameThumbnails } = await import("/call/frame-thumbnail.js");
    const thumbnails = createFrameThumbnails({ documentRef: document });
    // The page clock ticks in whole milliseconds: timed in batches of five.
    const times = [];
    await thumbnails.fromJpeg(window.__benchFrame);
    for (let i = 0; i < ${FRAMES}; i++) {
      const begin = performance.now();
      for (let j = 0; j < 5; j++) await thumbnails.fromJpeg(window.__benchFrame);
      times.push((performance.now() - begin) / 5);
    }
    return times;
  })()`, { timeout: 120_000 });
  const decodedAlone = await decodeAlone();
  // A share the user started: the same monitor, chosen by its id in a view session, which the
  // stand-in looks up for every frame.
  await client.eval("call", `(async () => {
    const { sources } = await DesktopBridge.core.invoke("desktop_computer", { action: "call_sources" });
    const monitor = sources.find((source) => source.type === "monitor");
    await DesktopBridge.core.invoke("desktop_computer", { action: "call_start", chatId: "chat-trip",
      mode: "view", sourceType: "monitor", sourceId: monitor.id });
  })()`);
  const chosen = await takeFrames();
  // The video call's portrait is drawn by software GL under Xvfb, on the page's own thread:
  // every answer and decode waits behind it. Turned off as its user would, it shows what the
  // frames cost the page by themselves.
  await client.eval("call", `(() => {
    const enabled = document.getElementById("avatar-enabled");
    enabled.checked = false;
    enabled.dispatchEvent(new Event("change"));
    return true;
  })()`);
  const withoutPortrait = await takeFrames();
  const decodedAloneWithoutPortrait = await decodeAlone();
  await client.eval("call", `DesktopBridge.core.invoke("desktop_computer", { action: "call_stop" })`);

  // The service alone: the same frame read straight from the stand-in, no client, no page.
  // Asked for as the client asks: fetch would offer gzip, and the stand-in would then spend
  // most of the frame's time compressing a JPEG's Base64.
  const descriptor = client.descriptor();
  const direct = [];
  for (let i = 0; i < 20; i++) {
    const begin = performance.now();
    const answer = await fetch(descriptor.origin.replace(/\/$/, "") + "/v1/computer/call/frame",
      { headers: { "x-yuvo-desktop-ipc": descriptor.ipc_token, "accept-encoding": "identity" } });
    await answer.json();
    direct.push(performance.now() - begin);
  }

  // The floor, after the client's own frames so that both ran on the same, warmed display.
  const grab = JSON.parse(execFileSync(join(buildDir, "bench", "yuvo_frame_grab_bench"), ["100"]).toString());

  console.log(`screen control (${process.env.YUVO_XVFB_SCREEN ?? "1920x1200"} Xvfb, stand-in capturing it); ` +
    `load ${loadBefore} before, ${loadavg().map((l) => l.toFixed(2)).join(" ")} after`);
  if (!FRAMES_ONLY) {
    console.log(`  control start → answered, bar shown: ${ms(summary(shown))}`);
    console.log(`  control start → bar page loaded: ${ms(summary(start))} (aim: p99 ≤ 150 ms)`);
    console.log(`    before the bar's navigation began: ${ms(summary(beforeNavigation))}`);
    console.log(`    its navigation to load end: ${ms(summary(navigation))}`);
    console.log(painted.length > 0
      ? `  control start → bar text first painted: ${ms(summary(painted))}`
      : "  control start → bar text first painted: not recorded by this engine (no paint timing)");
    console.log(`  floor, the same page in a bare window: request → navigation began ${ms(summary(bare.beforeNavigation))} ` +
      "(holds a yuvoctl start)");
    console.log(`    its navigation to load end: ${ms(summary(bare.navigation))}`);
    if (bare.painted.length > 0) console.log(`    its navigation to first paint: ${ms(summary(bare.painted))}`);
    console.log(`  web processes: ${processesBefore} before, at most ${processesWithBar} with the bar, ` +
      `at most ${bare.processes} with a bare window`);
    console.log(`  emergency_stop → bar gone, main told: ${ms(summary(stop))} (aim: p99 ≤ 100 ms)`);
  }
  console.log(`  call_frame captured → decoded in the page: ${frames.perSecond.toFixed(1)} frames/s ` +
    `at ${frames.size.join(" x ")} of a ${grab.monitor.join(" x ")} monitor; floor, grab + fit + JPEG alone: ` +
    `${grab.per_second.toFixed(1)} frames/s (median ${grab.median_ms.toFixed(1)} ms, p99 ${grab.p99_ms.toFixed(1)} ms); ` +
    `ratio ${(frames.perSecond / grab.per_second).toFixed(2)} (aim: ≥ 0.5)`);
  console.log(`    of which the command's answer (${(frames.bytes / 1024).toFixed(0)} KiB of Base64): ` +
    `${ms(summary(frames.answered))}; the page's decode and thumbnail: ${ms(summary(frames.decoded))}`);
  console.log(`  the same with the monitor chosen for a share: ${chosen.perSecond.toFixed(1)} frames/s, ` +
    `ratio ${(chosen.perSecond / grab.per_second).toFixed(2)}; the command's answer ${ms(summary(chosen.answered))}`);
  console.log(`  the same with the call's portrait off: ${withoutPortrait.perSecond.toFixed(1)} frames/s, ` +
    `ratio ${(withoutPortrait.perSecond / grab.per_second).toFixed(2)}; the command's answer ` +
    `${ms(summary(withoutPortrait.answered))}; the page's decode and thumbnail: ${ms(summary(withoutPortrait.decoded))}`);
  // Each state's frames beside the floors of the same state: the portrait takes the processors
  // from the page's decode alone as it does from the frames.
  const bothFloors = (decoded) => 1000 / (grab.median_ms + summary(decoded).median);
  const floorOn = bothFloors(decodedAlone);
  const floorOff = bothFloors(decodedAloneWithoutPortrait);
  console.log(`  floor of the page's part, the same JPEG decoded into its thumbnail alone: ` +
    `${ms(summary(decodedAlone))} with the portrait on, ${ms(summary(decodedAloneWithoutPortrait))} with it off`);
  console.log(`  both floors in turn (grab + fit + JPEG, then decode, medians): ${floorOn.toFixed(1)} frames/s ` +
    `with the portrait on, ${floorOff.toFixed(1)} off; the client's frames against them: ` +
    `${(frames.perSecond / floorOn).toFixed(2)} with the portrait on, ${(withoutPortrait.perSecond / floorOff).toFixed(2)} off ` +
    "(aim: ≥ 0.5)");
  console.log(`  floor: the stand-in alone per frame (capture, scale, JPEG, Base64, HTTP): ${ms(summary(direct))}`);
} finally {
  await client.stop();
}
