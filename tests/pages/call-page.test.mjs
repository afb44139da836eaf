// The call page's wiring, with the conversation, visual session, portrait, player and audio
// settings replaced by recorders: the start-up order, phases on the page, the clock, committed
// turns, pointers, reconnecting and the end of a call.
import { test } from "node:test";
import assert from "node:assert/strict";
import { readFileSync } from "node:fs";
import { installDom } from "./dom.mjs";
import { fakeTimers, settle } from "./chat-fakes.mjs";
import { setupCallScreen } from "../../desktop-ui/call/call-screen.js";

const source = readFileSync(new URL("../../desktop-ui/call.html", import.meta.url), "utf8");
const markup = source
  .replace(/<script[^>]*>[\s\S]*?<\/script>/g, "");
// The served call.js is a build-time bundle of these modules; module-bundle.test.mjs runs this
// file once more against it through YUVO_CALL_MODULE.
const { installCallPage, levelBars, waveScale } = await import(process.env.YUVO_CALL_MODULE ?? "../../desktop-ui/call.js");

function deferred() {
  let resolve;
  let reject;
  const promise = new Promise((res, rej) => {
    resolve = res;
    reject = rej;
  });
  return { promise, resolve, reject };
}

async function page({
  search = "?chat=c%3A1&mode=voice&call_id=pick-1-2-3&ui_locale=ru",
  devices = [{ kind: "audioinput", deviceId: "m1", label: "" }],
  mobile,
  fail = {},
  startFails = null,
  fakeScreen = null,
} = {}) {
  const { window } = installDom({ html: markup });
  const doc = window.document;
  const calls = [];
  const log = [];
  const listeners = new Map();
  const timers = fakeTimers();
  const invoke = async (name, args) => {
    calls.push([name, args]);
    log.push(name);
    if (fail[name]) throw fail[name];
    return null;
  };
  const listen = async (name, handler) => {
    log.push(`listen:${name}`);
    listeners.set(name, handler);
    return () => listeners.delete(name);
  };
  const conversations = [];
  const createConversation = (hooks) => {
    const started = deferred();
    const conversation = {
      hooks,
      sessionId: "",
      paused: false,
      closed: 0,
      retried: 0,
      started,
      async start() {
        log.push("start");
        await hooks.prepare();
        if (startFails) throw startFails;
        hooks.onState("listening");
        await started.promise;
      },
      async close() {
        conversation.closed += 1;
      },
      async pause() {
        conversation.paused = true;
      },
      async resume() {
        conversation.paused = false;
      },
      async retry() {
        conversation.retried += 1;
      },
      async observe() {
        return { skipped: "not_ready" };
      },
    };
    conversations.push(conversation);
    return conversation;
  };
  const visuals = [];
  const createVisual = (options) => {
    const visual = {
      options,
      cameraEnabled: false,
      screenEnabled: false,
      frame: null,
      async enableCamera() {
        visual.cameraEnabled = true;
        options.onChange({ camera: true, screen: false, pending: false });
      },
      disableCamera() {
        visual.cameraEnabled = false;
        options.onChange({ camera: false, screen: false, pending: false });
      },
      async disableScreen() {},
      pointedFrame: (pointer) => (visual.frame && pointer.frame_id === visual.frame.id ? visual.frame : null),
      frames: async () => [],
      close: async () => {},
    };
    visuals.push(visual);
    return visual;
  };
  const avatar = { phases: [], visuals: [], cleared: 0, disposed: 0 };
  const player = { id: "", played: 0, play: async () => { player.played += 1; }, pause: async () => {} };
  const settingsFake = { outputs: 0, closed: 0, testing: false, watched: [], open: [] };
  const screens = [];
  const handle = await installCallPage({
    invoke,
    listen,
    documentRef: doc,
    windowRef: window,
    search,
    timers,
    clock: { now: () => timers.now() },
    mobile,
    mediaDevices: { enumerateDevices: async () => devices, addEventListener() {} },
    createPlayer: () => player,
    createConversation,
    createVisual,
    setupAvatar: () => ({
      setVisual: (value) => avatar.visuals.push(value),
      setPhase: (value) => avatar.phases.push(value),
      clear: () => { avatar.cleared += 1; },
      dispose: () => { avatar.disposed += 1; },
    }),
    setupSettings: (options) => (settingsFake.options = options) && ({
      preferences: () => ({ outputId: "", volume: 1, microphoneId: "" }),
      outputs: () => { settingsFake.outputs += 1; },
      watchStream: (stream, context) => settingsFake.watched.push({ stream, context }),
      setOpen: (open) => settingsFake.open.push(open),
      stopped() {},
      get testing() {
        return settingsFake.testing;
      },
      setMicrophone() {},
      close: () => { settingsFake.closed += 1; return new Promise(() => {}); },
    }),
    makeCallScreen: (options) => {
      screens.push(options);
      return fakeScreen ? fakeScreen(options) : setupCallScreen(options);
    },
  });
  await settle();
  const byId = (id) => doc.getElementById(id);
  return { window, doc, byId, calls, log, listeners, timers, handle, conversations, visuals, avatar, player,
    settingsFake, screens, live: () => conversations.at(-1) };
}

test("the page listens for the close request first, prepares after the device lists, then tells main", async () => {
  const { log, calls, byId, doc, handle } = await page();
  const order = log.filter((entry) => entry !== "listen:screen-control-stopped");
  assert.deepEqual(order.slice(0, 4), ["listen:call-close-requested", "start", "desktop_prepare_call", "desktop_call_updated"]);
  assert.deepEqual(calls.slice(0, 2), [
    ["desktop_prepare_call", { chatId: "c:1", callId: "pick-1-2-3" }],
    ["desktop_call_updated", { chatId: "c:1" }],
  ]);
  assert.equal(handle.phase, "listening");
  assert.equal(doc.body.dataset.phase, "listening");
  assert.equal(byId("call-status").textContent, "Dov готова к разговору");
  assert.equal(byId("call-status").classList.contains("studio-shimmer"), false);
  assert.equal(byId("mic-toggle").disabled, false);
  assert.equal(byId("call-time").textContent, "00:00");
  assert.equal(byId("microphone").options[1].textContent, "Микрофон 1");
  assert.equal(doc.title, "Голосовой звонок · YuvoAI");
  handle.stop();
});

test("thirteen level bars with their peaks and delays", async () => {
  const { byId, handle } = await page();
  const bars = [...byId("wave").children];
  assert.equal(bars.length, 13);
  assert.equal(bars[0].style.getPropertyValue("--peak"), "12px");
  assert.equal(bars[6].style.getPropertyValue("--peak"), "55px");
  assert.equal(bars[6].style.animationDelay, "-0.78s");
  assert.equal(bars[12].style.height, `${12 + Math.sin(Math.PI) * 43}px`);
  // Where each bar rests: the wave's first frame, its delay ahead on the eased cycle.
  assert.deepEqual(bars.map((bar) => bar.style.getPropertyValue("--rest")), levelBars().map((b) => b.rest.toFixed(4)));
  handle.stop();
});

test("a bar rests at the scale the wave gives it at its delay", () => {
  // Low at the cycle's start and end, high at its middle, half-way at the quarters (the eased
  // curve's midpoint), whatever whole cycles the delay holds.
  const cases = [[0, 0.45], [-0.425, 0.725], [-0.85, 1], [-1.275, 0.725], [-1.7, 0.45], [-2.55, 1], [-0.1, 0.4651]];
  for (const [delay, scale] of cases) assert.ok(Math.abs(waveScale(delay) - scale) < 5e-4, `${delay}: ${waveScale(delay)}`);
});

test("the level goes to the body's style only while recording and when it reads differently", async () => {
  const { doc, live, handle } = await page();
  const writes = [];
  const set = doc.body.style.setProperty.bind(doc.body.style);
  doc.body.style.setProperty = (name, value) => {
    writes.push([name, value, doc.body.dataset.phase]);
    set(name, value);
  };
  const { onLevel, onState } = live().hooks;
  // Listening in silence: nothing reads the level, so nothing is written.
  for (const level of [0.03, 0.01, 0.42]) onLevel(level);
  assert.deepEqual(writes, []);
  // Entering "recording" shows the latest level before the bars follow it.
  onState("recording");
  assert.deepEqual(writes, [["--level", "0.42", "listening"]]);
  for (const level of [0.421, 0.001, 0.004, 0, undefined, 0.5, 0.504, 0.2]) onLevel(level);
  assert.deepEqual(writes.slice(1).map(([, value]) => value), ["0.00", "0.50", "0.20"]);
  onState("waiting");
  onLevel(0.9);
  onState("recording");
  onState("recording");
  assert.deepEqual(writes.slice(4).map(([, value]) => value), ["0.90"]);
  assert.equal(doc.body.style.getPropertyValue("--level"), "0.90");
  handle.stop();
});

test("the meter watches the conversation's stream in the conversation's audio context", async () => {
  const { live, settingsFake, handle } = await page();
  const stream = { id: "mic" };
  const context = { id: "conversation" };
  live().hooks.onStream(stream, context);
  assert.deepEqual(settingsFake.watched, [{ stream, context }]);
  handle.stop();
});

test("the clock counts from the first listening and keeps hours on a fake clock", async () => {
  const { byId, timers, handle, live } = await page();
  await timers.advance(3723 * 1000);
  assert.equal(byId("call-time").textContent, "1:02:03");
  live().hooks.onState("loading");
  live().hooks.onState("listening");
  await timers.advance(1000);
  assert.equal(byId("call-time").textContent, "1:02:04", "a reconnection keeps the clock");
  handle.stop();
});

test("phases drive the controls, and web progress shows only while waiting", async () => {
  const { byId, live, handle, avatar } = await page();
  const { onState, onPhase, onNotice, onError } = live().hooks;
  onError("voice_storage_full");
  assert.equal(byId("call-error").hidden, false);
  onState("recording");
  assert.equal(byId("call-error").hidden, true, "recording clears the error");
  assert.equal(byId("call-error").textContent, "");
  onPhase({ phase: "web_search" });
  assert.equal(byId("call-status").textContent, "Слушаю вас", "no progress outside waiting");
  onState("waiting");
  assert.equal(byId("call-status").classList.contains("studio-shimmer"), true);
  onPhase({ phase: "web_read" });
  assert.equal(byId("call-status").textContent, "Читаю найденные страницы…");
  onNotice("echo");
  assert.equal(byId("call-hint").textContent, "Для перебивания без эха используйте наушники.");
  onState("paused");
  assert.equal(byId("mic-toggle").getAttribute("aria-pressed"), "false");
  assert.equal(byId("mic-toggle").getAttribute("aria-label"), "Включить микрофон");
  onState("generation-error");
  assert.equal(byId("retry").hidden, false);
  assert.equal(byId("reconnect").hidden, false);
  assert.equal(byId("retry").textContent, "Повторить ответ");
  byId("retry").click();
  await settle();
  assert.equal(live().retried, 1);
  onState("speaking");
  assert.equal(byId("retry").hidden, true);
  assert.equal(byId("mic-toggle").getAttribute("aria-label"), "Выключить микрофон");
  assert.deepEqual(avatar.phases.slice(-2), ["generation-error", "speaking"]);
  handle.stop();
});

test("a phase reported during an audio test leaves the test's own controls alone", async () => {
  const { byId, live, settingsFake, handle } = await page();
  settingsFake.testing = true;
  byId("test-speaker").disabled = false; // the pressed button: the way to stop the test
  byId("mic-toggle").disabled = true;
  live().hooks.onState("paused");
  assert.equal(byId("test-speaker").disabled, false);
  assert.equal(byId("mic-toggle").disabled, true);
  settingsFake.testing = false;
  live().hooks.onState("listening");
  assert.equal(byId("mic-toggle").disabled, false);
  assert.equal(byId("test-speaker").disabled, false);
  handle.stop();
});

test("an audio test's pause shows the test, not a muted microphone, until the test gives the call back", async () => {
  const { byId, live, settingsFake, handle } = await page();
  settingsFake.testing = true;
  live().hooks.onState("paused");
  assert.equal(byId("call-status").textContent, "Идёт проверка звука");
  assert.equal(byId("call-hint").textContent, "Разговор продолжится после проверки");
  // A call paused before the test is shown muted again once the test ends.
  settingsFake.testing = false;
  settingsFake.options.onTesting(false);
  assert.equal(byId("call-status").textContent, "Микрофон выключен");
  handle.stop();
});

test("a failed start whose text asks to reconnect offers that button, which starts the call again", async () => {
  const { byId, handle, conversations } = await page({ startFails: new Error("native_omni_stream_incomplete") });
  assert.equal(handle.phase, "error");
  assert.equal(byId("call-error").textContent, "Поток ответа прервался. Переподключите звонок.");
  assert.equal(byId("reconnect").hidden, false);
  assert.equal(byId("reconnect").textContent, "Переподключиться");
  assert.equal(byId("retry").hidden, true);
  byId("reconnect").click();
  assert.equal(handle.phase, "loading");
  await settle();
  assert.equal(conversations.length, 2);
  handle.stop();
});

test("a failed start shows the voice-model text and retry reconnects", async () => {
  const { byId, handle, conversations } = await page({ startFails: new Error("voice_runtime_unavailable") });
  assert.equal(handle.phase, "error");
  assert.equal(byId("call-error").textContent,
    "Голосовая модель недоступна. Проверьте, что голосовой сервер запущен, и переподключите звонок.");
  assert.equal(byId("retry").hidden, false);
  assert.equal(byId("retry").textContent, "Подключиться снова");
  assert.equal(byId("mic-toggle").disabled, true);
  byId("retry").click();
  assert.equal(handle.phase, "loading");
  byId("reconnect").click(); // ignored while loading
  await settle();
  assert.equal(conversations.length, 2);
  assert.equal(conversations[0].closed, 1);
  handle.stop();
});

test("a committed turn shows its sources, the screen request and replay, and tells main", async () => {
  const { byId, doc, live, calls, visuals, handle, player } = await page({ search: "?chat=c1&mode=video&call_id=k" });
  const sources = [{ url: "https://a.example/x", title: "A" }, { url: "ftp://b.example/" }];
  live().hooks.onResult({ web: { sources }, actions: [{ type: "request_screen" }], audio: { sha256: "x" } });
  assert.equal(doc.querySelector(".web-sources summary").textContent, "Источники · 1");
  assert.equal(byId("call-hint").nextElementSibling.className, "web-sources");
  assert.equal(byId("screen-request").hidden, false);
  assert.equal(byId("replay").hidden, false);
  assert.deepEqual(calls.at(-1), ["desktop_call_updated", { chatId: "c1" }]);
  byId("replay").click();
  await settle();
  assert.equal(player.played, 1);

  live().hooks.onInterrupt();
  assert.equal(byId("screen-request").hidden, true);
  assert.equal(doc.querySelector(".web-sources").hidden, true);
  visuals.at(-1).screenEnabled = true;
  live().hooks.onResult({ actions: [{ type: "request_screen" }] });
  assert.equal(byId("screen-request").hidden, true, "a shared screen is not asked for again");
  handle.stop();
});

test("a pointer on a sent frame of either source is drawn, and never once closing", async () => {
  const { byId, visuals, live, handle } = await page({ search: "?chat=c1&mode=video" });
  const visual = visuals.at(-1);
  visual.frame = { id: "f".repeat(32), source: "camera", data: "AAAA", width: 640, height: 480 };
  live().hooks.onPointer({ frame_id: "0".repeat(32), x: 0.5, y: 0.5 });
  assert.equal(byId("pointer").hidden, true, "an unknown frame draws nothing");
  live().hooks.onPointer({ frame_id: "f".repeat(32), x: 0.5, y: 0.5, label: "Кнопка" });
  assert.equal(byId("pointer").hidden, false);
  assert.equal(byId("pointer").querySelector(".pointer-label").textContent, "Кнопка");
  live().hooks.onInterrupt();
  assert.equal(byId("pointer").hidden, true);
  assert.equal(byId("pointer").children.length, 0);
  handle.end();
  live().hooks.onPointer({ frame_id: "f".repeat(32), x: 0.1, y: 0.1 });
  assert.equal(byId("pointer").hidden, true);
});

test("ending starts every close and tells the native side at once, with session and playback", async () => {
  const { byId, calls, live, player, settingsFake, avatar, listeners, handle } = await page();
  live().sessionId = "s".repeat(32);
  player.id = "p".repeat(32);
  byId("end-call").click();
  // Synchronously: nothing was awaited before the close command went out.
  assert.deepEqual(calls.at(-1), ["desktop_close_call",
    { chatId: "c:1", callId: "pick-1-2-3", sessionId: "s".repeat(32), playbackId: "p".repeat(32) }]);
  assert.equal(live().closed, 1);
  assert.equal(settingsFake.closed, 1);
  assert.equal(avatar.disposed, 1);
  await listeners.get("call-close-requested")({ payload: null });
  assert.equal(calls.filter(([name]) => name === "desktop_close_call").length, 1);
  live().hooks.onState("speaking");
  assert.equal(handle.phase, "listening", "the phase no longer changes once closing");
});

test("a close request while the call still prepares ends it with no session", async () => {
  const { window } = installDom({ html: markup });
  const calls = [];
  let closeRequested;
  const prepared = deferred();
  const handle = await installCallPage({
    invoke: async (name, args) => {
      calls.push([name, args]);
      if (name === "desktop_prepare_call") return prepared.promise;
      return null;
    },
    listen: async (name, handler) => { closeRequested = handler; return () => {}; },
    documentRef: window.document,
    windowRef: window,
    search: "?chat=c1&call_id=k",
    timers: fakeTimers(),
    mediaDevices: { enumerateDevices: async () => [], addEventListener() {} },
    createPlayer: () => ({ id: "", pause: async () => {} }),
    createConversation: (hooks) => ({
      sessionId: "",
      start: async () => { await hooks.prepare(); },
      close: () => new Promise(() => {}),
    }),
    setupAvatar: () => ({ setVisual() {}, setPhase() {}, clear() {}, dispose() {} }),
    setupSettings: () => ({ preferences: () => ({ microphoneId: "" }), outputs() {}, testing: false, close() {} }),
  });
  await settle();
  closeRequested({ payload: null });
  assert.deepEqual(calls.at(-1), ["desktop_close_call", { chatId: "c1", callId: "k", sessionId: null, playbackId: null }]);
  prepared.resolve(null);
  await settle();
  assert.equal(calls.filter(([name]) => name === "desktop_call_updated").length, 0, "nothing after the close");
  assert.equal(handle.closing, true);
});

test("a refused close shows its text", async () => {
  const { byId } = await page({ fail: { desktop_close_call: new Error("call_window_required") } });
  byId("end-call").click();
  await settle();
  assert.equal(byId("call-error").textContent,
    "Не удалось выполнить действие. Проверьте соединение и повторите попытку. [call_window_required]");
});

test("features: voice by default, video with camera and screen, a mobile host without screen", async () => {
  const voice = await page({ search: "?chat=c1" });
  assert.equal(voice.doc.body.dataset.mode, "voice");
  assert.equal(voice.byId("camera-toggle").hidden, true);
  assert.equal(voice.byId("screen-toggle").hidden, true);
  assert.equal(voice.byId("call-kind").textContent, "Голосовой звонок");
  assert.equal(voice.visuals.at(-1).cameraEnabled, false);
  voice.handle.stop();

  const video = await page({ search: "?chat=c1&mode=video", devices: [{ kind: "videoinput", deviceId: "v", label: "Cam" }] });
  assert.equal(video.byId("camera-toggle").hidden, false);
  assert.equal(video.byId("camera-setting").hidden, false);
  assert.equal(video.byId("screen-toggle").hidden, false);
  assert.equal(video.byId("screen-settings").hidden, false);
  assert.equal(video.doc.title, "Видеозвонок · YuvoAI");
  assert.equal(video.visuals.at(-1).cameraEnabled, true, "a video call turns on an existing camera");
  assert.equal(video.byId("camera-toggle").getAttribute("aria-pressed"), "true");
  assert.equal(video.screens[0].screenAvailable, true);
  video.handle.stop();

  let connected = null;
  const mobile = { connectDuplex: (options) => { connected = options; return new Promise(() => {}); } };
  const hosted = await page({ search: "?chat=c1&mode=video", mobile, devices: [{ kind: "videoinput", deviceId: "v" }] });
  assert.equal(hosted.byId("camera-toggle").hidden, false);
  assert.equal(hosted.byId("screen-toggle").hidden, true);
  assert.equal(hosted.byId("screen-settings").hidden, true);
  hosted.live().hooks.connect({ signal: null, event() {} });
  assert.ok(connected, "the mobile host's own duplex connection");
  hosted.handle.stop();

  // No camera at all: none is offered.
  const cameraless = await page({ search: "?chat=c1&mode=video", devices: [{ kind: "audioinput", deviceId: "m" }] });
  await settle();
  assert.equal(cameraless.byId("camera-toggle").hidden, true);
  assert.equal(cameraless.byId("camera-setting").hidden, true);
  assert.equal(cameraless.visuals.at(-1).cameraEnabled, false);
  cameraless.handle.stop();

  // Whether sharing is offered is the screen module's to say: the page never shows it itself.
  const silent = await page({ search: "?chat=c1&mode=video", fakeScreen: () => ({ adapter: {} }) });
  assert.equal(silent.byId("screen-toggle").hidden, true, "no sharing where the screen side says none");
  assert.equal(silent.byId("screen-settings").hidden, true);
  silent.handle.stop();
});

test("a visual failure and a reconnection take screen control back through the screen module", async () => {
  const seen = [];
  const fakeScreen = () => ({
    adapter: {},
    visualFailed: (error) => seen.push(["visualFailed", error.message]),
    reconnecting: () => seen.push(["reconnecting"]),
  });
  const t = await page({ search: "?chat=c1&mode=video", fakeScreen });
  t.live().hooks.onVisualError(new Error("screen_capture_timeout"));
  assert.deepEqual(seen, [["visualFailed", "screen_capture_timeout"]]);
  t.handle.reconnect();
  assert.deepEqual(seen.at(-1), ["reconnecting"]);
  await settle();
  t.handle.stop();
});

test("settings open and close with the body class and reload outputs every 4 s while open", async () => {
  const { byId, doc, timers, settingsFake, handle } = await page();
  const before = settingsFake.outputs;
  await timers.advance(4000);
  assert.equal(settingsFake.outputs, before, "closed: no reload");
  byId("settings-toggle").click();
  assert.equal(byId("devices").hidden, false);
  assert.equal(doc.body.classList.contains("settings-open"), true);
  assert.equal(byId("settings-toggle").getAttribute("aria-expanded"), "true");
  assert.deepEqual(settingsFake.open, [true], "the meter reads the microphone while the panel shows it");
  const opened = settingsFake.outputs;
  await timers.advance(8000);
  assert.equal(settingsFake.outputs, opened + 2);
  byId("settings-toggle").click();
  assert.equal(doc.body.classList.contains("settings-open"), false);
  assert.deepEqual(settingsFake.open, [true, false]);
  handle.stop();
});
