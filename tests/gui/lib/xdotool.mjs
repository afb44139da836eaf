// The tests that press real keys and resize real windows do it with xdotool, which
// `scripts/deps.sh --test` installs. Where it is missing they fail and say why: a skipped test
// would pass over what it is there to check.
import { spawnSync } from "node:child_process";

export function requireXdotool() {
  // Only a missing program: one that runs but finds no display fails at its first real use.
  if (spawnSync("xdotool", ["version"]).error?.code === "ENOENT")
    throw new Error("xdotool is missing: run scripts/deps.sh --test to install it");
}
