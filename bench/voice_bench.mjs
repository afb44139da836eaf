// A call's voice turns in the real client against the stand-in (run through bench/run.sh,
// never as a test): the call page's own conversation, transport and native player on the mock
// microphone, 20 turns with replies that start without delay. Each turn's final input is sent
// from the page, as the conversation sends it when the detector ends an utterance; the detector
// itself is not in these figures.
//  - input → reply begun: the input's invoke to "speech_started" handled by the conversation;
//  - input → reply playing: the same to the player's "playing" (the first packet accepted by
//    the output);
//  - barge-in: the conversation's interrupt to the output's answer to "stop".
// Beside them, the floor: one desktop_audio "outputs" round trip (page → native → stand-in and
// back), which each reply's first packet pays at least twice (control, then audio).
import "./as-a-user-runs.mjs";
import { loadavg } from "node:os";
import { scriptStandIn, startSignedIn } from "../tests/gui/lib/main-page.mjs";

const TURNS = 20;

const stats = (list) => {
  const s = [...list].sort((a, b) => a - b);
  const at = (p) => s[Math.min(s.length - 1, Math.floor(s.length * p))];
  return { median: at(0.5), p99: at(0.99), n: s.length };
};
const show = (s) => `p50 ${s.median.toFixed(1)} ms, p99 ${s.p99.toFixed(1)} ms (n ${s.n})`;

const RUN = `(async () => {
  const [voice, transport, audio, detect] = await Promise.all([import("./call/duplex-voice.js"),
    import("./call/duplex-transport.js"), import("./call/native-audio.js"),
    import("./call/live-voice.js")]);
  // The real detector on the mock microphone, deaf to speech: the turns' inputs are the bench's.
  const found = await detect.loadDetector();
  const quiet = () => {};
  const detector = async () => ({ ...found, MicVAD: { new: (options) => found.MicVAD.new({ ...options,
    onSpeechStart: quiet, onSpeechRealStart: quiet, onSpeechEnd: quiet, onVADMisfire: quiet }) } });
  const query = new URLSearchParams(location.search);
  const chatId = query.get("chat");
  const callId = query.get("call_id");
  const stops = [];
  // The player's own requests, with the answer time of each "stop".
  const invoke = async (command, args) => {
    const answer = await DesktopBridge.core.invoke(command, args);
    if (command === "desktop_audio" && args.action === "stop") stops.push(performance.now());
    return answer;
  };
  const player = new audio.NativeAudioPlayer({ invoke });
  let begun = null;
  const errors = [];
  const live = voice.createDuplexConversation({
    player,
    prepare: async () => {},
    connect: (options) => transport.desktopDuplex(invoke, chatId, { ...options, callId }),
    control: (action, body) => invoke("desktop_omni_duplex_control", { chatId, action, body }),
    onState: () => {},
    onDelta: () => { begun?.(performance.now()); },
    onError: (error) => errors.push(String(error?.message ?? error)),
    onVisualError: (error) => errors.push(String(error?.message ?? error)),
    ...Object.fromEntries(["onResult", "onNotice", "onPointer", "onInterrupt", "onPhase", "onTrainerStep", "onLevel",
      "onStream", "onStreamStopped"].map((name) => [name, () => {}])),
    detector,
  });
  await live.start();
  const floor = [];
  for (let i = 0; i < ${TURNS}; i += 1) {
    const t = performance.now();
    await invoke("desktop_audio", { action: "outputs" });
    floor.push(performance.now() - t);
  }
  const samples = 8000;
  const bytes = new Uint8Array(44 + samples * 2);
  const view = new DataView(bytes.buffer);
  const text = (at, s) => [...s].forEach((c, i) => view.setUint8(at + i, c.charCodeAt(0)));
  text(0, "RIFF"); view.setUint32(4, 36 + samples * 2, true); text(8, "WAVEfmt ");
  view.setUint32(16, 16, true); view.setUint16(20, 1, true); view.setUint16(22, 1, true);
  view.setUint32(24, 16000, true); view.setUint32(28, 32000, true); view.setUint16(32, 2, true);
  view.setUint16(34, 16, true); text(36, "data"); view.setUint32(40, samples * 2, true);
  let binary = "";
  for (const b of bytes) binary += String.fromCharCode(b);
  const wav = btoa(binary);
  const started = [], playing = [], bargeIn = [];
  for (let i = 0; i < ${TURNS}; i += 1) {
    const begin = new Promise((resolve) => { begun = resolve; });
    const play = new Promise((resolve) => player.addEventListener("playing", () => resolve(performance.now()), { once: true }));
    const id = (i + 1).toString(16).padStart(32, "0");
    const sent = performance.now();
    await invoke("desktop_omni_duplex_control", { chatId, action: "input", body: {
      session_id: live.sessionId, command_id: id, request_id: id, final: true, audio: wav,
      frames: [], sequence: i } });
    started.push((await begin) - sent);
    playing.push((await play) - sent);
    await new Promise((resolve) => setTimeout(resolve, 500));
    const before = stops.length;
    const cut = performance.now();
    await live.interrupt();
    while (stops.length === before) await new Promise((resolve) => setTimeout(resolve, 1));
    bargeIn.push(stops[before] - cut);
  }
  await live.close();
  return { floor, started, playing, bargeIn, errors };
})()`;

const { client, profile } = await startSignedIn();
try {
  scriptStandIn(profile, { duplex_scripts: [{ chat_id: "chat-voice", first_chunk_delay_ms: 0, reply_ms: 4000 }] });
  await client.eval("main", `DesktopBridge.core.invoke("desktop_open_call", {chatId: "chat-voice", mode: "voice"})`);
  await client.waitLoad("call");
  // Started, then read back: one evaluation may not wait for all the turns.
  await client.eval("call", `((${RUN}).then((r) => { window.__result = r; },
    (e) => { window.__result = { failed: String(e?.message ?? e) }; }), true)`);
  let r = null;
  for (const end = Date.now() + 120_000; !r && Date.now() < end;) {
    await new Promise((resolve) => setTimeout(resolve, 500));
    r = await client.eval("call", "window.__result ?? null");
  }
  if (!r || r.failed) throw new Error(`the turns did not finish: ${r?.failed ?? "timed out"}`);
  console.log(`voice turns (${TURNS}, load ${loadavg()[0].toFixed(1)}):`);
  console.log(`  floor, one desktop_audio round trip: ${show(stats(r.floor))}`);
  console.log(`  final input -> reply begun: ${show(stats(r.started))}`);
  console.log(`  final input -> reply playing: ${show(stats(r.playing))} (target <= 100 from the detector's speech end)`);
  console.log(`  barge-in, interrupt -> stop answered: ${show(stats(r.bargeIn))} (target p99 <= 150)`);
  if (r.errors.length) console.log(`  failures: ${r.errors.join(", ")}`);
} finally {
  await client.stop();
}
