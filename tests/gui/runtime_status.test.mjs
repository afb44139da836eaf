// The page reaches the local service through the client: the first request starts the
// stand-in beside the client, and the runtime status names the instance that answers.
import { test } from "node:test";
import assert from "node:assert/strict";
import { startClient } from "./lib/client.mjs";

test("runtime status from the page starts the service and reports its instance", async () => {
  const client = await startClient();
  try {
    const status = await client.eval("main", 'DesktopBridge.core.invoke("desktop_runtime_status")');
    assert.deepEqual(Object.keys(status), ["ok", "instance_id", "pid", "started_ms", "recovery"]);
    assert.equal(status.ok, true);
    assert.match(status.instance_id, /^desktopd-/);
    assert.equal(status.recovery, "automatic");
    const d = client.descriptor();
    assert.equal(status.instance_id, d.instance_id);
    assert.equal(status.pid, d.pid);
    assert.equal(status.started_ms, d.started_ms);

    const auth = await client.eval("main", 'DesktopBridge.core.invoke("desktop_auth_status")');
    assert.equal(auth.authenticated, false);
    const log = client.requestLog();
    assert.ok(log.some((r) => r.method === "GET" && r.path === "/v1/auth"));
    // Every request carried the descriptor's token, and the log never holds it.
    const { createHash } = await import("node:crypto");
    const fingerprint = createHash("sha256").update(d.ipc_token).digest("hex").slice(0, 16);
    assert.ok(log.every((r) => r.token_sha256 === fingerprint));
    assert.ok(!JSON.stringify(log).includes(d.ipc_token));
  } finally {
    await client.stop();
  }
});
