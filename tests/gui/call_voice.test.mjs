// A call's voice conversation in the real client with the stand-in: the page modules started in
// the call window on the mock microphone reach "listening" over the ticket's stream, and a
// reply the stand-in streams is played through the native audio paths and acknowledged to its
// end.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { scriptStandIn, standInRequests, startSignedIn, waitFor } from "./lib/main-page.mjs";

let client;
let profile;
before(async () => {
  ({ client, profile } = await startSignedIn());
});
after(async () => { await client?.stop(); });

// Waits for a call page expression to hold; answers its value.
const inCall = (expression, what, timeoutMs = 45_000) => waitFor(client, expression, { label: "call", what, timeoutMs });

// The real detector on the mock microphone, with its speech callbacks muted: whatever the mock
// device sounds like, the test's own input is the only one (a second one would take its
// sequence number).
const DEAF = `async () => {
  const found = await detect.loadDetector();
  const quiet = () => {};
  return { ...found, MicVAD: { new: (options) => found.MicVAD.new({ ...options,
    onSpeechStart: quiet, onSpeechRealStart: quiet, onSpeechEnd: quiet, onVADMisfire: quiet }) } };
}`;

// The conversation of the call page's own modules, with the call window's transport, control
// and native player; its phases and failures are kept on the page.
const START = `(() => {
  window.__phases = [];
  window.__errors = [];
  Promise.all([import("./call/duplex-voice.js"), import("./call/duplex-transport.js"),
    import("./call/native-audio.js"), import("./call/live-voice.js")]).then(([voice, transport, audio, detect]) => {
    const invoke = DesktopBridge.core.invoke;
    const query = new URLSearchParams(location.search);
    const chatId = query.get("chat");
    const callId = query.get("call_id");
    const live = voice.createDuplexConversation({
      player: new audio.NativeAudioPlayer({ invoke }),
      prepare: async () => {},
      connect: (options) => transport.desktopDuplex(invoke, chatId, { ...options, callId }),
      control: (action, body) => invoke("desktop_omni_duplex_control", { chatId, action, body }),
      onState: (phase) => window.__phases.push(phase),
      onError: (error) => window.__errors.push(String(error?.message ?? error)),
      onVisualError: (error) => window.__errors.push(String(error?.message ?? error)),
      ...Object.fromEntries(["onDelta", "onResult", "onNotice", "onPointer", "onInterrupt", "onPhase", "onTrainerStep",
        "onLevel", "onStream", "onStreamStopped"].map((name) => [name, () => {}])),
      detector: ${DEAF},
    });
    window.__live = live;
    return live.start();
  }).catch((error) => window.__errors.push("start: " + String(error?.message ?? error)));
  return true;
})()`;

// A final input of half a second of a quiet tone, as if the user had said something.
const SAY = `(() => {
  const samples = 8000;
  const bytes = new Uint8Array(44 + samples * 2);
  const view = new DataView(bytes.buffer);
  const text = (at, s) => [...s].forEach((c, i) => view.setUint8(at + i, c.charCodeAt(0)));
  text(0, "RIFF"); view.setUint32(4, 36 + samples * 2, true); text(8, "WAVEfmt ");
  view.setUint32(16, 16, true); view.setUint16(20, 1, true); view.setUint16(22, 1, true);
  view.setUint32(24, 16000, true); view.setUint32(28, 32000, true); view.setUint16(32, 2, true);
  view.setUint16(34, 16, true); text(36, "data"); view.setUint32(40, samples * 2, true);
  for (let i = 0; i < samples; i += 1) view.setInt16(44 + i * 2, Math.round(3000 * Math.sin(i / 8)), true);
  let binary = "";
  for (const b of bytes) binary += String.fromCharCode(b);
  const chatId = new URLSearchParams(location.search).get("chat");
  return DesktopBridge.core.invoke("desktop_omni_duplex_control", { chatId, action: "input", body: {
    session_id: window.__live.sessionId, command_id: "c".repeat(32), request_id: "e".repeat(32),
    final: true, audio: btoa(binary), frames: [], sequence: 0 } });
})()`;

test("a call listens over the ticket's stream and plays a streamed reply to its end", async () => {
  scriptStandIn(profile, { duplex_scripts: [{ chat_id: "chat-voice", first_chunk_delay_ms: 0, reply_ms: 1000 }] });
  assert.deepEqual(await client.eval("main",
    `DesktopBridge.core.invoke("desktop_open_call", {chatId: "chat-voice", mode: "voice"})`), { active: true });
  await client.waitLoad("call");
  await client.eval("call", START);
  await inCall(`window.__phases.includes("listening") || window.__errors.length`, "listening");
  assert.deepEqual(await client.eval("call", "window.__errors"), []);
  const ticket = standInRequests(profile).find((r) => r.path === "/v1/chat/chats/chat-voice/omni/duplex/ticket");
  assert.deepEqual(ticket?.body, { backend: "omni" });

  const answer = await client.eval("call", SAY);
  assert.equal(answer.accepted_sequence, 0);
  await inCall(`window.__phases.lastIndexOf("speaking") > window.__phases.indexOf("listening")
    && window.__phases.at(-1) === "listening" || window.__errors.length`, "the reply heard to its end", 30_000);
  assert.deepEqual(await client.eval("call", "window.__errors"), []);

  // This conversation's requests alone: the call page may hold a conversation of its own.
  const session = await client.eval("call", "window.__live.sessionId");
  const requests = standInRequests(profile);
  const mine = requests.filter((r) => r.path.endsWith("/omni/duplex/ack") && r.body?.session_id === session);
  assert.ok(mine.length >= 1, "acknowledged");
  const generation = mine[0].body.generation_id;
  const audio = requests.filter((r) => r.path.startsWith("/v1/audio/stream_") && r.body?.playback_id === generation)
    .map((r) => r.path);
  assert.deepEqual(audio, ["/v1/audio/stream_start", ...Array(4).fill("/v1/audio/stream_append"), "/v1/audio/stream_end"]);
  const acks = mine.map((r) => r.body.played_samples);
  for (let i = 1; i < acks.length; i += 1) assert.ok(acks[i] >= acks[i - 1], `acks never go back: ${acks}`);
  assert.equal(acks.at(-1), 24000);

  await client.eval("call", `(setTimeout(() => document.getElementById("end-call").click(), 100), true)`);
});
