// While the main page is visible the shell asks for the runtime and the local device every
// 15 seconds; while the window is hidden it asks nothing, and it catches up when shown again.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { setTimeout as delay } from "node:timers/promises";
import { standInRequests, startSignedIn, visible, waitFor } from "./lib/main-page.mjs";

let client;
let profile;
before(async () => {
  ({ client, profile } = await startSignedIn());
});
after(async () => { await client?.stop(); });

const since = (from, method, path) =>
  standInRequests(profile).filter((r) => r.time_ms >= from && r.method === method && r.path === path);

test("every 15 s while visible, nothing while hidden, once more when shown", async () => {
  const visibleFrom = Date.now();
  await delay(31_500);
  const devices = since(visibleFrom, "GET", "/v1/local-device");
  assert.ok(devices.length >= 2 && devices.length <= 3, `local-device requests: ${devices.length}`);
  assert.ok(since(visibleFrom, "GET", "/v1/runtime/ping").length >= devices.length);
  const gaps = devices.slice(1).map((r, i) => r.time_ms - devices[i].time_ms);
  for (const gap of gaps) assert.ok(gap > 13_000 && gap < 17_000, `gap ${gap} ms`);

  assert.equal((await client.ctl("close", "main")).code, 0);
  await waitFor(client, `document.visibilityState === "hidden"`, { what: "the hidden page" });
  // A round that was already on its way may still land.
  await delay(1_000);
  const hiddenFrom = Date.now();
  await delay(31_500);
  assert.equal(since(hiddenFrom, "GET", "/v1/local-device").length, 0);
  assert.equal(since(hiddenFrom, "GET", "/v1/runtime/ping").length, 0);

  const shownFrom = Date.now();
  assert.equal((await client.ctl("tray-menu", "open")).code, 0);
  await waitFor(client, `document.visibilityState === "visible"`, { what: "the visible page" });
  const deadline = Date.now() + 5_000;
  while (since(shownFrom, "GET", "/v1/local-device").length === 0 && Date.now() < deadline) await delay(100);
  assert.equal(since(shownFrom, "GET", "/v1/local-device").length, 1);
});
