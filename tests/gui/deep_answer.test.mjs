// Answers of the local service reach the page whatever their depth within the bound, and a
// deeper one is refused, not written out on the main thread's stack.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { writeFileSync } from "node:fs";
import { join } from "node:path";
import { startClient } from "./lib/client.mjs";

let client;
before(async () => {
  client = await startClient();
  await client.eval("main", 'DesktopBridge.core.invoke("desktop_runtime_status")');
});
after(async () => { await client?.stop(); });

const nested = (levels) => '{"a":'.repeat(levels) + "1" + "}".repeat(levels);
const answerWith = (body) => writeFileSync(join(client.runtimeDir, "stand-in-control.json"),
  JSON.stringify({ rules: [{ path: "/v1/auth", body }] }));

test("an answer 512 levels deep arrives whole", async () => {
  answerWith(nested(512));
  const depth = await client.eval("main", `DesktopBridge.core.invoke("desktop_auth_status").then((v) => {
    let depth = 0;
    for (; typeof v === "object"; v = v.a) depth++;
    return [depth, v];
  })`);
  assert.deepEqual(depth, [512, 1]);
});

test("deeper answers are refused and the client goes on", async () => {
  for (const levels of [513, 50_000]) {
    answerWith(nested(levels));
    const error = await client.evalError("main", 'DesktopBridge.core.invoke("desktop_auth_status")');
    assert.match(error, /desktop_daemon_response_invalid/, `${levels} levels`);
  }
  assert.equal(client.child.exitCode, null);
  assert.deepEqual(await client.eval("main", 'DesktopBridge.core.invoke("desktop_show_main")'), { ok: true });
});
