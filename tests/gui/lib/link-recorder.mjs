// A recorder laid into a fresh profile as the desktop's handler of https links, so the
// address that the client hands to the default browser can be read back.
import { chmodSync, existsSync, mkdirSync, readFileSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { setTimeout as delay } from "node:timers/promises";

// Installs the recorder; answers a function that waits for `count` recorded addresses.
export function recordLinks(profile) {
  const opened = join(profile.root, "opened.txt");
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
  return async function openedLines(count) {
    for (let i = 0; i < 100; i++) {
      const lines = existsSync(opened) ? readFileSync(opened, "utf8").split("\n").filter(Boolean) : [];
      if (lines.length >= count) return lines;
      await delay(50);
    }
    throw new Error("the handler was not started");
  };
}
