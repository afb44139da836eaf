// The stop bar's width and place on screens of other sizes and scales: each case runs a
// client on an X server of its own size, starts control from the main window and reads the
// bar back through the test channel, in logical pixels.
import { test } from "node:test";
import assert from "node:assert/strict";
import { startClient } from "./lib/client.mjs";
import { xServer } from "./lib/x-server.mjs";

const cases = [
  { size: "1280x800", scale: "2", bar: [580, 72, 30, 16] },
  { size: "500x400", scale: "1", bar: [468, 72, 16, 16] },
  { size: "300x300", scale: "1", bar: [280, 72, 10, 16] },
];

for (const c of cases) {
  test(`a ${c.size} screen at scale ${c.scale} gets a bar of ${c.bar[0]} at (${c.bar[2]}, ${c.bar[3]})`, async () => {
    const x = await xServer(c.size);
    let client;
    try {
      client = await startClient({ env: { DISPLAY: x.display, XAUTHORITY: x.authority, GDK_SCALE: c.scale } });
      const started = await client.eval("main", `DesktopBridge.core.invoke("desktop_computer",
        { action: "start", chatId: "chat-trip", mode: "control", sourceType: "monitor" })`);
      assert.equal(started.active, true);
      const bar = (await client.json("windows")).find((w) => w.label === "screen-stop");
      assert.deepEqual([bar.width, bar.height, bar.x, bar.y], c.bar);
      await client.eval("main", `DesktopBridge.core.invoke("desktop_computer", { action: "emergency_stop" })`);
    } finally {
      await client?.stop();
      await x.stop();
    }
  });
}
