// Events the native side sends to a window before its page has its bridge are kept and
// reach the page; one sent to a loaded page nobody listens to is not kept for later.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { setTimeout as delay } from "node:timers/promises";
import { startClient } from "./lib/client.mjs";

let client;
before(async () => { client = await startClient(); });
after(async () => { await client?.stop(); });

async function loaded(label) {
  for (let i = 0; i < 150; i++) {
    const r = await client.ctl("eval", label, 'location.protocol === "yuvoai:" && document.readyState');
    if (r.code === 0 && r.stdout === '"complete"') return;
    await delay(100);
  }
  throw new Error(`${label} did not load`);
}

test("an event sent in the same turn as the window is made arrives in its page", async () => {
  await client.json("open-window", "probe", "yuvoai://localhost/index.html", "probe-opened",
                    JSON.stringify({ n: 1, text: "early" }));
  await loaded("probe");
  const got = await client.eval("probe", `new Promise((resolve) => {
    DesktopBridge.event.listen("probe-opened", (e) => resolve(e.payload));
  })`);
  assert.deepEqual(got, { n: 1, text: "early" });
});

test("an event for a loaded page without a listener is not kept for a later one", async () => {
  await loaded("probe");
  // "marker" goes out after "unheard"; once it arrived, so had "unheard".
  const seen = await client.eval("probe", `(async () => {
    const { listen, emitTo } = DesktopBridge.event;
    const marker = new Promise((resolve) => listen("marker", resolve));
    await emitTo("probe", "unheard", 1);
    await emitTo("probe", "marker", 2);
    await marker;
    const heard = [];
    await listen("unheard", (e) => heard.push(e.payload));
    await new Promise((resolve) => setTimeout(resolve, 0));
    return heard;
  })()`);
  assert.deepEqual(seen, []);
});
