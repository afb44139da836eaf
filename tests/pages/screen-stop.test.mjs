// The screen-stop bar's page as the web view runs it: its markup, the localisation script as a
// child page, then its module. The bar is a click-through window, so its sheet must not catch
// the pointer anywhere.
import { test } from "node:test";
import assert from "node:assert/strict";
import { readFileSync } from "node:fs";
import { JSDOM } from "jsdom";
import { pageLocaleSource } from "../../catalog/page-locale.mjs";
import { fakeBridge } from "./page-harness.mjs";

const uiDir = new URL("../../desktop-ui/", import.meta.url);
const read = (name) => readFileSync(new URL(name, uiDir), "utf8");

async function openBar(uiLocale, extra = "") {
  const dom = new JSDOM(read("screen-stop.html"), {
    url: `https://page.test/screen-stop.html?ui_locale=${uiLocale}${extra}`,
    runScripts: "outside-only",
  });
  const { window } = dom;
  const bridge = fakeBridge();
  window.DesktopBridge = bridge;
  window.eval(await pageLocaleSource("screen-stop.html"));
  const saved = globalThis.YuvoLocale;
  globalThis.YuvoLocale = window.YuvoLocale;
  const { installScreenStop } = await import("../../desktop-ui/screen-stop.js");
  installScreenStop(window.document, window.location.search, (name, handler) => bridge.event.listen(name, handler));
  const texts = () => ["state", "shortcut-label"].map((id) => window.document.getElementById(id).textContent);
  return {
    window,
    bridge,
    texts,
    close() {
      globalThis.YuvoLocale = saved;
      window.close();
    },
  };
}

test("the bar speaks the language it was opened in and follows a change without a command", async () => {
  const bar = await openBar("en");
  try {
    assert.deepEqual(bar.texts(), ["Yuvo is using your computer", "— stop"]);
    assert.equal(bar.window.document.title, "Screen control");
    assert.equal(bar.window.document.documentElement.lang, "en");
    bar.bridge.emit("desktop-language-changed", { language: "ru" });
    assert.deepEqual(bar.texts(), ["Dov управляет компьютером", "— остановить"]);
    bar.bridge.emit("desktop-language-changed", { language: "en" });
    assert.deepEqual(bar.texts(), ["Yuvo is using your computer", "— stop"]);
    // It only tells: the stop shortcut and the window's end are the native side's.
    assert.deepEqual(bar.bridge.calls, []);
    const indicator = bar.window.document.querySelector(".control-indicator");
    assert.equal(indicator.getAttribute("role"), "status");
    assert.deepEqual([...indicator.children].map((node) => node.className || node.id),
      ["indicator-dot", "state", "separator", "stop-hint"]);
    assert.equal(indicator.querySelector(".stop-hint kbd").textContent, "Ctrl + Alt + Esc");
  } finally {
    bar.close();
  }
});

test("a stop that failed is said on the bar, in the bar's language", async () => {
  const bar = await openBar("en");
  try {
    await new Promise((resolve) => setTimeout(resolve, 0));
    bar.bridge.emit("screen-stop-failed", null);
    assert.deepEqual(bar.texts(), ["Could not stop", "— stop"]);
    bar.bridge.emit("desktop-language-changed", { language: "ru" });
    assert.deepEqual(bar.texts(), ["Остановить не удалось", "— остановить"]);
    assert.deepEqual(bar.bridge.calls, []);
  } finally {
    bar.close();
  }
});

test("a Russian bar stays Russian and never stores the language", async () => {
  const bar = await openBar("ru");
  try {
    assert.deepEqual(bar.texts(), ["Dov управляет компьютером", "— остановить"]);
    assert.equal(bar.window.localStorage.length, 0);
  } finally {
    bar.close();
  }
});

test("the bar's sheet lets every pointer through and keeps the page see-through", () => {
  const sheet = read("screen-stop.css").replace(/\/\*[\s\S]*?\*\//g, "");
  const rule = (selector) => {
    const match = sheet.match(new RegExp(`(?:^|\\})\\s*${selector}\\s*\\{([^}]*)\\}`));
    assert.ok(match, `a rule for ${selector}`);
    return match[1];
  };
  assert.match(rule("\\*,\\s*\\*::before,\\s*\\*::after"), /pointer-events:\s*none/);
  assert.match(rule("\\*,\\s*\\*::before,\\s*\\*::after"), /user-select:\s*none/);
  const page = rule("html,\\s*body");
  assert.match(page, /background:\s*transparent/);
  assert.match(page, /overflow:\s*hidden/);
  assert.match(rule("\\.control-indicator"), /white-space:\s*nowrap/);
  assert.match(rule("\\.control-indicator"), /min-height:\s*46px/);
  // Narrow bars: tighter under 520 px, the separator gone and the hint on its own line under 420.
  assert.match(sheet, /@media \(max-width: 519\.98px\)/);
  const narrow = sheet.slice(sheet.indexOf("@media (max-width: 419.98px)"));
  assert.match(narrow, /\.separator\s*\{\s*display:\s*none/);
  assert.match(narrow, /\.stop-hint\s*\{[^}]*flex-basis:\s*100%/);
});

test("an opaque window, which the address names, gets the bar edge to edge", async () => {
  // [what the address adds, the surface the page marks]
  for (const [extra, surface] of [["", undefined], ["&surface=opaque", "opaque"], ["&surface=other", undefined]]) {
    const bar = await openBar("ru", extra);
    try {
      assert.equal(bar.window.document.documentElement.dataset.surface, surface, extra);
    } finally {
      bar.close();
    }
  }
});
