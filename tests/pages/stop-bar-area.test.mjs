// The band of a page that the screen-stop bar covers, for windows at the places and sizes a
// user gives them.
import { test } from "node:test";
import assert from "node:assert/strict";
import { stopBarInset, stopBarRect } from "../../desktop-ui/stop-bar-area.js";

test("the bar's place follows the native side's on narrow and wide screens", () => {
  // [screen width, left, width]
  for (const [screen, left, width] of [[1920, 670, 580], [800, 110, 580], [500, 16, 468], [300, 10, 280]]) {
    assert.deepEqual(stopBarRect(screen), { left, top: 16, width, height: 72 }, String(screen));
  }
});

test("a page under the bar keeps a band as deep as the bar reaches into it", () => {
  const view = (screenX, screenY, width, height, extra = {}) => ({
    screenX, screenY, outerWidth: width, outerHeight: height, innerWidth: width, innerHeight: height, screenWidth: 1920, ...extra,
  });
  // [what, view, band]
  const cases = [
    ["filling an 800 × 600 screen", view(0, 0, 800, 600, { screenWidth: 800 }), 88],
    ["filling a 1440 × 960 screen", view(0, 0, 1440, 960, { screenWidth: 1440 }), 88],
    ["at the top of a wide screen, under the bar's middle", view(560, 0, 800, 600), 88],
    ["starting halfway down the bar", view(600, 50, 800, 600), 38],
    ["with a 30-pixel title bar drawn above the page", view(600, 20, 800, 630, { innerHeight: 600 }), 38],
    ["just below the bar", view(600, 88, 800, 600), 0],
    ["beside the bar, to its left", view(0, 0, 670, 600), 0],
    ["beside the bar, to its right", view(1250, 0, 600, 600), 0],
    ["reaching one pixel under it", view(0, 0, 671, 600), 88],
    ["shorter than the bar reaches", view(600, 0, 800, 40), 40],
    ["of a page that reads no place", view(Number.NaN, 0, 800, 600), 0],
  ];
  for (const [what, given, band] of cases) assert.equal(stopBarInset(given), band, what);
});
