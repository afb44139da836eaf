// Without a display the client ends at once with 101 and says why.
import { test } from "node:test";
import assert from "node:assert/strict";
import { spawnSync } from "node:child_process";
import { rmSync } from "node:fs";
import { clientBin, freshProfile } from "./lib/client.mjs";

test("no display: exit code 101 and 'desktop runtime' on standard error", () => {
  const profile = freshProfile();
  try {
    const env = { ...process.env, ...profile.env };
    delete env.DISPLAY;
    delete env.WAYLAND_DISPLAY;
    delete env.YUVO_TEST_CONTROL;
    const r = spawnSync(clientBin, [], { env, encoding: "utf8", timeout: 60_000 });
    assert.equal(r.status, 101, r.stderr);
    assert.match(r.stderr, /desktop runtime/);
  } finally {
    rmSync(profile.root, { recursive: true, force: true });
  }
});
