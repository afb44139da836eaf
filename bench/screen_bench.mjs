// Screen control in one signed-in client on the 1920 x 1200 X server the stand-in captures:
//  - start: the main page's invoke of a control start to the bar page's load end (window made,
//    mapped and its text laid out), both on the wall clock the pages share; 50 rounds;
//  - stop: the main page's invoke of "emergency_stop" to "screen-control-stopped" heard in the
//    main page (the bar is destroyed before the event goes out); 50 rounds;
//  - frames: "call_frame" from the call window, captured, scaled, encoded, sent as Base64 and
//    decoded into an image in the page, back to back for 40 frames: frames per second.
// The stand-in's own time is part of every figure. Not a test: nothing fails on a slow figure.
import { startSignedIn } from "../tests/gui/lib/main-page.mjs";
import { PAGE_LOAD_END } from "./call_bench.mjs";

const ROUNDS = 50;
const FRAMES = 40;
const now = "(performance.timeOrigin + performance.now())";

const summary = (samples) => {
  const sorted = [...samples].sort((a, b) => a - b);
  const at = (q) => sorted[Math.min(sorted.length - 1, Math.floor(q * sorted.length))];
  return { median: at(0.5), p99: at(0.99), n: sorted.length };
};
const ms = (s) => `median ${s.median.toFixed(1)} ms, p99 ${s.p99.toFixed(1)} ms (n=${s.n})`;

const { client } = await startSignedIn();
try {
  await client.eval("main", `(window.__stoppedAt = [], DesktopBridge.event.listen("screen-control-stopped",
    () => window.__stoppedAt.push(${now})).then(() => true))`);
  const start = [];
  const shown = [];
  const stop = [];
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
    start.push((await client.eval("screen-stop", PAGE_LOAD_END)) - asked);

    const heard = await client.eval("main", "window.__stoppedAt.length");
    const stopped = await client.eval("main", `(async () => {
      const at = ${now};
      await DesktopBridge.core.invoke("desktop_computer", { action: "emergency_stop" });
      while (window.__stoppedAt.length <= ${heard}) await new Promise((r) => setTimeout(r, 1));
      return window.__stoppedAt[${heard}] - at;
    })()`);
    stop.push(stopped);
  }

  await client.eval("main", `DesktopBridge.core.invoke("desktop_open_call", { chatId: "chat-trip", mode: "video" })`);
  await client.waitLoad("call");
  const frames = await client.eval("call", `(async () => {
    const one = async () => {
      const frame = await DesktopBridge.core.invoke("desktop_computer", { action: "call_frame" });
      const image = new Image();
      image.src = "data:image/jpeg;base64," + frame.data;
      await image.decode();
      return [image.naturalWidth, image.naturalHeight];
    };
    const size = await one();
    const begin = performance.now();
    for (let i = 0; i < ${FRAMES}; i++) await one();
    return { size, perSecond: ${FRAMES} / ((performance.now() - begin) / 1000) };
  })()`, { timeout: 120_000 });

  // The service alone: the same frame read straight from the stand-in, no client, no page.
  const descriptor = client.descriptor();
  const direct = [];
  for (let i = 0; i < 20; i++) {
    const begin = performance.now();
    const answer = await fetch(descriptor.origin.replace(/\/$/, "") + "/v1/computer/call/frame",
      { headers: { "x-yuvo-desktop-ipc": descriptor.ipc_token } });
    await answer.json();
    direct.push(performance.now() - begin);
  }

  console.log("screen control (1920 x 1200 Xvfb, stand-in capturing it)");
  console.log(`  control start → answered, bar shown: ${ms(summary(shown))}`);
  console.log(`  control start → bar page loaded: ${ms(summary(start))} (aim: p99 ≤ 150 ms)`);
  console.log(`  emergency_stop → bar gone, main told: ${ms(summary(stop))} (aim: p99 ≤ 100 ms)`);
  console.log(`  call_frame captured → decoded in the page: ${frames.perSecond.toFixed(1)} frames/s ` +
    `at ${frames.size.join(" x ")} (aim: ≥ 10; the preview needs 2)`);
  console.log(`  floor: the stand-in alone per frame (capture, scale, JPEG, Base64, HTTP): ${ms(summary(direct))}`);
} finally {
  await client.stop();
}
