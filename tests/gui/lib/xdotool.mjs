// The tests that press real keys and resize real windows do it with xdotool, and read window
// hints with xprop, which `scripts/deps.sh --test` installs. Where one is missing they fail and
// say why: a skipped test would pass over what it is there to check.
import { execFileSync, spawnSync } from "node:child_process";
import { waitFor } from "./main-page.mjs";

// Only a missing program: one that runs but finds no display fails at its first real use.
function requireProgram(name, args) {
  if (spawnSync(name, args).error?.code === "ENOENT")
    throw new Error(`${name} is missing: run scripts/deps.sh --test to install it`);
}

export function requireXdotool() {
  requireProgram("xdotool", ["version"]);
}

// xprop (x11-utils) reads a window's hints as the window manager sees them.
export function requireXprop() {
  requireProgram("xprop", ["-version"]);
}

// Resizes every window of the client's process and waits until the page in `label` has the new
// size. A busy window sometimes lays itself out again at its old size right after the resize;
// the resize is then sent once more, every 5 s, until the page shows the size or 30 s pass.
export async function resizeWindows(client, width, height, { label = "main" } = {}) {
  requireXdotool();
  const expression = `innerWidth === ${width} && innerHeight === ${height}`;
  for (let attempt = 1; ; attempt++) {
    for (const id of execFileSync("xdotool", ["search", "--pid", String(client.pid)]).toString().trim().split("\n")) {
      spawnSync("xdotool", ["windowsize", "--sync", id, String(width), String(height)]);
    }
    try {
      return await waitFor(client, expression, { label, timeoutMs: 5000, what: `the window at ${width}×${height}` });
    } catch (error) {
      if (attempt === 6) throw error;
    }
  }
}
