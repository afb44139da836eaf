// The call's audio settings (outputs, volume, level meter, the two tests) and the web sources
// of an answer, against the call page's markup with fake players, devices and timers.
import { test } from "node:test";
import assert from "node:assert/strict";
import { readFileSync } from "node:fs";
import { installDom } from "./dom.mjs";
import { fakeTimers, settle } from "./chat-fakes.mjs";
import { FakeStorage } from "./page-harness.mjs";
import { setupAudioSettings, speakerTone } from "../../desktop-ui/call/audio-settings.js";
import { setupWebStatus } from "../../desktop-ui/call/web-status.js";
import { base64ToBytes } from "../../desktop-ui/call/live-voice.js";

// The players are Node event targets; the DOM's Event replaces the global once a page is made.
const PlayerEvent = globalThis.Event;
const markup = readFileSync(new URL("../../desktop-ui/call.html", import.meta.url), "utf8")
  .replace(/<script[^>]*>[\s\S]*?<\/script>/g, "");

class RecordingPlayer extends EventTarget {
  constructor(name, log) {
    super();
    this.name = name;
    this.log = log;
    this.src = null;
    this.outputLabel = "";
    this.id = "";
  }
  setRecording(result) {
    this.src = result.audio.data;
  }
  async play() {
    this.log.push([this.name, "play", this.src]);
    if (this.onPlay) this.onPlay(this);
  }
  pause() {
    this.log.push([this.name, "pause"]);
    return Promise.resolve();
  }
  async setVolume(volume) {
    this.log.push([this.name, "volume", volume]);
  }
}

function conversationFake({ paused = false } = {}) {
  const calls = [];
  return {
    calls,
    paused,
    async pause(options) {
      calls.push(["pause", options]);
      this.paused = true;
    },
    async resume() {
      calls.push(["resume"]);
      this.paused = false;
    },
  };
}

// A microphone whose processor delivers blocks of one value, a block per `step()`.
function fakeAudio(value) {
  const contexts = [];
  class Context {
    constructor() {
      this.sampleRate = 48000;
      this.closed = false;
      this.destination = {};
      this.processor = null;
      contexts.push(this);
    }
    async resume() {}
    async close() {
      this.closed = true;
    }
    createMediaStreamSource() {
      return { connect() {}, disconnect() {} };
    }
    createAnalyser() {
      return { fftSize: 0, getFloatTimeDomainData: (out) => out.fill(value) };
    }
    createGain() {
      return { gain: { value: 1 }, connect() {}, disconnect() {} };
    }
    createScriptProcessor(size) {
      this.processor = { size, connect() {}, disconnect() {}, onaudioprocess: null };
      return this.processor;
    }
  }
  const step = () => {
    for (const context of contexts) {
      context.processor?.onaudioprocess?.({ inputBuffer: { getChannelData: () => new Float32Array(2048).fill(value) } });
    }
  };
  const tracks = [];
  const mediaDevices = {
    async getUserMedia(constraints) {
      const track = { stopped: false, stop() { this.stopped = true; }, addEventListener() {}, removeEventListener() {} };
      tracks.push({ track, constraints });
      return { getTracks: () => [track] };
    },
  };
  return { Context, contexts, step, tracks, mediaDevices };
}

function settingsPage({ storage = new FakeStorage(), outputs, conversation = null, audio = fakeAudio(0.3) } = {}) {
  const { window } = installDom({ html: markup });
  const doc = window.document;
  const log = [];
  const errors = [];
  const timers = fakeTimers();
  const frames = [];
  const cancelled = [];
  const player = new RecordingPlayer("call", log);
  let testPlayer = null;
  let live = conversation;
  const invoke = async (name, args) => {
    log.push([name, args]);
    if (name === "desktop_audio" && args.action === "outputs") {
      if (outputs instanceof Error) throw outputs;
      return outputs ?? { outputs: [{ id: "usb", label: "USB-гарнитура" }], default_label: "Встроенные динамики" };
    }
    return null;
  };
  const settings = setupAudioSettings({
    invoke,
    player,
    live: () => live,
    isClosing: () => false,
    onError: (error) => errors.push(String(error?.message ?? error)),
    documentRef: doc,
    storage,
    timers,
    requestFrame: (callback) => frames.push(callback),
    cancelFrame: (handle) => cancelled.push(handle),
    mediaDevices: audio.mediaDevices,
    AudioContextClass: audio.Context,
    createPlayer: () => {
      testPlayer = new RecordingPlayer("test", log);
      return testPlayer;
    },
    navigatorRef: { platform: "Linux x86_64" },
    onTesting: (on) => log.push(["testing", on]),
  });
  const byId = (id) => doc.getElementById(id);
  return { window, doc, byId, settings, log, errors, timers, frames, cancelled, player, testPlayer: () => testPlayer, audio,
    setLive: (value) => { live = value; } };
}

test("quick volume moves save at once and set each player's volume once, 80 ms after the last", async () => {
  const storage = new FakeStorage({ "yuvo.call.audio": JSON.stringify({ volume: 0.5, microphoneId: "m" }) });
  const { byId, log, timers, window } = settingsPage({ storage });
  assert.equal(byId("volume").value, "0.5");
  assert.equal(byId("volume-value").textContent, "50%");
  for (let i = 1; i <= 10; i++) {
    byId("volume").value = String(i / 20);
    byId("volume").dispatchEvent(new window.Event("input"));
    await timers.advance(10);
  }
  const volumes = () => log.filter(([, action]) => action === "volume");
  assert.deepEqual(volumes(), []);
  await timers.advance(69);
  assert.deepEqual(volumes(), []);
  await timers.advance(1);
  assert.deepEqual(volumes(), [["call", "volume", 0.5], ["test", "volume", 0.5]]);
  assert.deepEqual(JSON.parse(storage.getItem("yuvo.call.audio")), { outputId: "", volume: 0.5, microphoneId: "m" });
  byId("volume").value = "0";
  byId("volume").dispatchEvent(new window.Event("input"));
  assert.equal(byId("output-note").textContent, "Звук выключен. Увеличьте громкость.");
  assert.equal(byId("volume-value").textContent, "0%");

  const refusing = settingsPage({ storage: new FakeStorage({}, { failWrite: true }) });
  refusing.byId("volume").value = "0.3";
  refusing.byId("volume").dispatchEvent(new refusing.window.Event("input"));
  assert.equal(refusing.byId("volume-value").textContent, "30%", "a failing write is ignored");
  assert.deepEqual(refusing.errors, []);
});

test("the output list: the system entry with its name, a missing saved output, a failing list", async () => {
  const page = settingsPage();
  await page.settings.outputs();
  const entries = () => [...page.byId("speaker").options].map((o) => [o.value, o.textContent]);
  assert.deepEqual(entries(), [["", "Как в системе · Встроенные динамики"], ["usb", "USB-гарнитура"]]);
  assert.equal(page.byId("output-note").textContent, "Этот выход используется для голоса Dad и проверки звука.");

  const storage = new FakeStorage({ "yuvo.call.audio": JSON.stringify({ outputId: "gone", volume: 1 }) });
  const missing = settingsPage({ storage, outputs: { outputs: [], default_label: "" } });
  await missing.settings.outputs();
  assert.deepEqual([...missing.byId("speaker").options].map((o) => [o.value, o.textContent]),
    [["", "Как в системе"], ["gone", "Выбранное устройство отключено"]]);
  assert.equal(missing.byId("speaker").value, "gone");
  assert.equal(missing.byId("output-note").textContent, "Подключите устройство или выберите другой выход.");

  const failing = settingsPage({ outputs: new Error("audio_output_unavailable") });
  const kept = failing.byId("speaker").innerHTML;
  await failing.settings.outputs();
  assert.equal(failing.byId("audio-test-status").textContent, "Не удалось получить устройства звука.");
  assert.equal(failing.byId("speaker").innerHTML, kept, "the list is kept");
  assert.deepEqual(failing.errors, ["audio_output_unavailable"]);

  page.byId("speaker").value = "usb";
  page.byId("speaker").dispatchEvent(new page.window.Event("change"));
  assert.equal(page.settings.preferences().outputId, "usb");
  assert.equal(page.byId("audio-test-status").textContent, "Выход изменён. Нажмите «Проверить звук».");
  assert.deepEqual(page.log.filter(([, what]) => what === "pause").map(([who]) => who), ["call", "test"]);
});

test("the speaker tone: 0.8 s at 16 kHz, silent start, the higher note after 0.4 s, never above 0.12", () => {
  const tone = speakerTone();
  assert.equal(tone.length, 12800);
  assert.equal(tone[0], 0);
  assert.ok(Math.max(...tone.map(Math.abs)) <= 0.12);
  // Rising zero crossings over 0.4–0.7 s count the frequency.
  let crossings = 0;
  for (let i = 6401; i < 11200; i++) if (tone[i - 1] < 0 && tone[i] >= 0) crossings++;
  assert.ok(Math.abs(crossings / 0.3 - 554.37) < 4, `${crossings / 0.3} Hz`);
  crossings = 0;
  for (let i = 1000; i < 6400; i++) if (tone[i - 1] < 0 && tone[i] >= 0) crossings++;
  assert.ok(Math.abs(crossings / (5400 / 16000) - 440) < 4);
  assert.ok(Math.abs(tone[12799]) < 0.01, "it fades out");
});

test("the speaker test pauses the call, plays a 16 kHz WAV and resumes a running conversation", async () => {
  const conversation = conversationFake();
  const page = settingsPage({ conversation });
  page.testPlayer().onPlay = (player) => {
    assert.equal(page.byId("test-speaker").textContent, "Остановить проверку");
    assert.equal(page.byId("test-speaker").disabled, false);
    assert.equal(page.byId("mic-toggle").disabled, true);
    assert.equal(page.settings.testing, true);
    queueMicrotask(() => player.dispatchEvent(new PlayerEvent("ended")));
  };
  page.byId("test-speaker").click();
  await settle(8);
  const played = page.log.find(([who, what]) => who === "test" && what === "play")[2];
  const bytes = base64ToBytes(played);
  const view = new DataView(bytes.buffer);
  assert.equal(view.getUint32(24, true), 16000);
  assert.equal(view.getUint32(40, true), 12800 * 2);
  assert.match(page.byId("audio-test-status").textContent, /^Проверка завершена/);
  assert.equal(page.byId("test-speaker").textContent, "Проверить звук");
  assert.equal(page.byId("mic-toggle").disabled, false);
  assert.deepEqual(conversation.calls, [["pause", { preserveVisual: true }], ["resume"]]);
  assert.equal(page.testPlayer().src, null);
  // The page hears of the test at its start and once the call has resumed, not before.
  assert.deepEqual(page.log.filter(([what]) => what === "testing"), [["testing", true], ["testing", false]]);
  const resumed = page.log.findIndex(([what, on]) => what === "testing" && on === false);
  assert.ok(resumed > page.log.findIndex(([who, what]) => who === "test" && what === "play"));
});

test("while a test holds the call its meter says the call goes on after it, not that it is muted", async () => {
  const conversation = conversationFake();
  const page = settingsPage({ conversation, audio: fakeAudio(0.3) });
  const meter = page.settings;
  let heldText = null;
  page.testPlayer().onPlay = (player) => {
    heldText = page.byId("mic-level-text").textContent;
    queueMicrotask(() => player.dispatchEvent(new PlayerEvent("ended")));
  };
  // The conversation's stream is watched, then stopped by the test's pause.
  const stream = { getTracks: () => [] };
  conversation.pause = async (options) => {
    conversation.calls.push(["pause", options]);
    conversation.paused = true;
    meter.stopped();
  };
  meter.watchStream(stream, null);
  page.byId("test-speaker").click();
  await settle(8);
  assert.equal(heldText, "Разговор продолжится после проверки");
  // A call that was paused before the test is muted again after it.
  const paused = conversationFake({ paused: true });
  const second = settingsPage({ conversation: paused });
  second.testPlayer().onPlay = (player) => queueMicrotask(() => player.dispatchEvent(new PlayerEvent("ended")));
  second.byId("test-speaker").click();
  await settle(8);
  assert.equal(second.byId("mic-level-text").textContent, "Микрофон выключен");
  assert.deepEqual(second.log.filter(([what]) => what === "testing"), [["testing", true], ["testing", false]]);
});

test("a silent microphone ends its test with its own text", async () => {
  const page = settingsPage({ audio: fakeAudio(0.0009) });
  page.byId("test-microphone").click();
  await settle();
  assert.equal(page.byId("audio-test-status").textContent, "Скажите несколько слов — затем услышите запись.");
  for (let i = 0; i < 71; i++) page.audio.step();
  await settle(8);
  assert.equal(page.byId("audio-test-status").textContent,
    "Сигнал микрофона не найден. Проверьте выбранный вход и его уровень.");
  assert.deepEqual(page.errors, ["microphone_silent"]);
  assert.equal(page.audio.tracks[0].track.stopped, true, "the microphone is released");
  assert.equal(page.audio.contexts.at(-1).closed, true);
  assert.deepEqual(page.audio.tracks[0].constraints.audio, { channelCount: 1, echoCancellation: true, noiseSuppression: true });
});

test("the microphone test records 3 s, shows its progress and plays a 16 kHz WAV", async () => {
  const page = settingsPage();
  page.testPlayer().onPlay = (player) => queueMicrotask(() => player.dispatchEvent(new PlayerEvent("ended")));
  page.byId("test-microphone").click();
  await settle();
  page.audio.step();
  assert.equal(page.byId("audio-test-status").textContent, "Запись: 1 из 3 секунд…");
  page.frames.shift()();
  assert.equal(page.byId("mic-level-text").textContent, "Микрофон слышит вас");
  assert.equal(page.byId("mic-level").value, 1);
  for (let i = 0; i < 80; i++) page.audio.step();
  await settle(8);
  const played = page.log.find(([who, what]) => who === "test" && what === "play")[2];
  const view = new DataView(base64ToBytes(played).buffer);
  assert.equal(view.getUint32(40, true), 3 * 16000 * 2);
  assert.equal(page.byId("audio-test-status").textContent,
    "Запись воспроизведена. Если себя не слышно, проверьте выход и громкость.");
  assert.equal(page.byId("mic-level-text").textContent, "Микрофон выключен");
});

test("the button during a test stops it; the conversation resumes only if it ran and is the same", async () => {
  for (const [conversation, replaced, resumed] of [
    [conversationFake(), false, true],
    [conversationFake({ paused: true }), false, false],
    [conversationFake(), true, false],
  ]) {
    const page = settingsPage({ conversation });
    page.byId("test-microphone").click();
    await settle();
    if (replaced) page.setLive(conversationFake());
    page.byId("test-microphone").click();
    await settle(8);
    assert.equal(page.byId("audio-test-status").textContent, "Проверка остановлена.");
    assert.equal(page.byId("test-microphone").textContent, "Записать и прослушать");
    assert.equal(page.settings.testing, false);
    assert.equal(conversation.calls.some(([name]) => name === "resume"), resumed);
    assert.deepEqual(page.errors, []);
    assert.equal(page.audio.tracks[0].track.stopped, true);
  }
});

function webPage(openUrl) {
  const { window } = installDom({ html: markup });
  const web = setupWebStatus({ openUrl, documentRef: window.document });
  const list = () => window.document.querySelector(".web-sources");
  return { window, web, list };
}

test("the call's meter reads its microphone only while the panel is open, until a track ends", () => {
  const page = settingsPage();
  const sources = [];
  const context = {
    createAnalyser: () => ({ fftSize: 0, getFloatTimeDomainData: (out) => out.fill(0.3) }),
    createMediaStreamSource: (stream) => {
      const source = { stream, connected: 0, disconnected: 0 };
      source.connect = () => { source.connected += 1; };
      source.disconnect = () => { source.disconnected += 1; };
      sources.push(source);
      return source;
    },
  };
  const track = new EventTarget();
  const stream = { getTracks: () => [track] };
  page.settings.watchStream(stream, context);
  assert.equal(sources.length, 0, "closed: no analyser on the stream");
  assert.equal(page.frames.length, 0, "closed: no animation frames");

  page.settings.setOpen(true);
  assert.equal(sources.length, 1);
  assert.equal(sources[0].stream, stream);
  page.frames.at(-1)();
  assert.equal(page.byId("mic-level").value, 1);
  assert.equal(page.byId("mic-level-text").textContent, "Микрофон слышит вас");

  page.settings.setOpen(false);
  assert.deepEqual(page.cancelled, [page.frames.length], "the pending frame is cancelled");
  // An analyser with an input is pulled by the engine whether or not anything reads it.
  assert.deepEqual([sources[0].connected, sources[0].disconnected], [1, 1], "closed: the analyser still fed");
  page.settings.setOpen(false);
  assert.equal(page.cancelled.length, 1);

  // The engine keeps a stream source's pipeline until the node is collected: reopening reads
  // through the same one.
  page.settings.setOpen(true);
  assert.equal(sources.length, 1, "reopened: the same source");
  assert.equal(sources[0].connected, 2, "reopened: the analyser not fed again");
  assert.equal(page.frames.length, 3);
  track.dispatchEvent(new PlayerEvent("ended"));
  assert.equal(sources[0].disconnected, 2);
  assert.deepEqual(page.cancelled, [2, 3]);
  assert.equal(page.byId("mic-level").value, 0);
  assert.equal(page.byId("mic-level-text").textContent, "Микрофон выключен");
  page.settings.setOpen(false);
  page.settings.setOpen(true);
  assert.equal(page.frames.length, 3, "an ended stream is not read again");
});

test("web sources: at most five plain http(s) links, host names for untitled ones", async () => {
  const opened = [];
  const { web, list, window } = webPage(async (url) => opened.push(url));
  const valid = Array.from({ length: 7 }, (_, i) => ({ url: `https://s${i}.example/p`, title: `Page ${i}` }));
  web.show({ sources: valid });
  assert.equal(list().hidden, false);
  assert.equal(list().open, false);
  assert.equal(list().querySelector("summary").textContent, "Источники · 5");
  assert.equal(list().querySelectorAll("a").length, 5);
  assert.equal(window.document.getElementById("call-hint").nextElementSibling, list());

  web.show({ sources: [
    { url: "ftp://files.example/a" },
    { url: "https://u:p@h.example/" },
    { url: "javascript:alert(1)" },
    { url: "not a url" },
    { url: "http://docs.example/guide" },
  ] });
  const links = [...list().querySelectorAll("a")];
  assert.deepEqual(links.map((a) => [a.textContent, a.href, a.rel, a.target]),
    [["docs.example", "http://docs.example/guide", "noopener noreferrer", "_blank"]]);
  links[0].click();
  await settle();
  assert.deepEqual(opened, ["http://docs.example/guide"]);

  web.show({ sources: [{ url: "ftp://x.example/" }] });
  assert.equal(list().hidden, true);
  web.show(undefined);
  assert.equal(list().hidden, true);
});

test("a browser that fails to open changes the summary", async () => {
  const { web, list } = webPage(async () => {
    throw new Error("browser_unavailable");
  });
  web.show({ sources: [{ url: "https://a.example/", title: "A" }] });
  list().querySelector("a").click();
  await settle();
  assert.equal(list().querySelector("summary").textContent, "Не удалось открыть браузер");
  web.clear();
  assert.equal(list().hidden, true);
  assert.equal(list().children.length, 0);
});
