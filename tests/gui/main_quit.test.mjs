// The about pane's quit button ends the client cleanly and stops the local service.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { setTimeout as delay } from "node:timers/promises";
import { standInRequests, startSignedIn } from "./lib/main-page.mjs";

let client;
let profile;
before(async () => {
  ({ client, profile } = await startSignedIn());
});
after(async () => { await client?.stop(); });

test("quit-app exits with code 0 after asking the local service to shut down", async () => {
  await client.eval("main", `(() => {
    document.getElementById("settings").click();
    document.querySelector('.settings-tab[data-settings="about"]').click();
    // After this answer has gone out: the client may be gone before it could send a later one.
    setTimeout(() => document.getElementById("quit-app").click(), 200);
    return true;
  })()`);
  const exit = await Promise.race([client.exited, delay(20_000).then(() => null)]);
  assert.deepEqual(exit, { code: 0, signal: null });
  const shutdown = standInRequests(profile).filter((r) => r.method === "POST" && r.path === "/v1/runtime/shutdown");
  assert.equal(shutdown.length, 1);
});
