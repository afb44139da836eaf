// The workspace and the sign-in panel show a drawn copy of their backdrop picture: in the real
// engine the copy must look like the picture itself, in both themes, follow a theme change and
// be drawn again for a window of another shape.
import { test } from "node:test";
import assert from "node:assert/strict";
import { mkdtempSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { startClient } from "./lib/client.mjs";
import { completeOnboarding, profileWithDevAccount, startSignedIn, useLanguage, visible, waitFor } from "./lib/main-page.mjs";
import { difference, readPng } from "./lib/png.mjs";
import { resizeWindows } from "./lib/xdotool.mjs";

const usesCopy = (selector) => `getComputedStyle(document.querySelector(${JSON.stringify(selector)})).backgroundImage.startsWith("-webkit-canvas(")`;
const FRAMES = `new Promise((resolve) => requestAnimationFrame(() => requestAnimationFrame(() => setTimeout(() => resolve(true), 100))))`;

// The copy on the surface `selector`, then the same frame with the picture itself behind it
// (the copy comes back with the next theme change or resize).
async function compareCopy(client, dir, name, selector = ".workspace") {
  const USES_COPY = usesCopy(selector);
  const surface = `document.querySelector(${JSON.stringify(selector)})`;
  await waitFor(client, USES_COPY, { what: `the copy (${name})` });
  await client.eval("main", FRAMES);
  const area = await client.eval("main", `(() => {
    const r = ${surface}.getBoundingClientRect();
    return { x: Math.ceil(r.left), y: Math.ceil(r.top), width: Math.floor(r.width), height: Math.floor(r.height) };
  })()`);
  assert.ok(area.width > 300 && area.height > 300, JSON.stringify(area));
  const copy = join(dir, `${name}-copy.png`);
  assert.equal((await client.ctl("snapshot", "main", copy)).code, 0);
  await client.eval("main", `(${surface}.style.removeProperty("--studio-backdrop"), true)`);
  await waitFor(client, `!(${USES_COPY})`, { what: "the picture itself" });
  await client.eval("main", FRAMES);
  const picture = join(dir, `${name}-picture.png`);
  assert.equal((await client.ctl("snapshot", "main", picture)).code, 0);
  const shots = { copy: readPng(copy), picture: readPng(picture), area };
  const d = difference(shots.copy, shots.picture, area);
  assert.ok(d.mean < 0.3 && d.off < 0.001, `${name}: copy and picture differ by ${JSON.stringify(d)}`);
  return shots;
}

test("the copy of the backdrop looks like the picture, in both themes and after a resize", async () => {
  const dir = mkdtempSync(join(tmpdir(), "yuvo-backdrop-"));
  const { client } = await startSignedIn();
  const compare = (name) => compareCopy(client, dir, name);
  try {
    // An empty conversation lays no veil over the picture, so all of it is compared.
    await client.eval("main", `(document.getElementById("new-chat").click(), true)`);
    await waitFor(client, `document.querySelector("#view-chat .conversation-panel").classList.contains("is-empty")`,
      { what: "the empty conversation" });
    const dark = await compare("dark");
    await client.eval("main", `(window.YuvoAppearance.set("light"), true)`);
    const light = await compare("light");
    // Not two blank frames: the themes' pictures are far apart.
    const apart = difference(dark.copy, light.copy, dark.area);
    assert.ok(apart.mean > 40, `dark and light copies differ by only ${JSON.stringify(apart)}`);

    // Wide and low: the picture's width now decides its scale, so the copy must grow.
    await resizeWindows(client, 1800, 560);
    const wide = await compare("wide");
    assert.ok(wide.area.width / wide.area.height > 1.6, JSON.stringify(wide.area));
  } finally {
    await client.stop();
    rmSync(dir, { recursive: true, force: true });
  }
});

test("the sign-in panel shows the copy too, and it looks like the picture", async () => {
  const dir = mkdtempSync(join(tmpdir(), "yuvo-backdrop-"));
  const client = await startClient({ profile: profileWithDevAccount() });
  try {
    await useLanguage(client, "ru");
    await completeOnboarding(client);
    await waitFor(client, visible("login-panel"), { what: "the sign-in panel" });
    await compareCopy(client, dir, "sign-in", "#login-panel");
  } finally {
    await client.stop();
    rmSync(dir, { recursive: true, force: true });
  }
});
