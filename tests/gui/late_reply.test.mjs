// An answer that arrives after its page has gone (here: reloaded) is dropped quietly: the
// client lives on and the new page's calls are answered.
import { test } from "node:test";
import assert from "node:assert/strict";
import { writeFileSync } from "node:fs";
import { join } from "node:path";
import { setTimeout as delay } from "node:timers/promises";
import { startClient } from "./lib/client.mjs";

test("a late answer for a reloaded page is dropped and the client goes on", async () => {
  const client = await startClient();
  try {
    await client.eval("main", 'DesktopBridge.core.invoke("desktop_runtime_status")');
    writeFileSync(join(client.runtimeDir, "stand-in-control.json"),
                  JSON.stringify({ rules: [{ path: "/v1/auth", delay_ms: 1500 }] }));
    await client.eval("main", `(window.__old = true,
      DesktopBridge.core.invoke("desktop_auth_status").catch(() => {}),
      setTimeout(() => location.reload(), 100), true)`);
    await delay(2500);
    assert.equal(client.child.exitCode, null);
    assert.equal(await client.eval("main", "window.__old === undefined"), true);
    writeFileSync(join(client.runtimeDir, "stand-in-control.json"), JSON.stringify({}));
    const auth = await client.eval("main", 'DesktopBridge.core.invoke("desktop_auth_status")');
    assert.equal(auth.authenticated, false);
  } finally {
    await client.stop();
  }
});
