// An X server of a given size for a test that needs a screen other than its runner's. It lets in
// only holders of its cookie, as a desktop's does, so a client that loses the authority file on
// the way to the local service cannot pass unseen.
import { execFileSync, spawn } from "node:child_process";
import { randomBytes } from "node:crypto";
import { existsSync, mkdtempSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { setTimeout as delay } from "node:timers/promises";

// Answers its display name, its authority file and a stop function; the server is stopped by
// its own pid.
export async function xServer(size) {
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
