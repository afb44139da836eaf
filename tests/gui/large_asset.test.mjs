// Large page files are decompressed away from the main thread and still answered exactly
// once: byte-exact, side by side, and when the page that asked has gone meanwhile.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { createHash } from "node:crypto";
import { readFileSync } from "node:fs";
import { join } from "node:path";
import { setTimeout as delay } from "node:timers/promises";
import { buildDir, startClient } from "./lib/client.mjs";

const URL_ = "/test/large-asset.txt";
const expected = readFileSync(join(buildDir, "generated", "test-assets", "large-asset.txt"));
const digest = createHash("sha256").update(expected).digest("hex");

// Fetches the large file `count` times at once; answers each status, length and digest.
const fetchAll = (count) => `Promise.all(Array.from({ length: ${count} }, async () => {
  const r = await fetch(${JSON.stringify(URL_)});
  const bytes = await r.arrayBuffer();
  const sum = await crypto.subtle.digest("SHA-256", bytes);
  return { status: r.status, type: r.headers.get("content-type"), length: bytes.byteLength,
           digest: [...new Uint8Array(sum)].map((b) => b.toString(16).padStart(2, "0")).join("") };
}))`;

let client;
before(async () => { client = await startClient(); });
after(async () => { await client?.stop(); });

test("a large file comes back byte-exact, also several at once, small files beside it", async () => {
  const [answers, small] = await Promise.all([
    client.eval("main", fetchAll(6)),
    client.eval("main", `fetch("/index.html").then((r) => r.text()).then((t) => t.length)`),
  ]);
  assert.equal(answers.length, 6);
  for (const a of answers)
    assert.deepEqual(a, { status: 200, type: "text/plain", length: expected.length, digest });
  assert.ok(small > 0);
});

test("requests in flight when their page goes away leave the client serving", async () => {
  await client.eval("main", `(window.__old = true,
    ${fetchAll(8)}.catch(() => {}), setTimeout(() => location.reload(), 5), true)`);
  for (let i = 0; i < 100; i++) {
    const r = await client.ctl("eval", "main", 'window.__old === undefined && document.readyState === "complete"');
    if (r.code === 0 && r.stdout === "true") break;
    await delay(100);
  }
  assert.equal(client.child.exitCode, null);
  const [again] = await client.eval("main", fetchAll(1));
  assert.equal(again.digest, digest);
  assert.doesNotMatch(client.log(), /CRITICAL|assertion .* failed/);
});
