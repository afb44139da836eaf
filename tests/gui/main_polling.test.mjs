// While the main window is hidden its page reports itself hidden, which the shell's poller
// takes as "ask nothing" (its 15 s cadence is proven with fake timers in
// tests/pages/shell-poller.test.mjs); shown again, the page gets the event and catches up at
// once with one round.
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

const rounds = (from, to = Infinity) =>
  standInRequests(profile).filter((r) => r.time_ms >= from && r.time_ms <= to && r.method === "GET" &&
                                         r.path === "/v1/local-device").length;

// Arms a promise in the page that settles with the next visibility state; a later eval awaits it.
const armVisibilityEvent = () => client.eval("main", `(window.__nextVisibility = new Promise((resolve) =>
  document.addEventListener("visibilitychange", () => resolve(document.visibilityState), { once: true })), null)`);

test("the hidden page asks nothing and catches up once when shown", async () => {
  await armVisibilityEvent();
  assert.equal((await client.ctl("close", "main")).code, 0);
  assert.equal(await client.eval("main", "window.__nextVisibility"), "hidden");
  const hiddenFrom = Date.now();

  await armVisibilityEvent();
  const shownFrom = Date.now();
  assert.equal((await client.ctl("tray-menu", "open")).code, 0);
  assert.equal(await client.eval("main", "window.__nextVisibility"), "visible");
  assert.equal(rounds(hiddenFrom, shownFrom), 0);

  // The catch-up round ends with the local device; the stand-in logs it as it arrives.
  for (let i = 0; i < 100 && rounds(shownFrom) === 0; i++) await delay(50);
  assert.equal(rounds(hiddenFrom), 1);
});
