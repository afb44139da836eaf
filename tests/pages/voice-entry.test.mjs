// The composer's voice entry on the real markup: calls asked of the native side and tracked by
// its events, dictation through a fake microphone and audio context, turns that go stale, and
// the button rules. The bridge, the clock and the media are fakes the test drives.
import { test } from "node:test";
import assert from "node:assert/strict";
import { readFileSync } from "node:fs";
import { installDom } from "./dom.mjs";
import { fakeBridge, fakeTimers, settle } from "./chat-fakes.mjs";
import { loadCatalog } from "./page-harness.mjs";
import {
  MICROPHONE_MISSING, MICROPHONE_UNREADABLE, NOTHING_HEARD, TOO_SHORT, appendedText, voiceButtons,
} from "../../desktop-ui/voice-rules.js";

const html = readFileSync(new URL("../../desktop-ui/index.html", import.meta.url), "utf8");
const english = loadCatalog();
const GENERAL = "Не удалось выполнить действие. Попробуйте ещё раз.";
const DENIED = "Разрешите доступ к микрофону.";

// An audio context as the capture uses it; `feed` delivers blocks to the processor node.
function fakeAudio({ sampleRate = 48000, failResume = null } = {}) {
  const made = [];
  const node = (kind) => ({
    kind,
    connected: [],
    disconnected: false,
    connect(to) {
      this.connected.push(to);
    },
    disconnect() {
      this.disconnected = true;
    },
  });
  class AudioContext {
    constructor(options) {
      this.options = options;
      this.sampleRate = sampleRate;
      this.destination = { kind: "destination" };
      this.closed = false;
      made.push(this);
    }
    async resume() {
      if (failResume) throw failResume;
    }
    async close() {
      this.closed = true;
    }
    createMediaStreamSource(stream) {
      this.source = { ...node("source"), stream };
      return this.source;
    }
    createScriptProcessor(size, inputs, outputs) {
      this.processor = { ...node("processor"), size, inputs, outputs, onaudioprocess: null };
      return this.processor;
    }
    createGain() {
      this.gain = { ...node("gain"), gain: { value: 1 } };
      return this.gain;
    }
  }
  const feed = (samples) => {
    const context = made.at(-1);
    const block = Float32Array.from(samples);
    context.processor.onaudioprocess?.({ inputBuffer: { getChannelData: () => block } });
    block.fill(9); // the engine reuses its buffer: the capture must have copied it
  };
  return { AudioContext, made, feed };
}

function fakeMicrophone() {
  const state = { streams: [], fail: null, hold: null, asked: [] };
  state.getUserMedia = async (constraints) => {
    state.asked.push(constraints);
    if (state.hold) await state.hold;
    if (state.fail) throw state.fail;
    const track = { stopped: false, stop() { this.stopped = true; } };
    const stream = { track, getTracks: () => [track] };
    state.streams.push(stream);
    return stream;
  };
  return state;
}

// A promise the test settles by hand.
function gate() {
  let open;
  const promise = new Promise((resolve, reject) => (open = { resolve, reject }));
  return { promise, ...open };
}

async function mount({ handlers = {}, chat = "c1", hasRun = false, canCall = true, status = { active: false },
  locale = "ru", sampleRate = 48000, listen = true } = {}) {
  const page = installDom({ html });
  const { installVoice } = await import("../../desktop-ui/voice.js");
  const { readableError } = await import("../../desktop-ui/readable-error.js");
  const $ = (id) => page.document.getElementById(id);
  const state = { chat, hasRun, canCall, busyChanged: 0, refreshed: [], ensured: 0, changedChat: 0 };
  const bridge = fakeBridge({
    desktop_call_status: () => status,
    desktop_open_call: () => ({ active: true }),
    desktop_transcribe_voice: () => ({ text: "привет" }),
    ...handlers,
  });
  const events = {};
  const timers = fakeTimers();
  const microphone = fakeMicrophone();
  const audio = fakeAudio({ sampleRate });
  const voice = installVoice({
    invoke: bridge.invoke,
    tr: locale === "en" ? (text) => english[text] ?? text : (text) => text,
    errorText: readableError,
    computer: { changedChat: () => (state.changedChat += 1) },
    canCall: () => state.canCall,
    getChat: () => state.chat,
    ensureChat: async () => {
      state.ensured += 1;
      if (state.ensureFails) throw state.ensureFails;
      if (state.afterEnsure) state.afterEnsure();
      return state.chat;
    },
    hasRun: () => state.hasRun,
    busyChanged: () => (state.busyChanged += 1),
    transcript: (text) => {
      $("chat-input").value = appendedText($("chat-input").value, text);
    },
    refresh: async (chatId) => state.refreshed.push(chatId),
    element: $,
    listen: listen ? async (name, handler) => {
      events[name] = handler;
      return () => delete events[name];
    } : null,
    media: { getUserMedia: microphone.getUserMedia, AudioContext: audio.AudioContext },
    timers,
    windowRef: page.window,
  });
  await settle();
  const send = (name, payload) => events[name]({ payload });
  const click = async (id) => {
    $(id).click();
    await settle();
  };
  const buttons = () => Object.fromEntries(["chat-video", "chat-omni", "chat-mic"].map((id) => [id,
    { disabled: $(id).disabled, hidden: $(id).hidden, title: $(id).title, pressed: $(id).getAttribute("aria-pressed") }]));
  // A dictation recording `seconds` of a steady tone, ready for its second click.
  const record = async (seconds = 1) => {
    await click("chat-mic");
    const total = Math.round(seconds * sampleRate);
    for (let at = 0; at < total; at += 4096) audio.feed(new Float32Array(Math.min(4096, total - at)).fill(0.25));
  };
  return { page, voice, bridge, state, $, timers, microphone, audio, events, send, click, buttons, record };
}

test("a voice call: the chat made sure of, the window asked for, busy while it opens", async () => {
  const opened = gate();
  const view = await mount({ handlers: { desktop_open_call: () => opened.promise } });
  view.$("chat-error").textContent = "старое";
  assert.equal(view.voice.busy, false);
  await view.click("chat-omni");
  assert.deepEqual(view.bridge.named("desktop_open_call").map((c) => c.args), [{ chatId: "c1", mode: "voice" }]);
  assert.equal(view.voice.busy, true);
  assert.equal(view.$("chat-error").textContent, "");
  assert.equal(view.buttons()["chat-mic"].disabled, true);
  // A second click while it opens asks nothing more.
  await view.click("chat-video");
  assert.equal(view.bridge.named("desktop_open_call").length, 1);
  opened.resolve({ active: true });
  await settle();
  assert.equal(view.voice.busy, true);
  assert.deepEqual(view.buttons(), {
    "chat-video": { disabled: false, hidden: false, title: "Видеодиалог — камера и демонстрация экрана", pressed: null },
    "chat-omni": { disabled: false, hidden: false, title: "Открыть окно звонка", pressed: null },
    "chat-mic": { disabled: true, hidden: false, title: "Голосовой ввод", pressed: "false" },
  });
  assert.equal(view.$("chat-omni").getAttribute("aria-label"), "Голосовой диалог — говорить и слушать ответ");
  assert.ok(view.state.busyChanged >= 2);
  view.page.close();
});

test("a video call that fails to open shows the error and leaves the call closed", async () => {
  const view = await mount({ handlers: {
    desktop_open_call: () => {
      throw new Error("desktop_daemon_unavailable");
    },
  } });
  const { readableError } = await import("../../desktop-ui/readable-error.js");
  await view.click("chat-video");
  assert.deepEqual(view.bridge.named("desktop_open_call").map((c) => c.args), [{ chatId: "c1", mode: "video" }]);
  assert.equal(view.$("chat-error").textContent, readableError("desktop_daemon_unavailable"));
  assert.equal(view.voice.busy, false);
  assert.equal(view.buttons()["chat-omni"].title, "Голосовой звонок");

  // A chat that cannot be made is shown the same way.
  view.state.ensureFails = new Error("chat_create_failed");
  await view.click("chat-omni");
  assert.equal(view.bridge.named("desktop_open_call").length, 1);
  assert.equal(view.$("chat-error").textContent, readableError("chat_create_failed"));
  assert.equal(view.voice.busy, false);
  view.page.close();
});

test("no call is asked for once the chat view is left, nor while dictating", async () => {
  const view = await mount();
  view.state.afterEnsure = () => (view.state.canCall = false);
  await view.click("chat-omni");
  assert.equal(view.state.ensured, 1);
  assert.equal(view.bridge.named("desktop_open_call").length, 0);
  assert.equal(view.voice.busy, false);
  assert.deepEqual([view.buttons()["chat-omni"].hidden, view.buttons()["chat-video"].disabled], [true, true]);

  view.state.afterEnsure = null;
  view.state.canCall = true;
  view.voice.sync();
  await view.record(0.5);
  for (const id of ["chat-omni", "chat-video"]) {
    assert.equal(view.$(id).disabled, true, id);
    view.$(id).disabled = false; // even a click that gets through is refused
    await view.click(id);
  }
  assert.equal(view.state.ensured, 1);
  assert.equal(view.bridge.named("desktop_open_call").length, 0);
  view.page.close();
});

test("a running chat blocks opening a call, not bringing an open one forward", async () => {
  const view = await mount({ hasRun: true });
  assert.deepEqual([view.buttons()["chat-omni"].disabled, view.buttons()["chat-video"].disabled], [true, true]);
  view.$("chat-omni").disabled = false;
  await view.click("chat-omni");
  assert.equal(view.bridge.named("desktop_open_call").length, 0);

  view.bridge.handlers.desktop_call_status = () => ({ active: true });
  view.page.window.dispatchEvent(new view.page.window.Event("focus"));
  await settle();
  assert.deepEqual([view.buttons()["chat-omni"].disabled, view.buttons()["chat-video"].disabled], [false, false]);
  await view.click("chat-omni");
  assert.deepEqual(view.bridge.named("desktop_open_call").map((c) => c.args.mode), ["voice"]);
  view.page.close();
});

test("the call window's state is read at install and on focus; failures change nothing", async () => {
  const view = await mount({ status: { active: true } });
  assert.equal(view.voice.busy, true);
  assert.equal(view.buttons()["chat-omni"].title, "Открыть окно звонка");
  const before = view.state.busyChanged;
  view.bridge.handlers.desktop_call_status = () => {
    throw new Error("desktop_daemon_unavailable");
  };
  view.page.window.dispatchEvent(new view.page.window.Event("focus"));
  await settle();
  assert.equal(view.voice.busy, true);
  view.bridge.handlers.desktop_call_status = () => ({ active: false });
  view.page.window.dispatchEvent(new view.page.window.Event("focus"));
  await settle();
  assert.equal(view.voice.busy, false);
  assert.equal(view.state.busyChanged, before + 1);
  assert.equal(view.buttons()["chat-mic"].disabled, false);
  assert.equal(view.bridge.named("desktop_call_status").length, 3);
  view.page.close();
});

test("the call's end refreshes its chat; the later update only the selected one with no call open", async () => {
  const view = await mount({ status: { active: true } });
  assert.equal(view.buttons()["chat-mic"].disabled, true);
  view.send("yuvo-call-ended", {});
  await settle();
  assert.deepEqual(view.state.refreshed, ["c1"]);
  assert.equal(view.voice.busy, false);
  assert.equal(view.buttons()["chat-mic"].disabled, false);
  view.send("yuvo-call-ended", { chat_id: "c2" });
  await settle();
  assert.deepEqual(view.state.refreshed, ["c1", "c2"]);

  view.state.refreshed = [];
  view.send("yuvo-call-updated", { chat_id: "c1" });
  await settle();
  view.send("yuvo-call-updated", { chat_id: "c2" });
  view.send("yuvo-call-updated", {});
  await settle();
  assert.deepEqual(view.state.refreshed, ["c1"]);
  // While a call window is open the call's own updates leave the chat alone.
  view.bridge.handlers.desktop_call_status = () => ({ active: true });
  view.page.window.dispatchEvent(new view.page.window.Event("focus"));
  await settle();
  view.send("yuvo-call-updated", { chat_id: "c1" });
  await settle();
  assert.deepEqual(view.state.refreshed, ["c1"]);
  view.page.close();
});

test("a click on the microphone while a call is open does nothing", async () => {
  const view = await mount({ status: { active: true } });
  view.$("chat-mic").disabled = false;
  await view.click("chat-mic");
  assert.equal(view.microphone.asked.length, 0);
  view.send("yuvo-call-ended", {});
  await settle();
  await view.click("chat-mic");
  assert.equal(view.microphone.asked.length, 1);
  view.page.close();
});

test("a refused, missing or busy microphone shows its text and returns to idle", async () => {
  const named = (name, message) => Object.assign(new Error(message), { name });
  for (const [error, text] of [
    [named("NotAllowedError", "The request is not allowed by the user agent"), DENIED],
    ["Permission denied", DENIED],
    // What the engine answers on a machine without any microphone.
    [named("OverconstrainedError", "Invalid constraint"), MICROPHONE_MISSING],
    [named("NotFoundError", "Requested device not found"), MICROPHONE_MISSING],
    [named("NotReadableError", "Could not start audio source"), MICROPHONE_UNREADABLE],
    [new Error("something else"), GENERAL],
  ]) {
    const view = await mount();
    view.microphone.fail = error;
    await view.click("chat-mic");
    assert.equal(view.$("chat-error").textContent, text, String(error));
    assert.equal(view.voice.busy, false);
    assert.equal(view.$("chat-model-note").textContent, "");
    assert.equal(view.buttons()["chat-mic"].disabled, false);
    assert.equal(view.audio.made.length, 0);
    view.page.close();
  }
  // A context that will not start gives back the microphone it had.
  const view = await mount();
  view.audio.AudioContext.prototype.resume = async () => {
    throw new Error("NotAllowedError: not allowed to start");
  };
  await view.click("chat-mic");
  assert.equal(view.$("chat-error").textContent, DENIED);
  assert.equal(view.microphone.streams[0].track.stopped, true);
  assert.equal(view.audio.made[0].closed, true);
  view.page.close();
});

test("the capture: one mono 4,096-sample processor into a silent gain, copies of channel 0", async () => {
  const view = await mount();
  await view.click("chat-mic");
  assert.deepEqual(view.microphone.asked, [{ audio: { channelCount: 1, echoCancellation: true, noiseSuppression: true } }]);
  const context = view.audio.made[0];
  assert.deepEqual([context.processor.size, context.processor.inputs, context.processor.outputs], [4096, 1, 1]);
  assert.deepEqual(context.source.connected, [context.processor]);
  assert.deepEqual(context.processor.connected, [context.gain]);
  assert.deepEqual(context.gain.connected, [context.destination]);
  assert.equal(context.gain.gain.value, 0);
  // Three blocks of 4,096 and a fourth of 2,400: 14,688 samples at 48 kHz, 4,896 at 16 kHz.
  for (let i = 0; i < 3; i++) view.audio.feed(new Float32Array(4096).fill(0.5));
  view.audio.feed(new Float32Array(2400).fill(-0.5));
  await view.click("chat-mic");
  const [call] = view.bridge.named("desktop_transcribe_voice");
  const bytes = Buffer.from(call.args.audio, "base64");
  assert.equal(bytes.readUInt32LE(40), 2 * Math.floor(14688 / 3));
  assert.equal(bytes.readInt16LE(44), 16384); // a copy: the fed buffer was overwritten with 9s
  assert.equal(bytes.readInt16LE(bytes.length - 2), -16384);
  view.page.close();
});

test("blocks encoded as they arrive send the whole recording's file, at 44.1 and 48 kHz", async () => {
  const { encodeDictationWav } = await import("../../desktop-ui/dictation-wav.js");
  for (const sampleRate of [44100, 48000]) {
    const view = await mount({ sampleRate });
    await view.click("chat-mic");
    // Uneven blocks of noise; the fake overwrites each buffer after its handler ran, so a
    // sample read after its block was handed over would differ.
    let seed = 11;
    const fed = [];
    for (const size of [4096, 4096, 1, 4095, 333, 4096, 4096, 7, 4096, 4096]) {
      const block = Float32Array.from({ length: size }, () => ((seed = (seed * 1103515245 + 12345) % 2147483648) / 2147483648) * 2 - 1);
      fed.push(block.slice());
      view.audio.feed(block);
    }
    await view.click("chat-mic");
    const [call] = view.bridge.named("desktop_transcribe_voice");
    assert.equal(call.args.audio, encodeDictationWav(fed, sampleRate), `${sampleRate} Hz`);
    view.page.close();
  }
});

test("a recording too short to encode says so and is not sent", async () => {
  const view = await mount();
  await view.record(0.1);
  await view.click("chat-mic");
  assert.equal(view.bridge.named("desktop_transcribe_voice").length, 0);
  assert.equal(view.$("chat-error").textContent, TOO_SHORT);
  assert.equal(view.voice.busy, false);
  assert.equal(view.$("chat-model-note").textContent, "");
  view.page.close();
});

test("the transcript is appended after one space; no text leaves the field alone and says so", async () => {
  for (const [field, answer, expected, error] of [
    ["Черновик", { text: "привет" }, "Черновик привет", ""],
    ["", { text: "привет" }, "привет", ""],
    ["Черновик", {}, "Черновик", NOTHING_HEARD],
    ["Черновик", { text: null }, "Черновик", NOTHING_HEARD],
    ["Черновик", { text: "  " }, "Черновик", NOTHING_HEARD],
    ["Черновик", null, "Черновик", NOTHING_HEARD],
  ]) {
    const view = await mount({ handlers: { desktop_transcribe_voice: () => answer } });
    view.$("chat-input").value = field;
    await view.record(1);
    await view.click("chat-mic");
    assert.equal(view.$("chat-input").value, expected, JSON.stringify([field, answer]));
    assert.equal(view.$("chat-error").textContent, error);
    assert.equal(view.voice.busy, false);
    view.page.close();
  }
});

test("a transcription failure shows the mapped error and leaves the field", async () => {
  const view = await mount({ handlers: {
    desktop_transcribe_voice: () => {
      throw new Error("desktop_daemon_unavailable");
    },
  } });
  const { readableError } = await import("../../desktop-ui/readable-error.js");
  view.$("chat-input").value = "Черновик";
  await view.record(1);
  await view.click("chat-mic");
  assert.equal(view.$("chat-error").textContent, readableError("desktop_daemon_unavailable"));
  assert.equal(view.$("chat-input").value, "Черновик");
  assert.equal(view.voice.busy, false);
  view.page.close();
});

test("thirty seconds on the clock finish the dictation and transcribe it once", async () => {
  const view = await mount();
  await view.record(2);
  assert.deepEqual(view.timers.pending(), [30000]);
  await view.timers.advance(29999);
  assert.equal(view.bridge.named("desktop_transcribe_voice").length, 0);
  await view.timers.advance(1);
  assert.equal(view.bridge.named("desktop_transcribe_voice").length, 1);
  assert.equal(view.$("chat-input").value, "привет");
  assert.deepEqual(view.timers.pending(), []);
  await view.click("chat-mic"); // the next click starts a new dictation, not a second send
  assert.equal(view.bridge.named("desktop_transcribe_voice").length, 1);
  assert.equal(view.microphone.asked.length, 2);
  view.page.close();
});

test("late answers of a cancelled or older turn are dropped; the newest appends", async () => {
  const answers = [];
  const view = await mount({ handlers: { desktop_transcribe_voice: () => {
    const answer = gate();
    answers.push(answer);
    return answer.promise;
  } } });
  await view.record(1);
  await view.click("chat-mic");
  assert.equal(view.$("chat-model-note").textContent, "Распознаю речь…");
  view.voice.close();
  await settle();
  assert.equal(view.voice.busy, false);
  assert.equal(view.$("chat-model-note").textContent, "");
  await view.record(1);
  await view.click("chat-mic");
  answers[0].resolve({ text: "старое" });
  await settle();
  assert.equal(view.$("chat-input").value, "");
  assert.equal(view.voice.busy, true);
  answers[1].resolve({ text: "новое" });
  await settle();
  assert.equal(view.$("chat-input").value, "новое");
  assert.equal(view.voice.busy, false);

  // A cancelled turn's failure shows nothing either.
  await view.record(1);
  await view.click("chat-mic");
  view.voice.close();
  answers[2].reject(new Error("desktop_daemon_unavailable"));
  await settle();
  assert.equal(view.$("chat-error").textContent, "");
  view.page.close();
});

test("a microphone that answers after close() is given back unused", async () => {
  const view = await mount();
  const held = gate();
  view.microphone.hold = held.promise;
  await view.click("chat-mic");
  view.voice.close();
  held.resolve();
  await settle();
  assert.equal(view.microphone.streams[0].track.stopped, true);
  assert.equal(view.audio.made.length, 0);
  assert.equal(view.voice.busy, false);
  assert.equal(view.$("chat-model-note").textContent, "");
  view.page.close();
});

test("the status line and the pressed microphone follow the phase, Russian in both languages", async () => {
  for (const locale of ["ru", "en"]) {
    const transcribed = gate();
    const view = await mount({ locale, handlers: { desktop_transcribe_voice: () => transcribed.promise } });
    const opened = gate();
    view.microphone.hold = opened.promise;
    const seen = () => [view.$("chat-model-note").textContent, view.$("chat-mic").getAttribute("aria-pressed"),
      view.$("chat-mic").disabled];
    await view.click("chat-mic");
    assert.deepEqual(seen(), ["Подключаю микрофон…", "false", true], locale);
    opened.resolve();
    await settle();
    assert.deepEqual(seen(), ["Слушаю. Нажмите микрофон, чтобы закончить.", "true", false], locale);
    for (let i = 0; i < 10; i++) view.audio.feed(new Float32Array(4096));
    await view.click("chat-mic");
    assert.deepEqual(seen(), ["Распознаю речь…", "false", true], locale);
    transcribed.resolve({ text: "x" });
    await settle();
    assert.deepEqual(seen(), ["", "false", false], locale);
    const title = locale === "en" ? "Voice call" : "Голосовой звонок";
    assert.equal(view.$("chat-omni").title, title);
    view.page.close();
  }
});

test("finishing and unloading give back the microphone, the nodes and the context", async () => {
  const view = await mount();
  await view.record(1);
  const released = (c) => [c.source.stream.track.stopped, c.source.disconnected, c.processor.disconnected,
    c.gain.disconnected, c.processor.onaudioprocess, c.closed];
  // The recording leaves with the microphone already stopped; the context closes in the next
  // task, after the message has gone.
  let atSend = null;
  view.bridge.handlers.desktop_transcribe_voice = () => {
    atSend = released(view.audio.made[0]);
    return { text: "" };
  };
  await view.click("chat-mic");
  let context = view.audio.made[0];
  assert.deepEqual(atSend, [true, true, true, true, null, false]);
  assert.deepEqual(view.timers.pending(), [0]);
  await view.timers.advance(0);
  await settle();
  assert.deepEqual(released(context), [true, true, true, true, null, true]);

  const late = gate();
  view.bridge.handlers.desktop_transcribe_voice = () => late.promise;
  await view.record(1);
  context = view.audio.made[1];
  view.page.window.dispatchEvent(new view.page.window.Event("beforeunload"));
  await settle();
  assert.deepEqual(released(context), [true, true, true, true, null, true]);
  assert.deepEqual(view.timers.pending(), []);
  // A click after the unload began finds no capture to finish; nothing is sent.
  await view.click("chat-mic");
  assert.equal(view.bridge.named("desktop_transcribe_voice").length, 1);
  view.page.close();
});

test("close() and changedChat() when nothing runs", async () => {
  const view = await mount({ listen: false });
  const before = view.state.busyChanged;
  view.voice.close();
  assert.equal(view.state.busyChanged, before);
  view.voice.changedChat();
  assert.equal(view.state.changedChat, 1);
  assert.deepEqual(Object.keys(view.events), []);
  view.page.close();
});

test("button rules", () => {
  const base = { canCall: true, hasRun: false, callOpen: false, opening: false, dictation: false, phase: "idle" };
  const pick = (state) => {
    const rules = voiceButtons({ ...base, ...state });
    return [rules.mic.disabled, rules.mic.pressed, rules.omni.disabled, rules.omni.hidden, rules.video.disabled,
      rules.omni.title];
  };
  const idle = "Голосовой звонок";
  const open = "Открыть окно звонка";
  for (const [state, expected] of [
    [{}, [false, false, false, false, false, idle]],
    [{ hasRun: true }, [true, false, true, false, true, idle]],
    [{ hasRun: true, callOpen: true }, [true, false, false, false, false, open]],
    [{ callOpen: true }, [true, false, false, false, false, open]],
    [{ opening: true }, [true, false, true, false, true, idle]],
    [{ canCall: false }, [false, false, true, true, true, idle]],
    [{ dictation: true, phase: "loading" }, [true, false, true, false, true, idle]],
    [{ dictation: true, phase: "recording" }, [false, true, true, false, true, idle]],
    [{ dictation: true, phase: "waiting" }, [true, false, true, false, true, idle]],
  ]) {
    assert.deepEqual(pick(state), expected, JSON.stringify(state));
  }
});
