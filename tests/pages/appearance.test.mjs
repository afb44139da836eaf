import assert from "node:assert/strict";
import { readFileSync } from "node:fs";
import { test } from "node:test";
import { FakeStorage, fakeMediaQuery, loadAppearancePage } from "./page-harness.mjs";

const KEY = "yuvoai.appearance.v1";

test("the stored preference decides the theme before the first paint", () => {
  const cases = [
    // [what, storage, system dark?, preference, theme]
    ["nothing stored", new FakeStorage(), true, "dark", "dark"],
    ["light", new FakeStorage({ [KEY]: "light" }), true, "light", "light"],
    ["dark", new FakeStorage({ [KEY]: "dark" }), false, "dark", "dark"],
    ["system, dark scheme", new FakeStorage({ [KEY]: "system" }), true, "system", "dark"],
    ["system, light scheme", new FakeStorage({ [KEY]: "system" }), false, "system", "light"],
    ["unknown value", new FakeStorage({ [KEY]: "blue" }), false, "dark", "dark"],
    ["value in capitals", new FakeStorage({ [KEY]: "Light" }), false, "dark", "dark"],
    ["unreadable storage", new FakeStorage({ [KEY]: "light" }, { failRead: true }), false, "dark", "dark"],
  ];
  for (const [what, storage, systemDark, preference, theme] of cases) {
    const page = loadAppearancePage({ storage, media: fakeMediaQuery(systemDark) });
    assert.equal(page.appearance.get(), preference, what);
    assert.equal(page.root.getAttribute("data-theme"), theme, what);
    assert.equal(page.root.style.colorScheme, theme, what);
    assert.deepEqual(page.events, [preference], what);
  }
});

test("set stores and applies a choice, and ignores anything else", () => {
  const page = loadAppearancePage({ media: fakeMediaQuery(false) });
  page.events.length = 0;
  for (const ignored of ["blue", "", null, "SYSTEM"]) page.appearance.set(ignored);
  assert.deepEqual(page.events, []);
  assert.equal(page.storage.entries.size, 0);
  assert.equal(page.root.getAttribute("data-theme"), "dark");

  page.appearance.set("system");
  assert.equal(page.root.getAttribute("data-theme"), "light");
  assert.equal(page.storage.entries.get(KEY), "system");
  page.appearance.set("light");
  assert.deepEqual(page.events, ["system", "light"]);
  assert.equal(page.appearance.get(), "light");

  const unwritable = loadAppearancePage({ storage: new FakeStorage({}, { failWrite: true }) });
  unwritable.appearance.set("light");
  assert.equal(unwritable.root.getAttribute("data-theme"), "light");
});

test("a change of the system scheme matters only to the system preference", () => {
  const system = loadAppearancePage({ storage: new FakeStorage({ [KEY]: "system" }), media: fakeMediaQuery(true) });
  system.media.flip(false);
  assert.equal(system.root.getAttribute("data-theme"), "light");
  assert.deepEqual(system.events, ["system", "system"]);

  const fixed = loadAppearancePage({ storage: new FakeStorage({ [KEY]: "dark" }), media: fakeMediaQuery(true) });
  fixed.media.flip(false);
  assert.equal(fixed.root.getAttribute("data-theme"), "dark");
  assert.deepEqual(fixed.events, ["dark"]);
});

const ui = (name) => readFileSync(new URL(`../../desktop-ui/${name}`, import.meta.url), "utf8");

test("both theme variants declare the same studio palette", () => {
  const css = ui("studio-theme.css");
  const block = (selector) => {
    const start = css.indexOf(`${selector} {`);
    assert.ok(start >= 0, selector);
    return css.slice(start, css.indexOf("}", start));
  };
  const tokens = (text) => [...text.matchAll(/(--studio-[a-z-]+)\s*:/g)].map((m) => m[1]).sort();
  const dark = tokens(block(":root"));
  assert.ok(dark.length >= 20, "the dark block was found");
  assert.deepEqual(tokens(block(':root[data-theme="light"]')), dark);
});

test("the two backgrounds share one composition and differ only in colour", () => {
  const shape = (svg) => svg
    .replace(/#[0-9a-f]{3,8}\b/gi, "#")
    .replace(/stop-opacity="[^"]*"/g, 'stop-opacity=""')
    .replace(/(dark|light) variant/, "variant");
  const dark = ui("studio-background-dark.svg");
  const light = ui("studio-background-light.svg");
  assert.notEqual(dark, light);
  assert.equal(shape(light), shape(dark));
  assert.match(dark, /viewBox="0 0 1600 1000"/);
});
