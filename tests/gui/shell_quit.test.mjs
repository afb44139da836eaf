// Quitting: every quit answers, exactly one shutdown request reaches a live local service,
// and the client exits 0; without a descriptor nothing is sent.
import { test } from "node:test";
import assert from "node:assert/strict";
import { spawn } from "node:child_process";
import { existsSync, mkdirSync, readFileSync, renameSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { setTimeout as delay } from "node:timers/promises";
import { startClient, buildDir } from "./lib/client.mjs";

const daemonBin = process.env.YUVO_DAEMON_BIN ?? join(buildDir, "yuvoai-desktop-daemon");
const runtimeDir = (client) => join(client.profile.env.LOCALAPPDATA, "YuvoAI", "Desktop", "runtime");

function writeControl(client, control) {
  mkdirSync(runtimeDir(client), { recursive: true, mode: 0o700 });
  const file = join(runtimeDir(client), "stand-in-control.json");
  writeFileSync(`${file}.tmp`, JSON.stringify(control));
  renameSync(`${file}.tmp`, file);
}

// The stand-in started beside the client, as the client itself would start it.
async function startStandIn(client, { descriptor = true } = {}) {
  const standIn = spawn(daemonBin, ["--bff-url", "https://example.invalid", "--app-version",
    "0.2.85", "--parent-pid", String(client.pid)], {
    env: { ...process.env, ...client.profile.env }, stdio: "ignore",
  });
  const exited = new Promise((resolve) => standIn.once("exit", (code) => resolve(code)));
  if (descriptor) {
    const file = join(runtimeDir(client), "runtime-v1.json");
    for (let i = 0; i < 100 && !existsSync(file); i++) await delay(50);
  } else {
    // It writes no descriptor; it listens once it answers a request of our own.
    for (let i = 0; i < 100; i++) {
      try { await fetch("http://127.0.0.1:43137/v1/runtime/ping"); break; } catch { await delay(50); }
    }
  }
  return { process: standIn, exited };
}

// Its port is shared by every test under the session lock: it must be gone before this test
// ends.
async function stopStandIn(standIn) {
  if (!standIn) return;
  if (standIn.process.exitCode === null && standIn.process.signalCode === null)
    standIn.process.kill("SIGTERM");
  await standIn.exited;
}

const loggedRequests = (client) => {
  const file = join(runtimeDir(client), "stand-in-requests.jsonl");
  if (!existsSync(file)) return [];
  return readFileSync(file, "utf8").split("\n").filter(Boolean).map((line) => JSON.parse(line));
};

test("two page quits and the tray quit answer; one shutdown request; exit code 0", async () => {
  const client = await startClient();
  let standIn;
  try {
    // The shutdown request is held up (below the client's own 20 s limit) so that every quit
    // arrives while the task still runs, however slow the machine; once all have answered,
    // stopping the stand-in ends the hold, and it answers the request it holds.
    writeControl(client, { rules: [{ method: "POST", path: "/v1/runtime/shutdown", delay_ms: 15_000 }] });
    standIn = await startStandIn(client);
    const answers = await client.eval("main", `Promise.all([
      DesktopBridge.core.invoke("desktop_quit"), DesktopBridge.core.invoke("desktop_quit")])`);
    assert.deepEqual(answers, [{ ok: true }, { ok: true }]);
    const tray = await client.ctl("tray-menu", "quit");
    assert.equal(tray.code, 0, tray.stderr);
    assert.equal(client.child.exitCode, null, "the client waits for the held shutdown");
    for (let i = 0; i < 200 && !loggedRequests(client).some((r) => r.path === "/v1/runtime/shutdown"); i++) await delay(50);
    standIn.process.kill("SIGTERM");
    const { code } = await client.exited;
    assert.equal(code, 0);
    assert.equal(await standIn.exited, 0);
    const shutdowns = loggedRequests(client)
      .filter((r) => r.method === "POST" && r.path === "/v1/runtime/shutdown");
    assert.equal(shutdowns.length, 1);
    assert.equal(shutdowns[0].body && JSON.stringify(shutdowns[0].body), "{}");
  } finally {
    await stopStandIn(standIn);
    await client.stop();
  }
});

test("without a descriptor nothing is sent and the client exits 0", async () => {
  const client = await startClient();
  let standIn;
  try {
    writeControl(client, { no_descriptor: true });
    standIn = await startStandIn(client, { descriptor: false });
    const before = loggedRequests(client).length;
    // Nothing holds this shutdown up, so the client may be gone before an answer could travel
    // back over the channel: the quit is fired from the page a moment after this call.
    await client.eval("main", `(setTimeout(() => DesktopBridge.core.invoke("desktop_quit"), 100), null)`);
    const { code } = await client.exited;
    assert.equal(code, 0);
    assert.equal(loggedRequests(client).length, before);
  } finally {
    await stopStandIn(standIn);
    await client.stop();
  }
});
