// Starts the test build of the client with a fresh profile and drives it through yuvoctl.
// Each test file starts its own client and stops it by its pid, never by name.
import { spawn, execFile } from "node:child_process";
import { mkdtempSync, mkdirSync, existsSync, readFileSync, readdirSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { setTimeout as delay } from "node:timers/promises";

const BACKGROUND_POLLS = new Set(["/v1/computer/requests/pending"]);

export const buildDir = process.env.YUVO_BUILD_DIR ?? join(process.cwd(), "build");
export const clientBin = join(buildDir, "yuvoai-desktop");
export const yuvoctlBin = join(buildDir, "yuvoctl");

// A fresh home with every folder the client may write to.
export function freshProfile() {
  const root = mkdtempSync(join(tmpdir(), "yuvo-gui-"));
  const env = {
    HOME: root,
    XDG_CONFIG_HOME: join(root, "config"),
    XDG_DATA_HOME: join(root, "data"),
    XDG_CACHE_HOME: join(root, "cache"),
    XDG_RUNTIME_DIR: join(root, "runtime"),
    LOCALAPPDATA: join(root, "localappdata"),
  };
  for (const dir of Object.values(env)) mkdirSync(dir, { recursive: true, mode: 0o700 });
  return { root, env };
}

// Polls `probe` (an async function answering true when done) at most `attempts` times.
async function until(probe, { attempts = 150, every = 100, what = "condition" } = {}) {
  for (let i = 0; i < attempts; i++) {
    if (await probe()) return;
    await delay(every);
  }
  throw new Error(`timed out waiting for ${what}`);
}

export function runYuvoctl(socket, args, { timeout = 30_000 } = {}) {
  return new Promise((resolve) => {
    execFile(yuvoctlBin, args, { env: { ...process.env, YUVO_TEST_CONTROL: socket }, timeout },
      (error, stdout, stderr) => {
        resolve({ code: error ? (typeof error.code === "number" ? error.code : 1) : 0,
                  stdout: stdout.trim(), stderr: stderr.trim() });
      });
  });
}

// Every process below `root`, from /proc, with its command name: the engine's web and
// network processes, and the stand-in service.
export function descendants(root) {
  const children = new Map();
  for (const name of readdirSync("/proc")) {
    if (!/^\d+$/.test(name)) continue;
    try {
      const stat = readFileSync(`/proc/${name}/stat`, "utf8");
      const close = stat.lastIndexOf(")");
      const parent = Number(stat.slice(close + 2).split(" ")[1]);
      const entry = { pid: Number(name), comm: stat.slice(stat.indexOf("(") + 1, close) };
      children.set(parent, [...(children.get(parent) ?? []), entry]);
    } catch { /* it ended meanwhile */ }
  }
  const out = [];
  for (let i = -1; i < out.length; i++) out.push(...(children.get(i < 0 ? root : out[i].pid) ?? []));
  return out;
}

// A zombie has ended: where nobody reaps orphans (a container's first process) it stays.
const alive = (pid) => {
  try {
    const stat = readFileSync(`/proc/${pid}/stat`, "utf8");
    return stat[stat.lastIndexOf(")") + 2] !== "Z";
  } catch {
    return false;
  }
};

export class Client {
  constructor({ child, profile, socket, logFile, startedAt }) {
    this.child = child;
    this.profile = profile;
    this.socket = socket;
    this.logFile = logFile;
    this.startedAt = startedAt;
    this.exited = new Promise((resolve) => child.once("exit", (code, signal) => resolve({ code, signal })));
  }

  get pid() { return this.child.pid; }

  ctl(...args) { return runYuvoctl(this.socket, args); }

  // Runs an expression in a window's page; answers its JSON value or throws the page's error.
  // `timeout` bounds a promise the page may hold for longer than a plain evaluation takes.
  async eval(label, script, { timeout } = {}) {
    const r = await runYuvoctl(this.socket, ["eval", label, script], timeout === undefined ? {} : { timeout });
    if (r.code !== 0) throw new Error(r.stderr || `yuvoctl exited ${r.code}`);
    return JSON.parse(r.stdout);
  }

  // Sets the global `name` of the main window's page to `text`, sent in parts so that no one
  // evaluation carries a long text.
  async setPageText(name, text) {
    await this.eval("main", `(window[${JSON.stringify(name)}] = '', true)`);
    for (let i = 0; i < text.length; i += 16384) {
      await this.eval("main", `(window[${JSON.stringify(name)}] += ${JSON.stringify(text.slice(i, i + 16384))}, true)`);
    }
  }

  // Like eval, but answers the rejection text instead of throwing.
  async evalError(label, script) {
    const r = await this.ctl("eval", label, script);
    if (r.code === 0) throw new Error(`expected a failure, got ${r.stdout}`);
    return r.stderr;
  }

  // Waits until a window's page has loaded and its bridge is ready; answers that document's
  // number. With `after`, waits for a later document than that one.
  async waitLoad(label = "main", after = undefined) {
    const args = ["wait-load", label, ...(after === undefined ? [] : [String(after)])];
    // A first load on a busy machine (every GUI test starts a client at once) can be slow.
    const r = await runYuvoctl(this.socket, args, { timeout: 60_000 });
    if (r.code !== 0) throw new Error(r.stderr || `yuvoctl exited ${r.code}`);
    return JSON.parse(r.stdout).document;
  }

  // Runs `script` (an expression) in the window's page, reloads the page and waits for the
  // new document and its bridge.
  async reload(label = "main", script = "null") {
    const current = await this.waitLoad(label);
    // The reload waits a turn, so the answer to this evaluation goes out first.
    await this.eval(label, `((${script}), setTimeout(() => location.reload(), 0), null)`);
    return this.waitLoad(label, current);
  }

  async json(...args) {
    const r = await this.ctl(...args);
    if (r.code !== 0) throw new Error(r.stderr || `yuvoctl exited ${r.code}`);
    return JSON.parse(r.stdout);
  }

  log() { return existsSync(this.logFile) ? readFileSync(this.logFile, "utf8") : ""; }

  // The stand-in service that this client started, as its runtime folder tells.
  get runtimeDir() { return join(this.profile.env.LOCALAPPDATA, "YuvoAI", "Desktop", "runtime"); }
  descriptor() {
    // The stand-in removes its descriptor as it ends, possibly between a look and a read.
    try {
      return JSON.parse(readFileSync(join(this.runtimeDir, "runtime-v1.json"), "utf8"));
    } catch {
      return null;
    }
  }
  // The main window asks for the assistant's screen requests every 2 s whatever a test does;
  // tests read the log for what their own steps sent, so that poll is left out unless asked.
  requestLog({ all = false } = {}) {
    const file = join(this.runtimeDir, "stand-in-requests.jsonl");
    if (!existsSync(file)) return [];
    const entries = readFileSync(file, "utf8").split("\n").filter(Boolean).map((l) => JSON.parse(l));
    return all ? entries : entries.filter((l) => !BACKGROUND_POLLS.has(l.path));
  }

  // Stops the stand-in by its pid: the next test's service needs the fixed port at once.
  async stopService() {
    const d = this.descriptor();
    if (!d) return;
    try { process.kill(d.pid, "SIGTERM"); } catch { return; }
    for (let i = 0; i < 100; i++) {
      try { process.kill(d.pid, 0); } catch { return; }
      await delay(50);
    }
    try { process.kill(d.pid, "SIGKILL"); } catch {}
  }

  async stop() {
    // Taken before the client ends: its engine processes then belong to nobody we know.
    const engine = this.child.exitCode === null && this.child.signalCode === null
      ? descendants(this.pid).map((p) => p.pid) : [];
    if (this.child.exitCode === null && this.child.signalCode === null) {
      this.child.kill("SIGTERM");
      const done = await Promise.race([this.exited, delay(5000).then(() => null)]);
      if (!done) {
        this.child.kill("SIGKILL");
        await this.exited;
      }
    }
    await this.stopService();
    // A web process may still be writing its shader cache into the profile as it ends.
    for (let i = 0; i < 100 && engine.some(alive); i++) await delay(50);
    for (const pid of engine.filter(alive)) {
      try { process.kill(pid, "SIGKILL"); } catch {}
    }
    rmSync(this.profile.root, { recursive: true, force: true, maxRetries: 5 });
  }
}

// Starts the client and waits (bounded) for its control socket and the main page's load.
// `profile` lets a test lay files into the home before the client starts; `bin` runs another
// copy of the executable (for example one without the local service beside it).
export async function startClient({ args = [], env = {}, waitForPage = true, profile = freshProfile(),
                                    bin = clientBin } = {}) {
  const socket = join(profile.root, "control.sock");
  const logFile = join(profile.root, "client.log");
  const { openSync } = await import("node:fs");
  const log = openSync(logFile, "a");
  const startedAt = performance.now();
  const child = spawn(bin, args, {
    env: { ...process.env, ...profile.env, YUVO_TEST_CONTROL: socket, ...env },
    stdio: ["ignore", log, log],
  });
  const client = new Client({ child, profile, socket, logFile, startedAt });
  try {
    await until(() => existsSync(socket) || child.exitCode !== null, { attempts: 600, what: "the control socket" });
    if (child.exitCode !== null) throw new Error(`the client exited with ${child.exitCode}`);
    if (waitForPage) await client.waitLoad("main");
  } catch (e) {
    const output = client.log();
    await client.stop();
    throw new Error(`${e.message}\n--- client output ---\n${output}`);
  }
  return client;
}
