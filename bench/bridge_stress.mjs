// Stress run of the page bridge (run through bench/run.sh or on its own under
// tests/gui/run-under-xvfb.sh; never as a test): in each run a fresh client's main page keeps
// YUVO_STRESS_IN_FLIGHT invokes in flight until YUVO_STRESS_CALLS have been answered, while
// another process keeps every CPU busy. The mix has values and errors, from the main thread
// and from workers: desktop_app_state (sync, a value), desktop_set_language without its
// argument (sync, an error), desktop_chat_approvals without its argument (async, an error
// made on a worker) and, every 64th call, desktop_runtime_status (async, a value after a
// request to the stand-in service).
//
// A run freezes when the page reports no progress for YUVO_STRESS_STALL_S seconds (the
// client's UI process no longer answers the control channel, or answers stop coming);
// every call must be settled exactly once. Prints one line per run and a summary; exits 1
// when any run froze, lost or doubled an answer, or the client died.
import { spawn } from "node:child_process";
import { availableParallelism } from "node:os";
import { setTimeout as delay } from "node:timers/promises";
import { startClient, runYuvoctl } from "../tests/gui/lib/client.mjs";

const runs = Number(process.env.YUVO_STRESS_RUNS ?? 10);
const calls = Number(process.env.YUVO_STRESS_CALLS ?? 100_000);
const inFlight = Number(process.env.YUVO_STRESS_IN_FLIGHT ?? 64);
const stallSeconds = Number(process.env.YUVO_STRESS_STALL_S ?? 30);
const loadThreads = Number(process.env.YUVO_STRESS_LOAD_THREADS ?? availableParallelism());

// One process, one busy thread per CPU.
function startLoad(threads) {
  const body = `const { Worker } = require("node:worker_threads");
    for (let i = 1; i < ${threads}; i++) new Worker("for (;;) {}", { eval: true });
    for (;;) {}`;
  return spawn(process.execPath, ["-e", body], { stdio: "ignore" });
}

const pageLoop = (calls, inFlight) => `(() => {
  const { invoke } = DesktopBridge.core;
  const settled = new Uint8Array(${calls});
  const s = window.__stress = { started: performance.now(), done: 0, doubled: 0, values: 0,
                                expectedErrors: 0, unexpected: [], finished: false, ms: 0 };
  const pick = (i) => {
    if (i % 64 === 63) return ["desktop_runtime_status", undefined, "value"];
    if (i % 4 === 0) return ["desktop_app_state", undefined, "value"];
    if (i % 4 === 1) return ["desktop_set_language", {}, "error"];
    return ["desktop_chat_approvals", {}, "error"];
  };
  let next = 0;
  const settle = (i, kind, outcome, detail) => {
    if (settled[i]++) { s.doubled++; return; }
    s.done++;
    if (outcome === kind) { if (kind === "value") s.values++; else s.expectedErrors++; }
    else if (s.unexpected.length < 5) s.unexpected.push(String(detail));
  };
  const lane = async () => {
    while (next < ${calls}) {
      const i = next++;
      const [cmd, args, kind] = pick(i);
      await invoke(cmd, args).then((v) => settle(i, kind, "value", JSON.stringify(v)),
                                   (e) => settle(i, kind, "error", e));
    }
  };
  Promise.all(Array.from({ length: ${inFlight} }, lane)).then(() => {
    s.ms = performance.now() - s.started;
    s.finished = true;
  });
  return true;
})()`;

const progress = async (client) => {
  const r = await runYuvoctl(client.socket, ["eval", "main",
    "({ done: __stress.done, doubled: __stress.doubled, values: __stress.values, " +
    "expectedErrors: __stress.expectedErrors, unexpected: __stress.unexpected, " +
    "finished: __stress.finished, ms: __stress.ms })"], { timeout: 10_000 });
  return r.code === 0 ? JSON.parse(r.stdout) : null;
};

async function oneRun(n) {
  const load = startLoad(loadThreads);
  const client = await startClient();
  let outcome;
  try {
    await client.eval("main", 'DesktopBridge.core.invoke("desktop_runtime_status")');
    await client.eval("main", pageLoop(calls, inFlight));
    let last = -1;
    let lastChange = Date.now();
    for (;;) {
      await delay(1000);
      if (client.child.exitCode !== null || client.child.signalCode !== null) {
        outcome = { ok: false, why: `client died (${client.child.exitCode ?? client.child.signalCode})` };
        break;
      }
      const p = await progress(client);
      if (p && p.finished) {
        const ok = p.done === calls && p.doubled === 0 && p.unexpected.length === 0;
        outcome = { ok, p, why: ok ? "" : "answers lost, doubled or unexpected" };
        break;
      }
      const done = p ? p.done : last;
      if (done !== last) {
        last = done;
        lastChange = Date.now();
      } else if (Date.now() - lastChange > stallSeconds * 1000) {
        outcome = { ok: false, p, why: `froze: no progress for ${stallSeconds} s at ${last} answers` +
                                         (p ? "" : " (control channel silent)") };
        break;
      }
    }
  } finally {
    load.kill("SIGKILL");
    await client.stop();
  }
  const p = outcome.p;
  const rate = p && p.ms ? (calls / (p.ms / 1000)).toFixed(0) : "-";
  console.log(`run ${n}: ${outcome.ok ? "ok" : "FAILED"}: ${p ? p.done : "?"}/${calls} answered, ` +
              `${p ? p.doubled : "?"} doubled, ${p ? p.values : "?"} values, ` +
              `${p ? p.expectedErrors : "?"} expected errors, ${rate} calls/s` +
              (p && p.unexpected.length ? `, unexpected: ${p.unexpected.join(" | ")}` : "") +
              (outcome.why ? ` (${outcome.why})` : ""));
  return { ok: outcome.ok, rate: p && p.ms ? calls / (p.ms / 1000) : null };
}

console.log(`bridge stress: ${runs} runs of ${calls} invokes, ${inFlight} in flight, ` +
            `${loadThreads} busy threads in another process`);
const results = [];
for (let i = 1; i <= runs; i++) results.push(await oneRun(i));
const good = results.filter((r) => r.ok).length;
const rates = results.filter((r) => r.rate).map((r) => r.rate).sort((a, b) => a - b);
console.log(`bridge stress: ${good}/${runs} runs finished with every call answered once` +
            (rates.length ? `; median ${rates[Math.floor(rates.length / 2)].toFixed(0)} calls/s under load` : ""));
process.exit(good === runs ? 0 : 1);
