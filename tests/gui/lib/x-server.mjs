// An X server of a given size for a test that needs a screen other than its runner's.
import { spawn } from "node:child_process";
import { existsSync } from "node:fs";
import { setTimeout as delay } from "node:timers/promises";

// Answers its display name and a stop function; the server is stopped by its own pid.
export async function xServer(size) {
  for (let attempt = 0; attempt < 5; attempt++) {
    const number = 200 + Math.floor(Math.random() * 30000);
    if (existsSync(`/tmp/.X11-unix/X${number}`)) continue;
    const child = spawn("Xvfb", [`:${number}`, "-screen", "0", `${size}x24`, "-nolisten", "tcp"],
      { stdio: "ignore" });
    const exited = new Promise((resolve) => child.once("exit", resolve));
    for (let i = 0; i < 100 && child.exitCode === null; i++) {
      if (existsSync(`/tmp/.X11-unix/X${number}`)) {
        await delay(100);
        return { display: `:${number}`, stop: async () => { child.kill("SIGTERM"); await exited; } };
      }
      await delay(50);
    }
    child.kill("SIGKILL");
    await exited;
  }
  throw new Error("no X server could be started");
}
