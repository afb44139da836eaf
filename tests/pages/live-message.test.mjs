import { test } from "node:test";
import assert from "node:assert/strict";
import { readFileSync } from "node:fs";
import { installDom } from "./dom.mjs";

const corpus = JSON.parse(readFileSync(new URL("../../bench/message-corpus.json", import.meta.url), "utf8"));

// A seeded generator, so a failing split can be replayed.
function chunks(text, seed) {
  let state = seed;
  const next = () => {
    state = (state * 1103515245 + 12345) % 2147483648;
    return state / 2147483648;
  };
  const parts = [];
  for (let at = 0; at < text.length; ) {
    const size = 1 + Math.floor(next() * 40);
    parts.push(text.slice(at, at + size));
    at += size;
  }
  return parts;
}

const EDGES = [
  "Абзац\n\n- один\n- два\n\n  продолжение\n\nтекст [ссылка][a] дальше\n\n[a]: https://example.com/a",
  "```js\nconst a = 1;\n\n\nconst b = 2;\n```\n\nпосле\n\n| a | b |\n|---|---|\n| 1 | 2 |\n| 3 | 4 |\n\n> цитата\n> ещё\n\nконец",
  "заголовок\n---\n\np\n- x\n\n1. a\n2. b\n\n    код\n\n***\n\nstrong **жирный** и `код`",
  "строка\r\nещё\r\n\r\n- a\r\n",
  "",
];

test("a streamed answer ends with the nodes of one whole render, and finished blocks keep theirs", async () => {
  const page = installDom();
  const { createLiveMessage } = await import("../../desktop-ui/live-message.js");
  const { renderMessage } = await import("../../desktop-ui/message-presentation.js");
  const options = { tr: (text) => text, openLink: () => {} };
  const texts = [...corpus, corpus.slice(0, 10).join("\n\n"), ...EDGES];
  for (const [index, text] of texts.entries()) {
    const live = createLiveMessage(options);
    let grown = "";
    for (const piece of chunks(text, index + 1)) {
      grown += piece;
      live.update(grown);
    }
    const whole = renderMessage(text, options);
    assert.equal(live.root.outerHTML, whole.outerHTML, `message ${index}`);
  }

  // Nodes of finished blocks survive the next pieces.
  const live = createLiveMessage(options);
  live.update("первый абзац\n\nвторой");
  const first = live.root.firstChild;
  live.update("первый абзац\n\nвторой абзац\n\n- список");
  assert.equal(live.root.firstChild, first);
  assert.equal(live.root.children.length, 3);
  // A draft replaced by another text starts over.
  live.update("иное");
  assert.equal(live.root.outerHTML, renderMessage("иное", options).outerHTML);
  page.close();
});
