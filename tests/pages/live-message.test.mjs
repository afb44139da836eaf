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
  // References named before their definition, in another case, and a repeated definition.
  "см. [Док] и [x]\n\nабзац\n\n- [док][] в списке\n\n[док]: https://example.com/doc \"Заголовок\"\n\n[X]: https://example.com/x\n\nпосле [x]",
  "[a]: https://example.com/1\n\n[a] раз\n\n[a]: https://example.com/2\n\nдва [a]",
  "абзац\n[b]: https://example.com/b\n\n[b]",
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

  // Every intermediate state too: a definition still being written must not leave an
  // earlier block pointing at its first few characters.
  for (const [index, text] of EDGES.entries()) {
    const live = createLiveMessage(options);
    for (let end = 1; end <= text.length; end += 1) {
      const prefix = text.slice(0, end);
      live.update(prefix);
      assert.equal(live.root.outerHTML, renderMessage(prefix, options).outerHTML, `edge ${index} at ${end}`);
    }
  }

  // Nodes of finished blocks survive the next pieces.
  const live = createLiveMessage(options);
  live.update("первый абзац\n\nвторой");
  const first = live.root.firstChild;
  live.update("первый абзац\n\nвторой абзац\n\n- список");
  assert.equal(live.root.firstChild, first);
  assert.equal(live.root.children.length, 3);
  // Also when a piece ends inside a list item's trailing blanks, or after a definition that
  // nothing before it names.
  const list = createLiveMessage(options);
  list.update("абзац\n\n1. один\n2. два ");
  const head = list.root.firstChild;
  list.update("абзац\n\n1. один\n2. два три\n\n[d]: https://example.com/d\n\nещё");
  list.update("абзац\n\n1. один\n2. два три\n\n[d]: https://example.com/d\n\nещё [d]\n\nконец");
  assert.equal(list.root.firstChild, head);
  assert.equal(list.root.querySelector("a")?.getAttribute("href"), "https://example.com/d");
  // A draft replaced by another text starts over.
  live.update("иное");
  assert.equal(live.root.outerHTML, renderMessage("иное", options).outerHTML);
  page.close();
});

test("a long open block grows as plain text in place; a cut front shows only the answer's end", async () => {
  const page = installDom();
  const { createLiveMessage, OPEN_LIMIT, CUT_LENGTH, CUT_TAIL, PLAIN_BLOCK } = await import("../../desktop-ui/live-message.js");
  const { renderMessage } = await import("../../desktop-ui/message-presentation.js");
  const options = { tr: (text) => text };
  const live = createLiveMessage(options);
  const line = (i) => `2026-12-15 12:00:00 INFO worker ${i % 8} processed item ${i} in 12 ms\n`;
  let text = "## Журнал\n\n";
  let i = 0;
  while (text.length <= OPEN_LIMIT) text += line(i++);
  live.update(text);
  text += line(i++);
  live.update(text);
  // The first block of the open block's plain text.
  const plain = live.root.children[1];
  assert.equal(plain.className, "markdown-fallback");
  assert.equal(live.root.firstChild.tagName, "H2");
  for (let more = 0; more < 50; more++) {
    text += line(i++);
    live.update(text);
  }
  // Nodes drawn stay; the new lines are only added after them, in a new block that begins at a
  // line's start once the last one is past its size.
  while (text.length < 3 * PLAIN_BLOCK) {
    text += line(i++);
    live.update(text);
  }
  const blocks = [...live.root.children].slice(1);
  assert.ok(blocks.length >= 2 && blocks[0] === plain);
  for (const block of blocks) assert.equal(block.className, "markdown-fallback");
  for (const block of blocks.slice(0, -1)) assert.ok(block.textContent.endsWith("\n") && block.textContent.length <= PLAIN_BLOCK + 200);
  assert.equal(blocks.map((block) => block.textContent).join(""), text.slice("## Журнал\n\n".length));
  // A blank line and a new block end it: drawn as a whole render draws it.
  text += "\nГотово: **все** строки.";
  live.update(text);
  assert.equal(live.root.outerHTML, renderMessage(text, options).outerHTML);

  // A piece of megabytes (a stream that outran the frames), of lines far longer than a block
  // and of short ones: blocks still begin at a line's start and hold about a block each, laid
  // out only near the view, each as high as its lines wrapped would be until it is.
  const flood = createLiveMessage(options);
  const long = "слово ".repeat(65536 / 6).slice(0, 65535) + "\n";
  let flooded = "## Журнал\n\n" + line(0).repeat(OPEN_LIMIT / 40);
  flood.update(flooded);
  flooded += long.repeat(20) + line(1).repeat(2000) + "хвост без перевода строки";
  flood.update(flooded);
  const floodBlocks = [...flood.root.children].slice(1);
  assert.equal(floodBlocks.map((block) => block.textContent).join(""), flooded.slice("## Журнал\n\n".length));
  assert.ok(floodBlocks.length >= 20 + (2000 * line(1).length) / (PLAIN_BLOCK + 200), `${floodBlocks.length} blocks`);
  for (const block of floodBlocks) {
    assert.equal(block.className, "markdown-fallback");
    assert.ok(block.textContent.length <= PLAIN_BLOCK + long.length, `${block.textContent.length} characters`);
    assert.equal(block.style.getPropertyValue("content-visibility"), "auto");
  }
  for (const block of floodBlocks.slice(0, -1)) assert.ok(block.textContent.endsWith("\n"));
  const heightOf = (block) => Number(/auto ([\d.]+)em/.exec(block.style.getPropertyValue("contain-intrinsic-size"))?.[1]);
  const tall = floodBlocks.find((block) => block.textContent.startsWith("слово"));
  assert.ok(heightOf(tall) >= (long.length / 100) * 1.6, `${heightOf(tall)}em for a line of ${long.length} characters`);
  // Only the blocks of the lines too wide for the column are said to be wider than it: the card
  // stays as narrow as short lines make it.
  for (const block of floodBlocks) {
    const wide = block.textContent.includes("слово");
    assert.equal(block.style.getPropertyValue("contain"), wide ? "inline-size" : "", block.textContent.slice(0, 40));
  }
  assert.ok(floodBlocks.some((block) => !block.textContent.includes("слово")));

  // Past the stream's cap the front is cut: the text no longer extends what was drawn.
  const cut = createLiveMessage(options);
  const big = "слово ".repeat(CUT_LENGTH / 4);
  cut.update(big);
  cut.update(big.slice(100) + "конец");
  assert.equal(cut.root.childNodes.length, 1);
  assert.equal(cut.root.firstChild.className, "markdown-fallback");
  assert.equal(cut.root.textContent, (big.slice(100) + "конец").slice(-CUT_TAIL));
  // A new short answer in the same renderer starts over.
  cut.update("новый *ответ*");
  assert.equal(cut.root.outerHTML, renderMessage("новый *ответ*", options).outerHTML);
  page.close();
});

// Streamed texts cut where a piece may end in the middle of a construct: inside a code fence,
// a list item, a table row or its delimiter row, a task box, a link, a definition, and between
// the two halves of a character outside the basic plane. `cuts` are extra positions to break
// at (besides every 7th character and inside every pair); a negative one counts from the end.
const AWKWARD = [
  { what: "a code fence", text: "до\n\n```py\ndef f():\n    return '🙂'\n\n\n    pass\n```\nпосле", cuts: [6, 9, 11, 30, -8, -6] },
  { what: "a list growing, turning loose, nested", text: "- один 🙂\n- два\n  - вложенный\n  - ещё\n\n- три **жирно**\n- [ ] задача\n- [x] сделано\n\nконец", cuts: [2, 9, 10, 27, 40, 41, -7] },
  { what: "an ordered list from 3", text: "3. три\n4. четыре\n10. десять\n\n1) другой\n2) список", cuts: [1, 2, 3, 17, 18, 28] },
  { what: "a table, its delimiter row and rows of emoji", text: "| a | b 😀 |\n|:--|--:|\n| 1 | 😀😀 |\n| 2 | `x|y` |\n| 3 |\n\nтекст", cuts: [1, 11, 12, 14, 19, 26, 28, 30, -7] },
  { what: "a paragraph that becomes a heading and a table", text: "Заголовок\n---\n\nстрока | б\n--- | ---\nв | г\n\n***", cuts: [10, 11, 12, 26, 27, 36] },
  { what: "links and a definition written last", text: "см. [док] и [🙂][u]\n\n- [док] в списке\n\n[док]: https://example.com/d\n[u]: https://example.com/u 'т'", cuts: [5, 13, 14, -30, -3] },
  { what: "escapes and inline tags beside text", text: "a \\*b\\* <i>c</i> \\\\ d &amp; e\n\n- \\_f\\_ <b>g</b> h\n\nend \\", cuts: [3, 4, 11, 15, 22, 27, -2] },
  { what: "a quote holding a list and code", text: "> цитата\n> - a\n> - b\n>\n> ```\n> код\n> ```\n\nпосле", cuts: [3, 12, 22, 27] },
];

function cutsOf({ text, cuts }) {
  const at = new Set(cuts.map((cut) => (cut < 0 ? text.length + cut : cut)));
  for (let i = 7; i < text.length; i += 7) at.add(i);
  for (let i = 1; i < text.length; i++) if (/[\uD800-\uDBFF]/.test(text[i - 1])) at.add(i);
  return [...at].filter((cut) => cut > 0 && cut < text.length).sort((a, b) => a - b);
}

test("a text streamed in pieces cut at awkward places draws as a whole render at every piece", async () => {
  const page = installDom();
  const { createLiveMessage } = await import("../../desktop-ui/live-message.js");
  const { renderMessage } = await import("../../desktop-ui/message-presentation.js");
  const options = { tr: (text) => text, openLink: () => {} };
  for (const example of AWKWARD) {
    const { what, text } = example;
    const cuts = cutsOf(example);
    const live = createLiveMessage(options);
    for (const cut of [...cuts, text.length]) {
      const prefix = text.slice(0, cut);
      live.update(prefix);
      assert.equal(live.root.outerHTML, renderMessage(prefix, options).outerHTML, `${what} at ${cut}`);
    }
    // One character at a time as well: every state in between.
    const slow = createLiveMessage(options);
    for (let end = 1; end <= text.length; end += 1) {
      slow.update(text.slice(0, end));
      assert.equal(slow.root.outerHTML, renderMessage(text.slice(0, end), options).outerHTML, `${what} at ${end} of one`);
    }
  }
  page.close();
});

test("each piece of a long answer makes as many nodes as it adds, not the answer's or its open block's", async () => {
  const page = installDom();
  const doc = page.window.document;
  let made = 0;
  for (const name of ["createElement", "createTextNode", "createDocumentFragment"]) {
    const make = doc[name].bind(doc);
    doc[name] = (...args) => {
      made += 1;
      return make(...args);
    };
  }
  const { createLiveMessage } = await import("../../desktop-ui/live-message.js");
  const { renderMessage } = await import("../../desktop-ui/message-presentation.js");
  const options = { tr: (text) => text };
  const answers = [
    ["an answer of many blocks", corpus.slice(0, 40).join("\n\n")],
    ["a list of 400 items", Array.from({ length: 400 }, (_, i) => `- пункт **${i}** и \`код\``).join("\n")],
    ["a table of 400 rows", `| № | имя | итог |\n|---|:-:|--:|\n${Array.from({ length: 400 }, (_, i) => `| ${i} | строка ${i} | *${i * 3}* |`).join("\n")}`],
  ];
  for (const [what, text] of answers) {
    const live = createLiveMessage(options);
    let most = 0;
    let total = 0;
    let pieces = 0;
    for (let end = 40; end < text.length + 40; end += 40) {
      pieces += 1;
      const before = made;
      live.update(text.slice(0, end));
      most = Math.max(most, made - before);
      total += made - before;
    }
    made = 0;
    const whole = renderMessage(text, options);
    const kept = made;
    assert.equal(live.root.outerHTML, whole.outerHTML, what);
    // A piece of 40 characters adds a few words, items or rows, and draws again the part of the
    // open block it changed: a few nodes beyond those it keeps. Drawn again whole (the answer,
    // or the open list or table), a piece would make thousands.
    assert.ok(most <= 80, `${what}: ${most} nodes for one piece`);
    assert.ok(total <= kept + 6 * pieces, `${what}: ${total} nodes made for ${kept} kept in ${pieces} pieces`);
  }
  page.close();
});
