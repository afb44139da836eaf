import { test } from "node:test";
import assert from "node:assert/strict";

import { NativeAudioPlayer, audioPreferences, usesWebAudio } from "../../desktop-ui/call/native-audio.js";
import { WebAudioBackend, webAudioOutputs } from "../../desktop-ui/call/web-audio.js";
import { FakeStorage } from "./page-harness.mjs";
import { fakeBridge, fakeTimers, settle } from "./chat-fakes.mjs";
import { GEN, GEN2, fakeAudioContextClass, packet, pcmData, wavOfSeconds } from "./voice-fakes.mjs";

const LINUX = { platform: "Linux x86_64" };

function player(handlers = {}, options = {}) {
  const timers = fakeTimers();
  const bridge = fakeBridge({
    desktop_audio: (args) => ({ ok: true, status: args.action === "stop" ? "stopped" : "playing", current_time: 0 }),
    ...handlers,
  });
  const audio = new NativeAudioPlayer({ invoke: bridge.invoke, timers, navigatorRef: LINUX, ...options });
  const events = [];
  for (const name of ["audiostate", "audioclear", "playing", "ended", "error"]) {
    audio.addEventListener(name, () => events.push(name));
  }
  return { audio, bridge, timers, events, actions: () => bridge.named("desktop_audio").map((c) => c.args.action) };
}

test("usesWebAudio reads the user-agent data first, then the navigator's platform", () => {
  const cases = [
    [{ platform: "Win32" }, true],
    [{ platform: "Linux x86_64" }, false],
    [{ userAgentData: { platform: "Windows" }, platform: "Linux x86_64" }, true],
    [{ platform: "WIN64" }, true],
    [{ platform: "MacIntel" }, false],
    [{}, false],
  ];
  for (const [navigatorRef, expected] of cases) assert.equal(usesWebAudio(navigatorRef), expected, JSON.stringify(navigatorRef));
});

test("audio preferences fall back field by field", () => {
  const cases = [
    [null, { outputId: "", volume: 1, microphoneId: "" }],
    ['{"outputId":"o1","volume":0.4,"microphoneId":"m"}', { outputId: "o1", volume: 0.4, microphoneId: "m" }],
    ['{"outputId":3,"volume":7}', { outputId: "", volume: 1, microphoneId: "" }],
    ['{"volume":-2}', { outputId: "", volume: 0, microphoneId: "" }],
    ["{broken", { outputId: "", volume: 1, microphoneId: "" }],
  ];
  for (const [stored, expected] of cases) {
    const storage = new FakeStorage();
    if (stored !== null) storage.setItem("yuvo.call.audio", stored);
    assert.deepEqual(audioPreferences(storage), expected, String(stored));
  }
});

test("streamed packets go to the native command in order; malformed ones are refused", async () => {
  const { audio, bridge, actions, events } = player();
  await audio.beginGeneration(GEN);
  assert.deepEqual(actions(), []);
  await audio.appendPCM(packet(4800));
  await audio.appendPCM(packet(4800, { sequence: 1, offset: 4800 }));
  const [start, append] = bridge.named("desktop_audio").map((c) => c.args);
  assert.deepEqual(start, { action: "stream_start", playbackId: GEN, generationId: GEN, audio: pcmData(4800), outputId: "", volume: 1 });
  assert.equal(append.action, "stream_append");
  assert.equal(events.filter((e) => e === "playing").length, 1);

  const odd = { ...packet(1, { sequence: 2, offset: 9600 }), data: Buffer.from([1, 2, 3]).toString("base64") };
  for (const bad of [
    packet(4800, { sequence: 2, offset: 9600, sample_rate: 16000 }),
    odd,
    packet(4800, { sequence: 3, offset: 9600 }),
    packet(4800, { sequence: 2, offset: 9601 }),
    { ...packet(1, { sequence: 2, offset: 9600 }), data: "" },
  ]) {
    await assert.rejects(audio.appendPCM(bad), /voice_audio_invalid/);
  }
  // Another generation's packet is not ours to play.
  await audio.appendPCM(packet(4800, { generation: GEN2, sequence: 2, offset: 9600 }));
  assert.deepEqual(actions(), ["stream_start", "stream_append"]);
  await assert.rejects(audio.beginGeneration("A".repeat(32)), /voice_audio_invalid/);
});

test("pause twice sends one stop, stops are chained, and volume while paused only stores", async () => {
  const { audio, actions, events } = player();
  await audio.beginGeneration(GEN);
  await audio.appendPCM(packet(100));
  await Promise.all([audio.pause(), audio.pause()]);
  assert.deepEqual(actions(), ["stream_start", "stop"]);
  assert.equal(events.filter((e) => e === "audioclear").length, 3);
  await audio.setVolume(0.3);
  assert.equal(audio.volume, 0.3);
  assert.deepEqual(actions(), ["stream_start", "stop"]);
});

test("state polls run 120 ms after each answer and end the playback", async () => {
  let status = "playing";
  const { audio, timers, bridge, events } = player({
    desktop_audio: (args) => ({ ok: true, status: args.action === "state" ? status : "playing", current_time: 0.5, duration: 1, output_label: "Колонки" }),
  });
  audio.visualizationEnabled = true;
  await audio.beginGeneration(GEN);
  await audio.appendPCM(packet(100));
  await timers.advance(119);
  assert.equal(bridge.named("desktop_audio").length, 1);
  await timers.advance(1);
  assert.deepEqual(bridge.named("desktop_audio")[1].args, { action: "state", playbackId: GEN, visualize: true });
  status = "ended";
  await timers.advance(120);
  assert.equal(audio.paused, true);
  assert.equal(audio.currentTime, 0.5);
  assert.equal(audio.outputLabel, "Колонки");
  assert.ok(events.includes("ended"));
  await timers.advance(1000);
  assert.equal(bridge.named("desktop_audio").length, 3);
  // Over, it has nothing to stop: the next generation starts without a round trip for it.
  await audio.beginGeneration(GEN2);
  await audio.pause();
  assert.deepEqual(bridge.named("desktop_audio").slice(3).map((call) => [call.args.action, call.args.playbackId]), [["stop", GEN2]]);
});

// A stored reply of 30 s in pages of 1 s (24,000 samples each).
function storedReply({ badPage = -1 } = {}) {
  const pages = 30;
  return {
    desktop_omni_audio: ({ offset }) => {
      const index = offset / 24000;
      return {
        audio: { sha256: index === badPage ? "other" : "d1" },
        chunk: { ...packet(24000, { sequence: index, offset }), next_offset: index + 1 < pages ? offset + 24000 : null },
      };
    },
  };
}

test("a stored reply pages in no more than 8 s ahead of what was heard", async () => {
  let played = 0;
  const { audio, bridge, timers } = player({
    ...storedReply(),
    desktop_audio: () => ({ ok: true, status: "playing", current_time: played }),
  });
  audio.setRecording({ chat_id: "c1", assistant_id: "m1", audio: { sha256: "d1" } });
  await audio.play();
  const fetched = () => bridge.named("desktop_omni_audio").length;
  await timers.advance(500);
  // Nothing heard yet: a ninth second is fetched only once at most 8 s are ahead.
  assert.equal(fetched(), 9);
  for (let second = 1; second <= 30; second += 1) {
    played = second;
    await timers.advance(1000);
    assert.ok(fetched() - played <= 9, `${fetched()} s fetched at ${second} s`);
  }
  assert.equal(fetched(), 30);
  assert.equal(bridge.named("desktop_audio").filter((c) => c.args.action === "stream_end").length, 1);
  assert.deepEqual(bridge.named("desktop_omni_audio")[1].args, { chatId: "c1", messageId: "m1", offset: 24000 });
});

test("a page of another recording ends the replay with an error event", async () => {
  const { audio, timers, events } = player(storedReply({ badPage: 2 }));
  audio.setRecording({ chat_id: "c1", assistant_id: "m1", audio: { sha256: "d1" } });
  await audio.play();
  await timers.advance(50);
  assert.equal(audio.error.message, "voice_audio_invalid");
  assert.equal(audio.paused, true);
  assert.ok(events.includes("error"));
  // The first page is checked before play answers.
  const first = player(storedReply({ badPage: 0 }));
  first.audio.setRecording({ chat_id: "c1", assistant_id: "m1", audio: { sha256: "d1" } });
  await assert.rejects(first.audio.play(), /voice_audio_invalid/);
});

test("a whole WAV plays with the preferences, and a backend answers in place of the command", async () => {
  const { audio, bridge, events } = player({}, { preferences: () => ({ outputId: "o2", volume: 0.5 }) });
  audio.setRecording({ audio: { data: "UklGRg==" } });
  assert.equal(audio.src, "data:audio/wav;base64,UklGRg==");
  await audio.play();
  assert.deepEqual(bridge.calls[0].args, { action: "play", playbackId: audio.id, audio: "UklGRg==", outputId: "o2", volume: 0.5 });
  assert.ok(events.includes("playing"));

  const handled = [];
  const backend = { handle: async (args) => (handled.push(args.action), { ok: true, status: "playing" }) };
  const withBackend = player({}, { audioBackend: backend });
  await withBackend.audio.beginGeneration(GEN);
  await withBackend.audio.appendPCM(packet(10));
  assert.deepEqual(handled, ["stream_start"]);
  assert.equal(withBackend.bridge.calls.length, 0);
});

test("the page backend schedules packets back to back and reports the clock", async () => {
  const { AudioContextClass, made } = fakeAudioContextClass();
  const backend = new WebAudioBackend({ AudioContextClass });
  const first = await backend.handle({ action: "stream_start", playbackId: GEN, generationId: GEN, audio: pcmData(4800, 6554) });
  const context = made[0];
  assert.equal(context.options.latencyHint, "interactive");
  assert.equal(first.status, "playing");
  for (let i = 0; i < 4; i += 1) {
    await backend.handle({ action: "stream_append", playbackId: GEN, generationId: GEN, audio: pcmData(4800, 6554) });
  }
  assert.deepEqual(context.sources.map((s) => Number(s.startedAt.toFixed(3))), [0.025, 0.225, 0.425, 0.625, 0.825]);
  context.currentTime = 0.525;
  const middle = await backend.handle({ action: "state", playbackId: GEN, visualize: true });
  assert.equal(Number(middle.current_time.toFixed(3)), 0.5);
  assert.equal(middle.duration, 1);
  assert.equal(middle.buffering, false);
  assert.equal(middle.clock_valid, true);
  // The rest of the sounding packet (0.1 s of it), give or take the clock's rounding.
  assert.ok(Math.abs(Buffer.from(middle.speech_pcm.data, "base64").length / 2 - 2400) <= 1);
  assert.equal(middle.speech_pcm.sample_offset, 12000);
  // Caught up with what was received and not ended: buffering.
  context.currentTime = 2;
  const waiting = await backend.handle({ action: "state", playbackId: GEN });
  assert.equal(waiting.status, "playing");
  assert.equal(waiting.buffering, true);
  await backend.handle({ action: "stream_end", playbackId: GEN, generationId: GEN });
  const ended = await backend.handle({ action: "state", playbackId: GEN });
  assert.equal(ended.status, "ended");
  assert.equal(ended.current_time, 1);
  await assert.rejects(
    backend.handle({ action: "stream_append", playbackId: GEN, generationId: GEN, audio: pcmData(10) }),
    /voice_audio_invalid/,
  );
  await assert.rejects(backend.handle({ action: "rewind", playbackId: GEN }), /audio_action_invalid/);
  assert.equal((await backend.handle({ action: "stream_append", playbackId: GEN2, audio: pcmData(10) })).status, "stopped");

  // A stopped id cannot be restarted, and its own context is closed.
  await backend.handle({ action: "stop", playbackId: GEN });
  assert.equal(context.closed, true);
  assert.ok(context.sources.every((s) => s.stopped));
  assert.equal((await backend.handle({ action: "stream_start", playbackId: GEN, generationId: GEN, audio: pcmData(10) })).status, "stopped");
});

test("the page backend refuses long recordings and outputs it cannot switch to", async () => {
  const { AudioContextClass, made } = fakeAudioContextClass();
  const backend = new WebAudioBackend({ AudioContextClass });
  await assert.rejects(backend.handle({ action: "play", playbackId: GEN, audio: wavOfSeconds(121) }), /voice_audio_invalid/);
  const fine = await backend.handle({ action: "play", playbackId: GEN2, audio: wavOfSeconds(120), volume: 3 });
  assert.equal(fine.duration, 120);
  assert.equal(fine.volume, 1);
  // The portrait gets 240 ms at 24 kHz whatever rate the recording was decoded at.
  assert.equal((await backend.handle({ action: "state", playbackId: GEN2, visualize: true })).speech_pcm, undefined);
  made.at(-1).currentTime = 1.125;
  const pcm = (await backend.handle({ action: "state", playbackId: GEN2, visualize: true })).speech_pcm;
  assert.deepEqual({ ...pcm, data: Buffer.from(pcm.data, "base64").length / 2, sample_offset: undefined }, {
    data: 5760,
    sample_rate: 24000,
    channels: 1,
    sample_offset: undefined,
  });
  assert.ok(Math.abs(pcm.sample_offset - 26400) <= 1, `${pcm.sample_offset}`);

  const devices = {
    enumerateDevices: async () => [
      { kind: "audiooutput", deviceId: "default", label: "Default" },
      { kind: "audiooutput", deviceId: "hdmi", label: "" },
      { kind: "audioinput", deviceId: "mic", label: "Mic" },
      { kind: "audiooutput", deviceId: "usb", label: "USB" },
    ],
  };
  assert.deepEqual(await webAudioOutputs({ AudioContextClass, mediaDevices: devices }), {
    ok: true,
    default_label: "",
    outputs: [
      { id: "hdmi", label: "Audio 1" },
      { id: "usb", label: "USB" },
    ],
  });
  const noSinks = fakeAudioContextClass({ sinks: false });
  assert.deepEqual((await webAudioOutputs({ AudioContextClass: noSinks.AudioContextClass, mediaDevices: devices })).outputs, []);
  const plain = new WebAudioBackend({ AudioContextClass: noSinks.AudioContextClass, mediaDevices: devices });
  await assert.rejects(
    plain.handle({ action: "stream_start", playbackId: GEN, generationId: GEN, audio: pcmData(10), outputId: "usb" }),
    /audio_output_unavailable/,
  );
  assert.equal(noSinks.made[0].closed, true);
  // With setSinkId the output is switched and its label filled in later.
  const switching = new WebAudioBackend({ AudioContextClass, mediaDevices: devices });
  await switching.handle({ action: "stream_start", playbackId: GEN, generationId: GEN, audio: pcmData(10), outputId: "usb" });
  await settle();
  const state = await switching.handle({ action: "state", playbackId: GEN });
  assert.equal(state.output_label, "USB");
});
