import { test } from "node:test";
import assert from "node:assert/strict";
import { icons, iconPaths } from "../../desktop-ui/icons.js";

test("the icon table holds the 25 names the pages draw", () => {
  const names = [
    "chat", "play", "shield", "mic", "audio", "video", "monitor", "panel", "edit", "search",
    "plus", "close", "folder", "settings", "chevrons", "more", "refresh", "trash", "arrow-left",
    "arrow-up", "stop", "terminal", "plug", "user", "info",
  ];
  assert.deepEqual(Object.keys(icons).sort(), [...names].sort());
  for (const name of names) {
    assert.ok(iconPaths(name).length > 0, name);
    for (const d of iconPaths(name)) assert.match(d, /^M[\d.\s,-]/, name);
  }
});

test("an unknown name draws the folder", () => {
  for (const name of ["", "missing", "toString", "__proto__", undefined]) {
    assert.equal(iconPaths(name), icons.folder, String(name));
  }
});
