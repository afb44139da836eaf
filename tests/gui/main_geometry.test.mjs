// The frame's breakpoints measured in the real web view at real window sizes.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { setTimeout as delay } from "node:timers/promises";
import { startSignedIn, waitFor } from "./lib/main-page.mjs";
import { requireXdotool, resizeWindows } from "./lib/xdotool.mjs";

let client;
before(async () => {
  ({ client } = await startSignedIn());
});
after(async () => { await client?.stop(); });

async function resize(width, height) {
  await resizeWindows(client, width, height);
  await delay(100);
}

const measure = () => client.eval("main", `({
  sidebar: document.querySelector(".sidebar").getBoundingClientRect().width,
  header: document.querySelector(".workspace-header").getBoundingClientRect().height })`);

test("sidebar and header follow the window's width and height", async () => {
  requireXdotool();
  const cases = [
    [1081, 800, { sidebar: 280, header: 88 }],
    [1080, 800, { sidebar: 240, header: 88 }],
    [851, 721, { sidebar: 240, header: 88 }],
    [850, 720, { sidebar: 208, header: 70 }],
    [1200, 700, { sidebar: 280, header: 70 }],
  ];
  for (const [width, height, expected] of cases) {
    await resize(width, height);
    assert.deepEqual(await measure(), expected, `${width}×${height}`);
  }
});

test("a collapsed sidebar gives the workspace the whole width", async () => {
  requireXdotool();
  await resize(1081, 800);
  await client.eval("main", `(document.getElementById("collapse-sidebar").click(), true)`);
  assert.deepEqual(await client.eval("main", `({
    workspace: document.querySelector(".workspace").getBoundingClientRect().width,
    expand: getComputedStyle(document.getElementById("expand-sidebar")).display !== "none" })`),
  { workspace: 1081, expand: true });
  await client.eval("main", `(document.getElementById("expand-sidebar").click(), true)`);
  assert.equal((await measure()).sidebar, 280);
});
