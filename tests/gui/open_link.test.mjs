// Web sources open through the desktop's default handler: here a recorder laid into the
// fresh profile as the handler of https links, so the address it receives can be read back.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { freshProfile, startClient } from "./lib/client.mjs";
import { recordLinks } from "./lib/link-recorder.mjs";

let client;
let openedLines;
before(async () => {
  const profile = freshProfile();
  openedLines = recordLinks(profile);
  client = await startClient({ profile });
});
after(async () => { await client?.stop(); });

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
