// Events the native side sends to a window before its page has its bridge are kept and
// reach the page; one sent to a loaded page nobody listens to is not kept for later.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { setTimeout as delay } from "node:timers/promises";
import { startClient } from "./lib/client.mjs";

let client;
before(async () => { client = await startClient(); });
after(async () => { await client?.stop(); });

// Subscribes in the new window's page as early as the control channel reaches it; answers
// the document's state at that moment, or null before the own page is there.
const subscribeEarly = (label, event) => client.ctl("eval", label, `location.protocol !== "yuvoai:" ? null
  : (window.__early = new Promise((resolve) => DesktopBridge.event.listen(${JSON.stringify(event)},
      (e) => resolve(e.payload))), document.readyState)`);

test("an event sent in the same turn as the window is made arrives in its page", async () => {
  // Only a subscription made while the page still loads can show it: the control channel
  // races the load, so a window whose page finished first is tried again.
  for (let attempt = 1; attempt <= 5; attempt++) {
    const label = `probe${attempt}`;
    await client.json("open-window", label, "yuvoai://localhost/index.html", "probe-opened",
                      JSON.stringify({ n: attempt, text: "early" }));
    let state = null;
    for (let i = 0; i < 3000 && (state === null); i++) {
      const r = await subscribeEarly(label, "probe-opened");
      if (r.code === 0 && r.stdout !== "null") state = JSON.parse(r.stdout);
    }
    if (state === "complete") continue;
    assert.deepEqual(await client.eval(label, "window.__early"), { n: attempt, text: "early" });
    return;
  }
  assert.fail("no window's page could be reached before it had loaded");
});

test("an event for a loaded page without a listener is not kept for a later one", async () => {
  // "marker" goes out after "unheard": once it arrived, so had "unheard".
  const heard = await client.eval("main", `(async () => {
    const { listen, emitTo } = DesktopBridge.event;
    const marker = new Promise((resolve) => listen("marker", resolve));
    await emitTo("main", "unheard", 1);
    await emitTo("main", "marker", 2);
    await marker;
    const heard = [];
    await listen("unheard", (e) => heard.push(e.payload));
    await new Promise((resolve) => setTimeout(resolve, 0));
    return heard;
  })()`);
  assert.deepEqual(heard, []);
});
