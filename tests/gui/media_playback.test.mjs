// The media cards play in the real web view: the seeded voice note's card loads its audio
// through the page's preview source and plays it to its end. Without the media plugins of
// scripts/deps.sh the card stays a bare play button over an empty bar and never ends.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { startSignedIn, waitFor } from "./lib/main-page.mjs";

let client;
before(async () => {
  ({ client } = await startSignedIn());
});
after(async () => { await client?.stop(); });

test("the seeded voice note plays to its end", async () => {
  const row = `[...document.querySelectorAll("#chats-list .chat-row")].find((r) => r.textContent.includes("Голосовой разговор"))`;
  await waitFor(client, `!!${row}`, { what: "the voice chat" });
  await client.eval("main", `(${row}.click(), true)`);
  const audio = `document.querySelector("#chat-messages audio.chat-media-preview")`;
  await waitFor(client, `${audio}?.readyState >= 1 && Number.isFinite(${audio}.duration)`,
    { what: "the voice note's metadata", timeoutMs: 30_000 });
  const width = await client.eval("main", `${audio}.getBoundingClientRect().width`);
  assert.ok(width >= 300, `the player has room for its time line (${width} px)`);
  const played = await client.eval("main", `new Promise((resolve, reject) => {
    const audio = ${audio};
    const timer = setTimeout(() => reject(new Error("no end after 20 s at " + audio.currentTime)), 20000);
    audio.addEventListener("ended", () => { clearTimeout(timer); resolve({ ended: audio.ended, at: audio.currentTime, duration: audio.duration }); }, { once: true });
    audio.addEventListener("error", () => { clearTimeout(timer); reject(new Error("media error " + (audio.error && audio.error.code))); }, { once: true });
    audio.play().catch((error) => { clearTimeout(timer); reject(error); });
  })`);
  assert.equal(played.ended, true);
  assert.ok(Math.abs(played.duration - 1) < 0.05, `a one-second note, not ${played.duration} s`);
  assert.ok(played.at >= played.duration - 0.05, `played to ${played.at} of ${played.duration} s`);
});
