// The stop bar's width and place on screens of other sizes and scales: each case runs a
// client on an X server of its own size, starts control from the main window and reads the
// bar back through the test channel, in logical pixels.
import { test } from "node:test";
import assert from "node:assert/strict";
import { execFileSync, spawn } from "node:child_process";
import { randomBytes } from "node:crypto";
import { existsSync, mkdtempSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { setTimeout as delay } from "node:timers/promises";
import { startClient } from "./lib/client.mjs";

// An X server of the given size that lets in only holders of its cookie, as a desktop's does;
// answers its display name, its authority file and a stop function.
async function xServer(size) {
  const dir = mkdtempSync(join(tmpdir(), "yuvo-xauth-"));
  const authority = join(dir, "Xauthority");
  for (let attempt = 0; attempt < 5; attempt++) {
    const number = 200 + Math.floor(Math.random() * 30000);
    if (existsSync(`/tmp/.X11-unix/X${number}`)) continue;
    execFileSync("xauth", ["-q", "-f", authority, "add", `:${number}`, ".", randomBytes(16).toString("hex")]);
    const child = spawn("Xvfb", [`:${number}`, "-screen", "0", `${size}x24`, "-nolisten", "tcp", "-auth", authority],
      { stdio: "ignore" });
    const exited = new Promise((resolve) => child.once("exit", resolve));
    for (let i = 0; i < 100 && child.exitCode === null; i++) {
      if (existsSync(`/tmp/.X11-unix/X${number}`)) {
        await delay(100);
        return {
          display: `:${number}`,
          authority,
          stop: async () => {
            child.kill("SIGTERM");
            await exited;
            rmSync(dir, { recursive: true, force: true });
          },
        };
      }
      await delay(50);
    }
    child.kill("SIGKILL");
    await exited;
  }
  rmSync(dir, { recursive: true, force: true });
  throw new Error("no X server could be started");
}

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
