import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { installDom } from "./dom.mjs";
import { fakeTimers } from "./chat-fakes.mjs";

let page;
let warmup;
let presentation;
before(async () => {
  page = installDom();
  warmup = await import("../../desktop-ui/message-warmup.js");
  presentation = await import("../../desktop-ui/message-presentation.js");
});
after(() => page.close());

test("the sample shows every text style of a message, each in both scripts", () => {
  const root = page.document.createElement("div");
  for (const part of warmup.WARM_PARTS) root.append(presentation.renderMessage(part));
  // Each of these has a face or a size of its own in the message styles.
  const styled = [
    "p", "h1", "h2", "h3", "h4", "strong", "em", "strong em, em strong", "del", "a", "code.inline-code", "pre",
    "blockquote", "th", "td", "ul > li", "ol > li",
  ];
  for (const selector of styled) {
    const node = root.querySelector(selector);
    assert.ok(node, `no ${selector}`);
    assert.match(node.textContent, /[A-Za-z]/, `${selector} without Latin`);
    assert.match(node.textContent, /[А-Яа-яЁё]/, `${selector} without Cyrillic`);
  }
  assert.ok(root.querySelector("input.markdown-checkbox"));
  assert.ok(root.querySelector(".code-block .code-head"));
  assert.equal(root.querySelector(".markdown-fallback"), null, "a part fell back to plain text");
});

function setup({ visible = () => true } = {}) {
  const list = page.document.createElement("div");
  const kept = page.document.createElement("p");
  list.append(kept);
  const timers = fakeTimers();
  const seen = [];
  let writing = false;
  const handle = warmup.installMessageWarmup({
    list,
    build: (text) => {
      const card = page.document.createElement("article");
      card.textContent = text;
      return card;
    },
    writing: () => writing,
    timers,
    laidOut: (node) => {
      // Laid out where the transcript's styles reach it, out of sight.
      seen.push({
        text: node.textContent,
        inList: node.parentNode === list,
        hidden: node.className === "warm-sample" && node.getAttribute("aria-hidden") === "true",
      });
      return visible();
    },
  });
  return { list, kept, timers, seen, handle, setWriting: (value) => (writing = value) };
}

test("parts are laid out one at a time after a drawing, each taken away at once, and only once", async () => {
  const view = setup();
  assert.deepEqual(view.timers.pending(), []);
  view.handle.schedule();
  view.handle.schedule();
  assert.deepEqual(view.timers.pending(), [100]);
  await view.timers.advance(100);
  assert.equal(view.seen.length, 1);
  assert.deepEqual(view.timers.pending(), [30]);
  await view.timers.advance(1000);
  assert.deepEqual(view.seen.map((s) => s.text), warmup.WARM_PARTS);
  assert.ok(view.seen.every((s) => s.inList && s.hidden));
  assert.deepEqual([...view.list.childNodes], [view.kept]);
  assert.deepEqual(view.timers.pending(), []);
  view.handle.schedule();
  await view.timers.advance(1000);
  assert.equal(view.seen.length, warmup.WARM_PARTS.length);
  assert.deepEqual(view.timers.pending(), []);
});

test("nothing is laid out while an answer's text arrives or the transcript is hidden; the next drawing goes on", async () => {
  const view = setup();
  view.handle.schedule();
  await view.timers.advance(100);
  view.setWriting(true);
  await view.timers.advance(1000);
  assert.equal(view.seen.length, 1);
  assert.deepEqual(view.timers.pending(), []);
  view.setWriting(false);
  view.handle.schedule();
  await view.timers.advance(1000);
  assert.deepEqual(view.seen.map((s) => s.text), warmup.WARM_PARTS);

  let shown = false;
  const hidden = setup({ visible: () => shown });
  hidden.handle.schedule();
  await hidden.timers.advance(1000);
  // A hidden transcript lays nothing out: the part is tried again after the next drawing, not
  // in a loop.
  assert.deepEqual(hidden.seen.map((s) => s.text), [warmup.WARM_PARTS[0]]);
  assert.deepEqual(hidden.timers.pending(), []);
  assert.deepEqual([...hidden.list.childNodes], [hidden.kept]);
  shown = true;
  hidden.handle.schedule();
  await hidden.timers.advance(1000);
  assert.deepEqual(hidden.seen.map((s) => s.text), [warmup.WARM_PARTS[0], ...warmup.WARM_PARTS]);
  assert.deepEqual(hidden.timers.pending(), []);
});
