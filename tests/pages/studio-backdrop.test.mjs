import { test } from "node:test";
import assert from "node:assert/strict";
import {
  BACKDROP_CANVAS,
  BACKDROP_IMAGE,
  SETTLE_MS,
  backdropSize,
  installStudioBackdrop,
  pictureAddress,
} from "../../desktop-ui/studio-backdrop.js";
import { fakeTimers, settle } from "./chat-fakes.mjs";

test("the copy covers the box as the style sheet's cover does, in device pixels", () => {
  const cases = [
    [[1160, 960, 1], { width: 1536, height: 960 }],   // taller than the picture: height rules
    [[1600, 600, 1], { width: 1600, height: 1000 }],  // wider: width rules
    [[800, 500, 2], { width: 1600, height: 1000 }],   // same shape on a double-density screen
    [[1001, 500, 1.25], { width: 1252, height: 783 }], // rounded up, never a pixel short
    [[0, 960, 1], null],
    [[1160, 0, 1], null],
    [[1160, 960, 0], null],
    [[Number.NaN, 960, 1], null],
  ];
  for (const [[width, height, ratio], expected] of cases) {
    assert.deepEqual(backdropSize(width, height, ratio), expected, `${width}×${height}@${ratio}`);
  }
});

test("the picture's address is read from any spelling of url(), and nothing else", () => {
  assert.equal(pictureAddress('url("studio-background-dark.svg")'), "studio-background-dark.svg");
  assert.equal(pictureAddress(" url('yuvoai://localhost/a.svg') "), "yuvoai://localhost/a.svg");
  assert.equal(pictureAddress("url(b.svg)"), "b.svg");
  assert.equal(pictureAddress("none"), "");
  assert.equal(pictureAddress("linear-gradient(red, blue)"), "");
  assert.equal(pictureAddress(undefined), "");
});

// A page with a workspace and a sign-in panel whose sizes, theme picture and pixel density the
// test sets; the panel starts hidden.
function fakePage({ cssCanvas = true } = {}) {
  const listeners = new Map();
  const page = {
    box: { width: 1160, height: 960 },
    panelBox: { width: 0, height: 0 },
    theme: "dark",
    ratio: 1,
    canvas: null,
    draws: [],
    loads: [],
    dropped: [],
    observer: null,
  };
  const surface = (box) => {
    const props = new Map();
    return {
      props,
      style: {
        setProperty: (name, value) => props.set(name, value),
        removeProperty: (name) => props.delete(name),
      },
      getBoundingClientRect: () => ({ ...box() }),
    };
  };
  const workspace = surface(() => page.box);
  const panel = surface(() => page.panelBox);
  page.shown = () => workspace.props.get("--studio-backdrop") ?? null;
  page.shownOnPanel = () => panel.props.get("--studio-backdrop") ?? null;
  page.documentRef = {
    documentElement: {},
    querySelectorAll: (selector) => (selector === ".workspace, .entry-panel" ? [workspace, panel] : []),
    addEventListener: (name, fn) => listeners.set(name, fn),
    removeEventListener: (name, fn) => { if (listeners.get(name) === fn) listeners.delete(name); },
    ...(cssCanvas ? {
      getCSSCanvasContext(kind, name, width, height) {
        assert.equal(kind, "2d");
        assert.equal(name, BACKDROP_CANVAS);
        page.canvas = { width, height };
        return {
          clearRect: () => {},
          drawImage: (image, x, y, w, h) => page.draws.push({ image, x, y, w, h }),
        };
      },
    } : {}),
  };
  page.fire = (name) => listeners.get(name)?.();
  page.listening = (name) => listeners.has(name);
  page.windowRef = {
    get devicePixelRatio() { return page.ratio; },
    getComputedStyle: () => ({
      getPropertyValue: (name) => (name === "--studio-background" ? `url("studio-background-${page.theme}.svg")` : ""),
    }),
  };
  page.ResizeObserverRef = class {
    constructor(callback) { this.callback = callback; this.watching = []; page.observer = this; }
    observe(node) { this.watching.push(node); }
    disconnect() { this.watching = []; }
  };
  page.resize = (width, height) => {
    page.box = { width, height };
    if (page.observer.watching.length) page.observer.callback([]);
  };
  page.resizePanel = (width, height) => {
    page.panelBox = { width, height };
    if (page.observer.watching.length) page.observer.callback([]);
  };
  // Each load waits until the test settles it.
  page.loadPicture = (address) => new Promise((resolve, reject) => {
    page.loads.push({ address, resolve: () => resolve({ address }), reject: () => reject(new Error("gone")) });
  });
  page.timers = fakeTimers();
  // Installed, shown and drawn with the dark picture: where most cases start.
  page.drawn = async () => {
    const backdrop = page.install();
    page.resize(1160, 960);
    page.loads[0].resolve();
    await settle();
    return backdrop;
  };
  page.install = () => installStudioBackdrop({
    documentRef: page.documentRef,
    windowRef: page.windowRef,
    timers: page.timers,
    ResizeObserverRef: page.ResizeObserverRef,
    loadPicture: page.loadPicture,
    dropPicture: (image) => page.dropped.push(image.address),
  });
  return page;
}

test("the picture stays until its copy is drawn at the size the workspace shows", async () => {
  const page = fakePage();
  page.install();
  page.resize(1160, 960);
  assert.deepEqual(page.loads.map((l) => l.address), ["studio-background-dark.svg"]);
  assert.equal(page.shown(), null);
  page.loads[0].resolve();
  await settle();
  assert.deepEqual(page.canvas, { width: 1536, height: 960 });
  assert.deepEqual(page.draws, [{ image: { address: "studio-background-dark.svg" }, x: 0, y: 0, w: 1536, h: 960 }]);
  assert.equal(page.shown(), BACKDROP_IMAGE);
  assert.equal(BACKDROP_IMAGE, "-webkit-canvas(studio-backdrop)");
  // Drawn, the picture is let go; nothing asks for it again while the copy fits.
  assert.deepEqual(page.dropped, ["studio-background-dark.svg"]);
  page.fire("appearance-change");
  page.resize(1160, 960);
  await page.timers.advance(SETTLE_MS);
  page.resize(0, 0);
  await page.timers.advance(SETTLE_MS);
  assert.equal(page.loads.length, 1);
  assert.equal(page.draws.length, 1);
});

test("a theme change draws the other picture: the picture itself shows while it loads, then at once", async () => {
  const page = fakePage();
  await page.drawn();

  page.theme = "light";
  page.fire("appearance-change");
  // The dark copy must not stay under a light page.
  assert.equal(page.shown(), null);
  assert.equal(page.loads.at(-1).address, "studio-background-light.svg");
  page.loads.at(-1).resolve();
  await settle();
  assert.equal(page.draws.at(-1).image.address, "studio-background-light.svg");
  assert.equal(page.shown(), BACKDROP_IMAGE);

  // Each picture was let go once drawn: switching back loads it again, the picture itself
  // showing meanwhile.
  assert.deepEqual(page.dropped, ["studio-background-dark.svg", "studio-background-light.svg"]);
  page.theme = "dark";
  page.fire("appearance-change");
  assert.equal(page.shown(), null);
  assert.equal(page.loads.length, 3);
  page.loads.at(-1).resolve();
  await settle();
  assert.equal(page.draws.at(-1).image.address, "studio-background-dark.svg");
  assert.equal(page.shown(), BACKDROP_IMAGE);
});

test("a picture that loads after the theme moved on is not drawn over the newer one", async () => {
  const page = fakePage();
  page.install();
  page.resize(1160, 960);
  page.theme = "light";
  page.fire("appearance-change");
  const [dark, light] = page.loads;
  light.resolve();
  await settle();
  dark.resolve();
  await settle();
  assert.deepEqual(page.draws.map((d) => d.image.address), ["studio-background-light.svg"]);
  // The late one is let go as well, and is loaded anew when its theme comes back.
  assert.deepEqual(page.dropped, ["studio-background-light.svg", "studio-background-dark.svg"]);
  page.theme = "dark";
  page.fire("appearance-change");
  assert.equal(page.loads.length, 3);
});

test("the sign-in panel shows the copy too, drawn for its own box while the workspace is hidden", async () => {
  const page = fakePage();
  page.box = { width: 0, height: 0 };
  page.install();
  page.resizePanel(1800, 1000);
  page.loads[0].resolve();
  await settle();
  assert.deepEqual(page.canvas, { width: 1800, height: 1125 });
  assert.equal(page.shownOnPanel(), BACKDROP_IMAGE);
  assert.equal(page.shown(), BACKDROP_IMAGE);

  // Signed in: the panel hides and the narrower workspace shows. The larger copy covers it
  // until the window settles, then the picture is loaded again for the workspace's size.
  page.panelBox = { width: 0, height: 0 };
  page.resize(1525, 1000);
  assert.equal(page.loads.length, 1);
  await page.timers.advance(SETTLE_MS);
  assert.equal(page.loads.length, 2);
  page.loads[1].resolve();
  await settle();
  assert.deepEqual(page.canvas, { width: 1600, height: 1000 });
  assert.equal(page.shown(), BACKDROP_IMAGE);
});

test("resizing keeps the copy until the window settles, then draws once at the last size", async () => {
  const page = fakePage();
  await page.drawn();
  page.resize(1200, 960);
  page.resize(1400, 1000);
  page.resize(1600, 1000);
  assert.equal(page.draws.length, 1);
  assert.deepEqual(page.timers.pending(), [SETTLE_MS]);
  await page.timers.advance(SETTLE_MS);
  // The picture was let go after the first copy: it is loaded once more, and the scaled copy
  // stays until it arrives.
  assert.equal(page.loads.length, 2);
  assert.equal(page.shown(), BACKDROP_IMAGE);
  page.loads[1].resolve();
  await settle();
  assert.equal(page.draws.length, 2);
  assert.deepEqual(page.canvas, { width: 1600, height: 1000 });
  // Back to the size drawn: nothing to draw.
  page.resize(1600, 1000);
  await page.timers.advance(SETTLE_MS);
  assert.equal(page.draws.length, 2);
});

test("a hidden workspace: the picture loads meanwhile and is drawn as it shows, before any wait", async () => {
  const page = fakePage();
  page.box = { width: 0, height: 0 };
  page.install();
  assert.deepEqual(page.loads.map((l) => l.address), ["studio-background-dark.svg"]);
  page.loads[0].resolve();
  await settle();
  assert.equal(page.draws.length, 0);
  page.resize(800, 500);
  assert.deepEqual(page.canvas, { width: 800, height: 500 });
  assert.equal(page.shown(), BACKDROP_IMAGE);

  // Hidden again, it keeps its copy; a theme change meanwhile is drawn the moment it shows.
  page.resize(0, 0);
  await page.timers.advance(SETTLE_MS);
  assert.equal(page.shown(), BACKDROP_IMAGE);
  page.theme = "light";
  page.fire("appearance-change");
  page.loads.at(-1).resolve();
  await settle();
  assert.equal(page.draws.length, 1);
  page.resize(800, 500);
  assert.equal(page.draws.at(-1).image.address, "studio-background-light.svg");
  assert.equal(page.timers.pending().length, 0);

  // A picture loaded while hidden is not held once its theme is gone again.
  page.resize(0, 0);
  page.theme = "dark";
  page.fire("appearance-change");
  page.loads.at(-1).resolve();
  await settle();
  const held = page.dropped.length;
  page.theme = "light";
  page.fire("appearance-change");
  assert.deepEqual(page.dropped.slice(held), ["studio-background-dark.svg"]);
  page.resize(800, 500);
  await page.timers.advance(SETTLE_MS);

  // A double-density screen gets twice the pixels.
  page.ratio = 2;
  page.resize(800, 500);
  await page.timers.advance(SETTLE_MS);
  page.loads.at(-1).resolve();
  await settle();
  assert.deepEqual(page.canvas, { width: 1600, height: 1000 });
});

test("a picture that fails to load leaves the picture itself, and the next change tries again", async () => {
  const page = fakePage();
  page.install();
  page.resize(1160, 960);
  page.loads[0].reject();
  await settle();
  assert.equal(page.shown(), null);
  assert.equal(page.draws.length, 0);
  page.fire("appearance-change");
  assert.equal(page.loads.length, 2);
  page.loads[1].resolve();
  await settle();
  assert.equal(page.shown(), BACKDROP_IMAGE);
});

test("without CSS canvases nothing is loaded or changed; stop() ends every watch", async () => {
  const bare = fakePage({ cssCanvas: false });
  bare.install();
  assert.equal(bare.observer, null);
  assert.equal(bare.listening("appearance-change"), false);
  assert.equal(bare.loads.length, 0);

  const page = fakePage();
  const backdrop = await page.drawn();
  page.resize(1400, 1000);
  // The other theme's picture, loaded while nothing shows, waits for a box.
  page.resize(0, 0);
  page.theme = "light";
  page.fire("appearance-change");
  page.loads.at(-1).resolve();
  await settle();
  assert.deepEqual(page.dropped, ["studio-background-dark.svg"]);
  backdrop.stop();
  assert.equal(page.listening("appearance-change"), false);
  assert.equal(page.timers.pending().length, 0);
  assert.deepEqual(page.observer.watching, []);
  assert.deepEqual(page.dropped, ["studio-background-dark.svg", "studio-background-light.svg"]);
  backdrop.refresh();
  assert.equal(page.draws.length, 1);
});
