// Rounds of a page call answered only at the request limit, each followed by a quick call:
// the client must live through every one. The limit is shortened through the test build's
// YUVO_TEST_DAEMON_LIMIT_MS, but stays above ten seconds: an answer that late is the case
// that once crashed the client (WebKit lets its shared script context go after ten idle
// seconds, and a reply path that held it tore it down later).
import assert from "node:assert/strict";
import { execFileSync, spawn } from "node:child_process";
import { writeFileSync } from "node:fs";
import { availableParallelism } from "node:os";
import { join } from "node:path";
import { startClient } from "./client.mjs";

export const limitMs = 10_500;
export const rounds = Number(process.env.YUVO_LATE_ANSWER_ROUNDS ?? 6);

// Keeps this process and every process it starts from now on to `count` of the processors it
// may use (all of its threads: children inherit the affinity of the thread that starts them).
export function pinToProcessors(count) {
  const allowed = execFileSync("taskset", ["-cp", String(process.pid)]).toString();
  const list = allowed.slice(allowed.lastIndexOf(":") + 1).trim();
  const cpus = list.split(",").flatMap((part) => {
    const [first, last = first] = part.split("-").map(Number);
    return Array.from({ length: last - first + 1 }, (_, i) => first + i);
  });
  const chosen = cpus.slice(-count).join(",");
  execFileSync("taskset", ["-a", "-cp", chosen, String(process.pid)], { stdio: "ignore" });
  assert.equal(availableParallelism(), Math.min(count, cpus.length), "the processors were not narrowed");
}

// A second process with one busy thread per CPU this process may use.
export function startCpuLoad() {
  const threads = availableParallelism();
  const body = `const { Worker } = require("node:worker_threads");
    for (let i = 1; i < ${threads}; i++) new Worker("for (;;) {}", { eval: true });
    for (;;) {}`;
  const child = spawn(process.execPath, ["-e", body], { stdio: "ignore" });
  return () => child.kill("SIGKILL");
}

export async function lateAnswerRounds() {
  const client = await startClient({ env: { YUVO_TEST_DAEMON_LIMIT_MS: String(limitMs) } });
  try {
    await client.eval("main", 'DesktopBridge.core.invoke("desktop_runtime_status")');
    writeFileSync(join(client.runtimeDir, "stand-in-control.json"),
                  JSON.stringify({ rules: [{ method: "GET", path: "/v1/auth", hang: true }] }));
    for (let round = 1; round <= rounds; round++) {
      const started = Date.now();
      const late = await client.evalError("main", 'DesktopBridge.core.invoke("desktop_auth_status")');
      assert.ok(Date.now() - started >= limitMs - 500, `round ${round}: answered before the limit`);
      assert.match(late, /desktop_daemon_/, `round ${round}`);
      const quick = await client.eval("main", 'DesktopBridge.core.invoke("desktop_runtime_status")');
      assert.equal(quick.ok, true, `round ${round}`);
      assert.equal(client.child.exitCode, null, `round ${round}: the client ended`);
      assert.equal(client.child.signalCode, null, `round ${round}: the client was killed`);
    }
  } finally {
    await client.stop();
  }
}
