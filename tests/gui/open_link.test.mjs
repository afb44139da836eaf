// Web sources open through the desktop's default handler: here a recorder laid into the
// fresh profile as the handler of https links, so the address it receives can be read back.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { chmodSync, existsSync, mkdirSync, readFileSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { setTimeout as delay } from "node:timers/promises";
import { freshProfile, startClient } from "./lib/client.mjs";

let client;
let opened;
before(async () => {
  const profile = freshProfile();
  opened = join(profile.root, "opened.txt");
  const recorder = join(profile.root, "recorder.sh");
  writeFileSync(recorder, `#!/bin/sh\nprintf '%s\\n' "$1" >> '${opened}'\n`);
  chmodSync(recorder, 0o755);
  const applications = join(profile.env.XDG_DATA_HOME, "applications");
  mkdirSync(applications, { recursive: true });
  writeFileSync(join(applications, "yuvo-recorder.desktop"), [
    "[Desktop Entry]", "Type=Application", "Name=Recorder", `Exec=${recorder} %u`,
    "MimeType=x-scheme-handler/https;", ""].join("\n"));
  writeFileSync(join(profile.env.XDG_CONFIG_HOME, "mimeapps.list"),
    "[Default Applications]\nx-scheme-handler/https=yuvo-recorder.desktop\n");
  client = await startClient({ profile });
});
after(async () => { await client?.stop(); });

async function openedLines(count) {
  for (let i = 0; i < 100; i++) {
    const lines = existsSync(opened) ? readFileSync(opened, "utf8").split("\n").filter(Boolean) : [];
    if (lines.length >= count) return lines;
    await delay(50);
  }
  throw new Error("the handler was not started");
}

test("addresses with a bare \"%\" reach the handler as written", async () => {
  const urls = ["https://example.com/100%", "https://example.com/?q=50%off",
                "https://example.com/a%20b"];
  for (const url of urls) {
    const answer = await client.eval("main",
      `DesktopBridge.core.invoke("desktop_open_web_source", { url: ${JSON.stringify(url)} })`);
    assert.equal(answer, null, url);
  }
  // The handlers run side by side: their order is not ours.
  assert.deepEqual((await openedLines(urls.length)).sort(), [...urls].sort());
});
