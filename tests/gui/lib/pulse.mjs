// A private PulseAudio server for the voice tests: its own socket folder and home, two null
// sinks ("speaker" for what the client plays, "micfeed" for what the test says), and the default
// source "fakemic" remapped from micfeed's monitor, since a monitor is not offered as a
// microphone. The client reaches it through PULSE_SERVER (with YUVO_TEST_MOCK_CAPTURE=0 so
// the web view captures from it); the test speaks with `play` (paplay -d micfeed) and hears
// with `record` (parec -d speaker.monitor). Speech is made at test time with espeak-ng and
// sox. Every process is stopped by its own pid.
import { spawn, spawnSync, execFileSync } from "node:child_process";
import { mkdtempSync, mkdirSync, readFileSync, rmSync, existsSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { setTimeout as delay } from "node:timers/promises";

const TOOLS = ["pulseaudio", "pactl", "paplay", "parec", "espeak-ng", "sox"];

// The tools missing from this machine; `scripts/deps.sh --test` installs them all.
export function missingSoundTools() {
  return TOOLS.filter((tool) => spawnSync("which", [tool]).status !== 0);
}

export function requireSoundTools() {
  const missing = missingSoundTools();
  if (missing.length) throw new Error(`${missing.join(", ")} missing: run scripts/deps.sh --test to install them`);
}

async function stopPid(child, exited) {
  if (child.exitCode !== null || child.signalCode !== null) return;
  child.kill("SIGTERM");
  if (await Promise.race([exited, delay(3000).then(() => false)])) return;
  child.kill("SIGKILL");
  await exited;
}

function track(child) {
  return new Promise((resolve) => child.once("exit", () => resolve(true)));
}

// Starts the server and answers { env, server, dir, play, record, stop }. `env` is what a
// client needs to use it (and nothing else); `stop` ends the server and every recorder it
// started, and removes the folder.
export async function startPulse() {
  requireSoundTools();
  const dir = mkdtempSync(join(tmpdir(), "yuvo-pulse-"));
  const home = join(dir, "home");
  const runtime = join(dir, "runtime");
  for (const folder of [home, runtime]) mkdirSync(folder, { recursive: true, mode: 0o700 });
  const socket = join(runtime, "native");
  const server = `unix:${socket}`;
  // The server's own files stay in the folder: never the user's home or session bus.
  const serverEnv = {
    ...process.env,
    HOME: home,
    XDG_CONFIG_HOME: join(home, ".config"),
    XDG_RUNTIME_DIR: runtime,
    PULSE_RUNTIME_PATH: runtime,
    PULSE_STATE_PATH: join(home, "state"),
    DBUS_SESSION_BUS_ADDRESS: "disabled:",
  };
  delete serverEnv.PULSE_SERVER;
  delete serverEnv.DISPLAY;
  const log = [];
  const child = spawn("pulseaudio", [
    "-n", "--daemonize=no", "--exit-idle-time=-1", "--use-pid-file=no", "--disable-shm=yes",
    "--log-target=stderr",
    "-L", `module-native-protocol-unix socket=${socket} auth-anonymous=1`,
    "-L", "module-null-sink sink_name=speaker",
    "-L", "module-null-sink sink_name=micfeed",
    "-L", "module-remap-source source_name=fakemic master=micfeed.monitor",
  ], { env: serverEnv, stdio: ["ignore", "ignore", "pipe"] });
  child.stderr.on("data", (chunk) => log.push(chunk.toString()));
  const exited = track(child);
  const env = { PULSE_SERVER: server };
  const clientEnv = { ...process.env, ...env, HOME: home, XDG_RUNTIME_DIR: runtime };
  const recorders = new Set();

  const stop = async () => {
    for (const recorder of recorders) await recorder.stop();
    await stopPid(child, exited);
    rmSync(dir, { recursive: true, force: true });
  };

  try {
    for (let i = 0; ; i++) {
      if (child.exitCode !== null) throw new Error(`pulseaudio exited: ${log.join("")}`);
      if (existsSync(socket) && spawnSync("pactl", ["info"], { env: clientEnv }).status === 0) break;
      if (i >= 100) throw new Error(`pulseaudio did not answer: ${log.join("")}`);
      await delay(100);
    }
    execFileSync("pactl", ["set-default-sink", "speaker"], { env: clientEnv });
    execFileSync("pactl", ["set-default-source", "fakemic"], { env: clientEnv });
  } catch (error) {
    await stop();
    throw error;
  }

  return {
    env,
    server,
    dir,
    pid: child.pid,
    log: () => log.join(""),
    // Says a WAV file into the microphone; resolves once it has been played.
    play(file) {
      return new Promise((resolve, reject) => {
        const player = spawn("paplay", ["-d", "micfeed", file], { env: clientEnv, stdio: ["ignore", "ignore", "pipe"] });
        let errors = "";
        player.stderr.on("data", (chunk) => (errors += chunk));
        player.once("exit", (code) => (code === 0 ? resolve() : reject(new Error(`paplay: ${code} ${errors}`))));
      });
    },
    // Records what the client plays into `file` (WAV) until the answer's `stop()`.
    record(file, { source = "speaker.monitor", rate = 48000 } = {}) {
      const recorder = spawn("parec", ["-d", source, "--file-format=wav", `--rate=${rate}`, "--channels=1", file],
        { env: clientEnv, stdio: "ignore" });
      const done = track(recorder);
      const handle = {
        file,
        stop: async () => {
          recorders.delete(handle);
          await stopPid(recorder, done);
          return file;
        },
      };
      recorders.add(handle);
      return handle;
    },
    stop,
  };
}

// Speech for the microphone, made with espeak-ng and sox: each sentence after its pause
// (seconds of silence before it), joined at 16 kHz mono, then written at `rate`. `after` adds
// silence at the end. Answers the file's path.
export function makeSpeech(dir, { sentences, pauses = [], after = 0, voice = "ru", rate = 48000, name = "speech" }) {
  requireSoundTools();
  const parts = [];
  sentences.forEach((sentence, i) => {
    const pause = pauses[i] ?? 0;
    if (pause > 0) {
      const silence = join(dir, `${name}-pause-${i}.wav`);
      execFileSync("sox", ["-n", "-r", "16000", "-c", "1", "-b", "16", silence, "trim", "0", String(pause)]);
      parts.push(silence);
    }
    const raw = join(dir, `${name}-said-${i}.wav`);
    execFileSync("espeak-ng", ["-v", voice, "-w", raw, sentence]);
    const mono = join(dir, `${name}-mono-${i}.wav`);
    execFileSync("sox", [raw, "-r", "16000", "-c", "1", "-b", "16", mono]);
    parts.push(mono);
  });
  if (after > 0) {
    const silence = join(dir, `${name}-after.wav`);
    execFileSync("sox", ["-n", "-r", "16000", "-c", "1", "-b", "16", silence, "trim", "0", String(after)]);
    parts.push(silence);
  }
  const joined = join(dir, `${name}-16k.wav`);
  execFileSync("sox", parts.length > 1 ? [...parts, joined] : [parts[0], joined]);
  const out = join(dir, `${name}.wav`);
  execFileSync("sox", [joined, "-r", String(rate), out]);
  return out;
}

// A 16-bit PCM WAV (a file or its bytes) as { sampleRate, channels, samples } with channel 0's
// samples scaled to -1…1. Reads the chunks, so a recorder's extra chunks are passed over.
export function readWav(source) {
  const bytes = Buffer.isBuffer(source) ? source : readFileSync(source);
  if (bytes.toString("latin1", 0, 4) !== "RIFF" || bytes.toString("latin1", 8, 12) !== "WAVE") {
    throw new Error("not a RIFF WAVE file");
  }
  let format = null;
  for (let at = 12; at + 8 <= bytes.length;) {
    const id = bytes.toString("latin1", at, at + 4);
    let size = bytes.readUInt32LE(at + 4);
    const body = at + 8;
    if (id === "fmt ") {
      format = {
        code: bytes.readUInt16LE(body),
        channels: bytes.readUInt16LE(body + 2),
        sampleRate: bytes.readUInt32LE(body + 4),
        byteRate: bytes.readUInt32LE(body + 8),
        blockAlign: bytes.readUInt16LE(body + 12),
        bits: bytes.readUInt16LE(body + 14),
      };
    } else if (id === "data") {
      if (!format || format.bits !== 16) throw new Error("only 16-bit PCM is read");
      // A recorder stopped by a signal leaves the size it wrote first (or the largest one).
      if (size === 0 || size === 0xffffffff || body + size > bytes.length) size = bytes.length - body;
      const frames = Math.floor(size / format.blockAlign);
      const samples = new Float32Array(frames);
      for (let i = 0; i < frames; i++) samples[i] = bytes.readInt16LE(body + i * format.blockAlign) / 32768;
      return { ...format, dataBytes: size, samples };
    }
    at = body + size + (size % 2);
  }
  throw new Error("no data chunk");
}

// The 10-ms windows whose RMS exceeds `threshold`, joined into spans { start, end } in
// seconds, with their total.
export function loudSpans({ samples, sampleRate }, { threshold = 0.01, windowMs = 10 } = {}) {
  const size = Math.max(1, Math.round((sampleRate * windowMs) / 1000));
  const spans = [];
  let total = 0;
  for (let at = 0; at + size <= samples.length; at += size) {
    let sum = 0;
    for (let i = at; i < at + size; i++) sum += samples[i] * samples[i];
    if (Math.sqrt(sum / size) <= threshold) continue;
    const start = at / sampleRate;
    const end = (at + size) / sampleRate;
    total += end - start;
    const last = spans.at(-1);
    if (last && Math.abs(last.end - start) < 1e-9) last.end = end;
    else spans.push({ start, end });
  }
  return { spans, total };
}
