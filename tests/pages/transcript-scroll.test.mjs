import { test } from "node:test";
import assert from "node:assert/strict";
import { installDom } from "./dom.mjs";

const { setupTranscriptScroll } = await import("../../desktop-ui/transcript-scroll.js");

// A list with a settable geometry, and observers the test fires by hand.
function scene() {
  const page = installDom();
  const { document, window } = page;
  const panel = document.createElement("div");
  const list = document.createElement("div");
  const hidden = document.createElement("div");
  const composer = document.createElement("form");
  panel.append(list, composer);
  document.body.append(panel, hidden);
  const geometry = (node, { height, client }) => {
    Object.defineProperty(node, "scrollHeight", { configurable: true, get: () => height() });
    Object.defineProperty(node, "clientHeight", { configurable: true, get: () => client });
    // A browser keeps the position between the top and the last screenful.
    let top = 0;
    Object.defineProperty(node, "scrollTop", {
      configurable: true,
      get: () => top,
      set: (value) => { top = Math.max(0, Math.min(value, height() - client)); },
    });
  };
  let contentHeight = 2000;
  geometry(list, { height: () => contentHeight, client: 500 });
  geometry(hidden, { height: () => 900, client: 0 });
  let composerHeight = 96.2;
  composer.getBoundingClientRect = () => ({ height: composerHeight });
  const frames = [];
  const observers = { mutation: [], resize: [] };
  class Mutation {
    constructor(callback) {
      this.callback = callback;
      observers.mutation.push(this);
    }
    observe() {}
    disconnect() {
      this.gone = true;
    }
  }
  class Resize extends Mutation {
    constructor(callback) {
      super(callback);
      observers.mutation.pop();
      observers.resize.push(this);
    }
  }
  const stop = setupTranscriptScroll({
    composer,
    lists: [list, hidden],
    frame: (step) => frames.push(step),
    Mutation,
    Resize,
    styleOf: () => ({ marginTop: "6px", marginBottom: "12.5px" }),
  });
  const runFrames = () => frames.splice(0).forEach((step) => step());
  const changed = () => observers.mutation.forEach((observer) => observer.callback([]));
  const scrollTo = (top) => {
    list.scrollTop = top;
    list.dispatchEvent(new window.Event("scroll"));
  };
  return {
    page, list, hidden, panel, frames, observers, stop, runFrames, changed, scrollTo,
    grow: (by) => { contentHeight += by; },
    resizeComposer: (height) => { composerHeight = height; observers.resize.forEach((o) => o.callback([])); },
  };
}

test("content changes follow the bottom once per frame; a wheel step up stops following", () => {
  const s = scene();
  s.runFrames();
  assert.equal(s.list.scrollTop, 1500);
  assert.equal(s.hidden.scrollTop, 0, "a list without visible height is left alone");
  s.grow(300);
  s.changed();
  s.changed();
  s.changed();
  assert.equal(s.frames.length, 1, "several changes before a frame give one adjustment");
  s.runFrames();
  assert.equal(s.list.scrollTop, 1800);

  s.list.dispatchEvent(new s.page.window.WheelEvent("wheel", { deltaY: -40 }));
  // The wheel's own scroll follows it and stays within 80 px of the bottom.
  s.scrollTo(1800 - 40);
  s.grow(300);
  s.changed();
  s.runFrames();
  assert.equal(s.list.scrollTop, 1760, "after a wheel step up new content does not pull the list down");

  s.scrollTo(2600 - 500 - 79);
  s.grow(100);
  s.changed();
  s.runFrames();
  assert.equal(s.list.scrollTop, 2200, "back within 80 px of the bottom it follows again");
  s.scrollTo(1000);
  s.changed();
  s.runFrames();
  assert.equal(s.list.scrollTop, 1000);
  s.page.close();
});

test("the composer's height with its margins is reserved, rounded up; no height changes nothing", () => {
  const s = scene();
  assert.equal(s.panel.style.getPropertyValue("--composer-space"), "115px");
  s.resizeComposer(140);
  assert.equal(s.panel.style.getPropertyValue("--composer-space"), "159px");
  s.resizeComposer(0);
  assert.equal(s.panel.style.getPropertyValue("--composer-space"), "159px");
  s.stop();
  assert.ok([...s.observers.mutation, ...s.observers.resize].every((observer) => observer.gone));
  s.page.close();
});
