import { test, before, after, mock } from "node:test";
import assert from "node:assert/strict";
import { installDom, foreignTags } from "./dom.mjs";

let page;
let presentation;
before(async () => {
  page = installDom();
  presentation = await import("../../desktop-ui/message-presentation.js");
});
after(() => page.close());

const render = (text, options) => presentation.renderMessage(text, options);
const tags = (root) => [...root.querySelectorAll("*")].map((n) => n.tagName.toLowerCase());

test("markup in a message stays text and makes no element", () => {
  const cases = [
    ["<script>window.__x=1</script>", "<script>window.__x=1</script>"],
    ["<b>b</b> <img src=x onerror=alert(1)> <iframe>", "<b>b</b> <img src=x onerror=alert(1)> <iframe>"],
    ["&lt;img src=x onerror=alert(1)&gt;", "<img src=x onerror=alert(1)>"],
    ["&amp;lt;b&amp;gt;", "&lt;b&gt;"],
    ["&bogus; a & b < c", "&bogus; a & b < c"],
    ["&amp; &#x41; &#1072;", "& A а"],
  ];
  for (const [input, text] of cases) {
    const root = render(input);
    assert.deepEqual(foreignTags(root), [], input);
    assert.equal(root.textContent.trim(), text, input);
    assert.equal(root.className, "message-content markdown-body");
  }
  assert.equal(globalThis.__x, undefined);
});

test("text drawn side by side is one text node, however many tokens it comes from", () => {
  const cases = [
    ["\\\\".repeat(3000), "\\".repeat(3000)],
    ["a \\*b\\* <i>c</i> &amp; \\_d", "a *b* <i>c</i> & _d"],
    ["x <b>y</b> *z* w", null],
  ];
  for (const [input, text] of cases) {
    const paragraph = render(input).querySelector("p");
    const nodes = [...paragraph.childNodes];
    // No two text nodes side by side.
    for (let i = 1; i < nodes.length; i++) assert.ok(nodes[i].nodeType !== 3 || nodes[i - 1].nodeType !== 3, input);
    if (text !== null) assert.deepEqual(nodes.map((node) => node.textContent), [text], input);
  }
  assert.equal(render("x <b>y</b> *z* w").querySelector("p").innerHTML, "x &lt;b&gt;y&lt;/b&gt; <em>z</em> w");
});

test("character references stay as typed in code", () => {
  const span = render("`&amp; &#x41; &#1072;`").querySelector("code.inline-code");
  assert.equal(span.textContent, "&amp; &#x41; &#1072;");
  const block = render("```\n&amp; &#x41; &#1072;\n```").querySelector("pre code");
  assert.equal(block.textContent, "&amp; &#x41; &#1072;");
});

test("only absolute http(s) targets without credentials become links", () => {
  const refused = [
    "javascript:alert(1)", "JaVaScRiPt:x", "&#106;avascript:x", "data:text/html,x",
    "file:///etc/passwd", "yuvoai://localhost/index.html", "mailto:a@b.c", "/v1/x",
    "//evil.example/x", "https://u:p@example.com", "https://u@example.com",
  ];
  for (const target of refused) {
    const root = render(`[label](${target})`);
    assert.equal(root.querySelector("a"), null, target);
    assert.equal(root.querySelector("p > span").textContent, "label", target);
  }
});

test("a link opens through openLink with the normalised address", () => {
  const opened = [];
  const root = render("[x](<HTTPS://Example.COM/a b>)", { openLink: (url) => opened.push(url) });
  const link = root.querySelector("a");
  assert.equal(link.getAttribute("href"), "https://example.com/a%20b");
  assert.equal(link.title, "https://example.com/a%20b");
  assert.equal(link.rel, "noopener noreferrer");
  assert.equal(link.target, "_blank");
  assert.equal(link.textContent, "x");
  const click = new page.window.MouseEvent("click", { bubbles: true, cancelable: true });
  link.dispatchEvent(click);
  assert.equal(click.defaultPrevented, true);
  assert.deepEqual(opened, ["https://example.com/a%20b"]);
  const titled = render('[y](https://example.com/ "A &amp; B")').querySelector("a");
  assert.equal(titled.title, "A & B");
});

test("an image is a link labelled by its alt text and is never loaded", () => {
  const root = render("![](https://tracker.example/p.png) ![**alt**](https://e.example/q.png)", { tr: (t) => `[${t}]` });
  assert.equal(root.querySelector("img"), null);
  const links = root.querySelectorAll("a");
  assert.equal(links[0].textContent, "[Изображение]");
  assert.equal(links[1].querySelector("strong").textContent, "alt");
  assert.equal(links[0].getAttribute("href"), "https://tracker.example/p.png");
});

test("block structure: quotes, lists, tasks, fences, definitions", () => {
  const quotes = render(">".repeat(60) + " deep");
  assert.equal(quotes.querySelectorAll("blockquote").length, 49);
  const innermost = [...quotes.querySelectorAll("blockquote")].at(-1);
  assert.equal(innermost.childNodes.length, 1);
  assert.equal(innermost.firstChild.nodeType, 3);
  assert.match(innermost.textContent, /deep/);

  assert.equal(render("3. a\n4. b").querySelector("ol").getAttribute("start"), "3");
  assert.equal(render("1. a\n2. b").querySelector("ol").hasAttribute("start"), false);

  const task = render("- [x] done").querySelector("li");
  const box = task.querySelector("input.markdown-checkbox");
  assert.equal(box.type, "checkbox");
  assert.equal(box.checked, true);
  assert.equal(box.disabled, true);
  assert.equal(task.textContent, "done");

  const fenced = render("```js title=x\nlet a;\n```\n\n```\nplain\n```", { tr: (t) => `[${t}]` });
  assert.deepEqual([...fenced.querySelectorAll(".code-label")].map((n) => n.textContent), ["js", "[Код]"]);
  const copy = fenced.querySelector("button.code-copy");
  assert.equal(copy.type, "button");
  assert.equal(copy.getAttribute("aria-label"), "[Скопировать код]");

  const defs = render("[a]: https://x.example/\n\n[y][a] and [z][a]");
  assert.match(defs.textContent, /\[a\]: https:\/\/x\.example\//);
  assert.deepEqual([...defs.querySelectorAll("a")].map((a) => a.href), ["https://x.example/", "https://x.example/"]);
});

test("tables, headings, breaks and inline emphasis", () => {
  const root = render("# T\n\n|a|b|c|\n|:-|:-:|-:|\n|**1**|2|3|\n\nline one\nline two ~~gone~~ *e*\n\n---");
  assert.deepEqual(tags(root), [
    "h1", "div", "table", "thead", "tr", "th", "th", "th", "tbody", "tr", "td", "strong", "td", "td",
    "p", "br", "del", "em", "hr",
  ]);
  assert.equal(root.querySelector(".markdown-table th").style.textAlign, "left");
  assert.equal(root.querySelectorAll("td")[1].style.textAlign, "center");
  assert.equal(root.querySelectorAll("td")[2].style.textAlign, "right");
});

test("a lexer failure or a message too deep for the stack shows the whole text", async (t) => {
  // 1 MiB of quotes nested past any stack: the lexer overflows, the page must not.
  const huge = (">".repeat(16384) + " x\n\n").repeat(64);
  assert.ok(huge.length >= 1 << 20);
  const root = render(huge);
  assert.equal(root.classList.contains("markdown-fallback"), true);
  assert.equal(root.textContent, huge);

  const lexer = await import("../../desktop-ui/vendor/marked.js");
  const stub = t.mock.method(lexer.Lexer.prototype, "blockTokens", () => {
    throw new Error("grammar broke");
  });
  const fallback = render("# a <b>\n\n*b*");
  assert.equal(stub.mock.callCount(), 1);
  assert.equal(fallback.classList.contains("markdown-fallback"), true);
  assert.equal(fallback.textContent, "# a <b>\n\n*b*");
  assert.equal(fallback.children.length, 0);
  assert.equal(render(undefined).textContent, "");
});

test("the quick lexer renders byte-identical HTML to the stock lexer over the corpus", async (t) => {
  const { readFileSync } = await import("node:fs");
  const corpus = JSON.parse(readFileSync(new URL("../../bench/message-corpus.json", import.meta.url), "utf8"));
  const texts = [...corpus, corpus.join("\n\n")];
  const quick = texts.map((text) => render(text).outerHTML);

  const { Lexer } = await import("../../desktop-ui/vendor/marked.js");
  const { LEXER_OPTIONS } = await import("../../desktop-ui/markdown-lexer.js");
  // The same rendering of the stock lexer's tokens.
  const stock = texts.map((text) => {
    const root = document.createElement("div");
    root.className = "message-content markdown-body";
    presentation.appendMessageTokens(new Lexer({ ...LEXER_OPTIONS }).lex(text), root);
    return root.outerHTML;
  });
  for (let i = 0; i < texts.length; i++) assert.equal(quick[i], stock[i], `message ${i}`);
});

const readCorpus = async () => {
  const { readFileSync } = await import("node:fs");
  return JSON.parse(readFileSync(new URL("../../bench/message-corpus.json", import.meta.url), "utf8"));
};

test("a message past its budget of work shows its rest as plain text after whole blocks", async () => {
  const { HOSTILE_SHAPES } = await import("../../bench/message-shapes.mjs");
  const head = "# Title\n\n**bold** start\n\n" + "- *item* one\n- two\n\nA `para` [link](https://e.example)\n\n".repeat(300);
  // Delimiters nested past counting: their work grows with the square of their length.
  const tail = HOSTILE_SHAPES["nested *a _b / _ c*"](16384);
  const text = `${head}${tail}\n\n**after**`;
  const root = render(text);
  const rest = root.lastElementChild;
  assert.equal(rest.className, "markdown-fallback");
  assert.equal(rest.tagName, "DIV");
  assert.ok(root.querySelector("h1") && root.querySelector("strong") && root.querySelector("li em"));
  // The plain text starts where a block starts, and nothing is shown twice or lost.
  assert.equal(rest.textContent, `${tail}\n\n**after**`);
  assert.equal(root.querySelectorAll("li").length, 600);
  // The head alone is all Markdown.
  const whole = render(head);
  assert.equal(whole.querySelector(".markdown-fallback"), null);
  assert.equal(whole.querySelectorAll("li").length, 600);
});

test("an ordinary answer of any length is whole; costly shapes stop at once", async () => {
  const { HOSTILE_SHAPES } = await import("../../bench/message-shapes.mjs");
  const corpus = await readCorpus();
  // 360 KB of replies: all Markdown, however many tokens.
  const answer = `${corpus.join("\n\n")}\n\n${corpus.join("\n\n")}`;
  const root = render(answer);
  assert.equal(root.querySelector(".markdown-fallback"), null);
  assert.equal(root.querySelectorAll("pre code").length, answer.split("```").length >> 1);
  // Delimiters nested past counting take more work per character the longer they are, and so
  // does an address run whose "@" ends nothing: all of them is plain text.
  for (const name of ["nested *a _b / _ c*", "a. then @", "a. then @b"]) {
    const text = HOSTILE_SHAPES[name](16384);
    const started = performance.now();
    const shown = render(text);
    assert.equal(shown.querySelector(":scope > .markdown-fallback")?.textContent, text, name);
    assert.ok(performance.now() - started < 2000, name);
  }
});

test("the same long text renders the same under a busy page", async () => {
  const { HOSTILE_SHAPES } = await import("../../bench/message-shapes.mjs");
  const corpus = await readCorpus();
  let answer = "";
  for (const message of corpus) if (answer.length < 64000) answer += `${message}\n\n`;
  const texts = [answer, `${answer}${HOSTILE_SHAPES["nested *a _b / _ c*"](8192)}`, HOSTILE_SHAPES["- a (a list of short items)"](16384)];
  const quiet = texts.map((text) => render(text).outerHTML);
  assert.equal(render(texts[0]).querySelector(".markdown-fallback"), null);

  // The page busy: timers firing between the renders, each blocking the thread, and one long
  // blocking task in the middle of a render's steps, as a collection or another task makes.
  const block = (ms) => {
    for (const end = performance.now() + ms; performance.now() < end; );
  };
  const exec = RegExp.prototype.exec;
  for (const stallAt of [40, 2000, 9000, 30000]) {
    let calls = 0;
    RegExp.prototype.exec = function (...args) {
      if (++calls === stallAt) block(120);
      else if (calls % 2000 === 0) block(1);
      return exec.apply(this, args);
    };
    const ticking = setInterval(() => block(30), 1);
    try {
      for (const [i, text] of texts.entries()) {
        await new Promise((resolve) => setTimeout(resolve, 5));
        calls = 0;
        assert.equal(render(text).outerHTML, quiet[i], `stalled at ${stallAt}, text ${i}`);
      }
    } finally {
      clearInterval(ticking);
      RegExp.prototype.exec = exec;
    }
  }
});

test("past the tokens a message is drawn with, the rest is plain text from a block's start", () => {
  const { maxDrawnTokens } = presentation;
  // A line per token and a break between: about two tokens per line, one per character.
  const lines = (count) => "a\n".repeat(count - 1) + "a";
  // The limit of a text of `count` lines after "*x*\n\n": about 2 * count tokens drawn.
  const fits = (count) => 5 + 2 * count <= maxDrawnTokens(7 + 2 * count);
  let most = 1;
  while (fits(most + 1)) most += 1;
  const within = render(`*x*\n\n${lines(most - 10)}`);
  assert.equal(within.querySelector(".markdown-fallback"), null);
  // Every line drawn, in the parts of the long paragraph.
  const parts = [...within.querySelectorAll("p > .paragraph-part")];
  assert.ok(parts.length > 1);
  assert.equal(parts.reduce((count, part) => count + part.textContent.split("\n").length, 0), most - 10);

  const text = `*x*\r\n\r\n${lines(most + 10)}\n\n**after**`;
  const root = render(text);
  assert.equal(root.querySelector("em").textContent, "x");
  assert.equal(root.querySelectorAll("br").length, 0);
  const rest = root.lastElementChild;
  assert.equal(rest.className, "markdown-fallback");
  assert.equal(rest.textContent, `${lines(most + 10)}\n\n**after**`);
  // A reply makes far fewer tokens for its length: drawn whole at any length.
  assert.ok(maxDrawnTokens(1 << 20) > (1 << 20) / 8);

  // A link costs as much to draw as eight other tokens: paragraphs of nothing but bare links
  // are drawn up to the limit, a reply's few hundred links whole.
  const paragraph = `${"www.a.example ".repeat(40)}\n\n`;
  const linkRun = render(paragraph.repeat(300));
  const drawn = linkRun.querySelectorAll("a").length;
  assert.ok(drawn > 1000 && drawn < 12000, `${drawn} links drawn`);
  assert.equal(drawn % 40, 0);
  assert.equal(linkRun.lastElementChild.textContent, paragraph.repeat(300 - drawn / 40));
  assert.equal(render(paragraph.repeat(10)).querySelectorAll("a").length, 400);
});

test("a long plain rest is laid into line-aligned parts that together are the whole text", async () => {
  const { HOSTILE_SHAPES } = await import("../../bench/message-shapes.mjs");
  const { PLAIN_PART } = presentation;
  const line = (i) => `2026-12-15 12:00:00 INFO worker ${i % 8} processed item ${i} in 12 ms\n`;
  // A first line of delimiters nested past counting runs out of work at once: everything is the
  // rest.
  const log = `${HOSTILE_SHAPES["nested *a _b / _ c*"](6000)}\n` + Array.from({ length: 3000 }, (_, i) => line(i)).join("") + "без перевода строки";
  const root = render(log);
  const rest = root.querySelector(".markdown-fallback");
  const parts = [...rest.children];
  assert.ok(parts.length >= log.length / (PLAIN_PART + 100), `${parts.length} parts`);
  assert.equal(parts.map((part) => part.textContent).join(""), log);
  assert.equal(rest.textContent, log);
  for (const part of parts) {
    assert.equal(part.className, "plain-part");
    assert.ok(part.textContent.length <= PLAIN_PART + line(2999).length);
  }
  for (const part of parts.slice(0, -1)) assert.ok(part.textContent.endsWith("\n"));
  // A short rest stays one text, as before.
  assert.equal(presentation.plainRest("a\nb").children.length, 0);
});

test("a long paragraph of lines alone is laid into parts drawn only near the view", () => {
  const { PLAIN_PART } = presentation;
  const line = (i) => `2026-12-15 12:00:00 INFO worker ${i % 8} processed item ${i} in 12 ms`;
  const lines = Array.from({ length: 1500 }, (_, i) => line(i));
  const root = render(lines.join("\n"));
  const paragraph = root.querySelector("p");
  assert.equal(root.children.length, 1);
  const parts = [...paragraph.children];
  assert.ok(parts.length >= (lines.join("\n").length / (PLAIN_PART + 100)), `${parts.length} parts`);
  for (const part of parts) {
    assert.equal(part.className, "paragraph-part");
    assert.match(part.style.getPropertyValue("contain-intrinsic-size"), /^auto \d/);
    // Wider than the column whatever its lines: the card keeps one width while parts come into view.
    assert.equal(part.style.getPropertyValue("contain-intrinsic-width"), "10000px");
  }
  // Every line once, in order, each part one text: a line end between two lines of a part, the
  // part's end between two parts, nothing after the last line.
  for (const part of parts) assert.deepEqual([...part.childNodes].map((node) => node.nodeType), [3]);
  assert.equal(parts.map((part) => part.textContent).join("\n"), lines.join("\n"));
  for (const part of parts) assert.ok(!part.textContent.startsWith("\n") && !part.textContent.endsWith("\n"));
  // Character references read as in any text of a message.
  const escaped = render(`${lines.join("\n")}\nA &amp; B`).querySelector("p").lastChild.textContent;
  assert.ok(escaped.endsWith("\nA & B"), escaped.slice(-20));
  // Markup, or a paragraph short enough, draws as before.
  assert.equal(render(lines.slice(0, 20).join("\n")).querySelector(".paragraph-part"), null);
  assert.equal(render(`*a*\n${lines.join("\n")}`).querySelector(".paragraph-part"), null);
});

test("only a part holding a line too wide for the column is said to be wider than it", () => {
  const { PLAIN_PART, WIDE_CHARS } = presentation;
  const short = "2026-12-15 12:00:00 INFO worker 1 processed item 1 in 12 ms\n";
  const fill = (text) => text.repeat(Math.ceil((PLAIN_PART + 10) / text.length));
  const cases = [
    { what: "short lines", text: fill(short), wide: false },
    { what: "lines one short of wide", text: fill("x".repeat(WIDE_CHARS - 1) + "\n"), wide: false },
    { what: "lines just wide", text: fill("x".repeat(WIDE_CHARS) + "\n"), wide: true },
    { what: "one wide line among short ones", text: fill(short).slice(0, 5000) + "слово ".repeat(100) + "\n" + fill(short), wide: true },
    { what: "a last line without its line end", text: fill(short) + "y".repeat(WIDE_CHARS), wide: true },
  ];
  for (const { what, text, wide } of cases) {
    const parts = [...presentation.plainRest(text).children];
    assert.ok(parts.length >= 1, what);
    assert.equal(parts.map((part) => part.textContent).join(""), text, what);
    const saidWide = parts.map((part) => part.style.getPropertyValue("contain") === "inline-size");
    const holdsWide = parts.map((part) => part.textContent.split("\n").some((line) => line.length >= WIDE_CHARS));
    assert.deepEqual(saidWide, holdsWide, what);
    assert.equal(saidWide.some(Boolean), wide, what);
    for (const part of parts.filter((_, i) => saidWide[i])) assert.equal(part.style.getPropertyValue("contain-intrinsic-width"), "10000px", what);
  }
});

test("the copy button of a message: feedback, one reset timer, no touch after removal", async () => {
  mock.timers.enable({ apis: ["setTimeout"] });
  try {
    const answers = [];
    const copy = (text) => new Promise((resolve) => answers.push({ text, resolve }));
    const row = presentation.messageActions("stored **text**", { copy, tr: (t) => t });
    page.document.body.appendChild(row);
    const button = row.querySelector("button.message-copy");
    const feedback = row.querySelector(".copy-feedback");
    assert.equal(feedback.getAttribute("role"), "status");
    const settle = () => new Promise((resolve) => setImmediate(resolve));

    button.click();
    answers.shift().resolve(true);
    await settle();
    assert.equal(feedback.textContent, "Скопировано");
    assert.equal(button.title, "Скопировано");
    assert.equal(button.querySelector("path").getAttribute("d"), "m5 12 4 4L19 6");
    mock.timers.tick(1000);
    button.click();
    answers.shift().resolve(false);
    await settle();
    assert.equal(feedback.textContent, "Не удалось скопировать");
    mock.timers.tick(1000); // the first click's timer would fire here
    assert.equal(feedback.textContent, "Не удалось скопировать");
    mock.timers.tick(800);
    assert.equal(feedback.textContent, "");
    assert.equal(button.title, "Скопировать сообщение");

    button.click();
    row.remove();
    answers.shift().resolve(true);
    await settle();
    assert.equal(feedback.textContent, "");
    assert.equal(button.title, "Скопировать сообщение");
  } finally {
    mock.timers.reset();
  }
});

test("copyText: clipboard first, else the copy command, focus and selection put back", async () => {
  page.clipboard.fail = false;
  assert.equal(await presentation.copyText("one"), true);
  assert.deepEqual(page.clipboard.written, ["one"]);

  page.clipboard.fail = true;
  const field = page.document.createElement("textarea");
  field.value = "typed text";
  page.document.body.appendChild(field);
  field.focus();
  field.setSelectionRange(2, 5);
  for (const [result, expected] of [[true, true], [false, false], [new Error("denied"), false]]) {
    page.commands.result = result;
    assert.equal(await presentation.copyText("two"), expected);
    assert.equal(page.commands.selected.at(-1), "two");
    assert.equal(page.document.activeElement, field);
    assert.deepEqual([field.selectionStart, field.selectionEnd], [2, 5]);
    assert.equal(page.document.querySelectorAll("textarea").length, 1);
  }
  field.remove();
  page.clipboard.fail = false;
});
