// The main window's first size on screens of other sizes: each case runs a client on an X
// server of its own (no window manager, so nothing moves or shrinks the window for it) and
// reads the window back through the test channel and from the X server.
import { test } from "node:test";
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { startClient } from "./lib/client.mjs";
import { xServer } from "./lib/x-server.mjs";
import { requireXdotool } from "./lib/xdotool.mjs";

const cases = [
  { screen: "1280x1024", size: [1152, 960] },
  { screen: "1920x1200", size: [1440, 960] },
  { screen: "1024x768", size: [921, 691] },
];

for (const c of cases) {
  test(`on a ${c.screen} screen the main window opens at ${c.size.join("×")}, within the screen`, async () => {
    requireXdotool();
    const [screenWidth, screenHeight] = c.screen.split("x").map(Number);
    const x = await xServer(c.screen);
    let client;
    try {
      client = await startClient({ env: { DISPLAY: x.display, XAUTHORITY: x.authority } });
      const main = (await client.json("windows")).find((w) => w.label === "main");
      assert.deepEqual([main.width, main.height], c.size);
      // Where the X server has it: every pixel of it on the screen.
      const id = execFileSync("xdotool", ["search", "--onlyvisible", "--pid", String(client.pid)],
        { env: { ...process.env, DISPLAY: x.display, XAUTHORITY: x.authority } }).toString().trim().split("\n")[0];
      const geometry = execFileSync("xdotool", ["getwindowgeometry", "--shell", id],
        { env: { ...process.env, DISPLAY: x.display, XAUTHORITY: x.authority } }).toString();
      const value = (key) => Number(geometry.match(new RegExp(`^${key}=(-?\\d+)$`, "m"))[1]);
      assert.ok(value("X") >= 0 && value("Y") >= 0, geometry);
      assert.ok(value("X") + value("WIDTH") <= screenWidth && value("Y") + value("HEIGHT") <= screenHeight, geometry);
    } finally {
      await client?.stop();
      await x.stop();
    }
  });
}
