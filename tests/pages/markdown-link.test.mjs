// The inline link matched by hand must answer what the stock expression answers: the same match,
// the same groups, the same refusal, on every input. Compared here on hand-made edge cases, on
// links built from random parts and on random punctuation.
import { test } from "node:test";
import assert from "node:assert/strict";
import { Lexer } from "../../desktop-ui/vendor/marked.js";
import { LEXER_OPTIONS, QuickTokenizer } from "../../desktop-ui/markdown-lexer.js";
import { STOCK_LINK, isSpace, matchLink } from "../../desktop-ui/markdown-link.js";
import { HOSTILE_SHAPES } from "../../bench/message-shapes.mjs";
import { seededRandom } from "./seeded-random.mjs";

const stockRule = Lexer.rules.inline.breaks.link;

// The match as plain data: the groups, where it starts, and the text it was asked on.
const asData = (match) => match && { groups: [...match], index: match.index, input: match.input, named: match.groups };

function sameMatch(text) {
  const expected = stockRule.exec(text);
  assert.deepEqual(asData(matchLink(text)), asData(expected), JSON.stringify(text));
  return expected;
}

// A fixed seed keeps a failure reproducible.
const random = (seed) => seededRandom(seed).next;

const pick = (next, list) => list[Math.floor(next() * list.length)];

function pieces(next, list, max) {
  let text = "";
  for (let n = Math.floor(next() * (max + 1)); n > 0; n--) text += pick(next, list);
  return text;
}

test("the expression followed is the dependency's link expression", () => {
  assert.equal(stockRule.source, STOCK_LINK.source);
  assert.equal(stockRule.flags, STOCK_LINK.flags);
  // The lexer matches links by hand only while that holds.
  const rules = new Lexer({ ...LEXER_OPTIONS, tokenizer: new QuickTokenizer() }).tokenizer.rules.inline;
  assert.equal(rules.link.constructor.name, "HandRule");
});

test("white space is what the expression's \\s matches", () => {
  for (let c = 0; c < 0x10000; c++) assert.equal(isSpace(c), /\s/.test(String.fromCharCode(c)), c.toString(16));
});

test("links match as the stock expression matches them at their edges", () => {
  const cases = [
    // labels: brackets, escapes, code spans and runs of backticks before the "]"
    "[a](b)", "![a](b)", "!a](b)", "!![a](b)", "[](b)", "[a]", "[a](", "[a]()", "[[a]](b)", "[[a](b)", "[a[b]c](d)",
    "[\\]](b)", "[a\\](b)](c)", "[a\\", "[`]`](b)", "[`](b)", "[``](b)", "[a``](b)", "[``]`(b)", "[`a`](b)`", "[`a``](b)",
    "[``](b)``](c)", "[``](b ``](c)", "[`` ``](b \"x)", "[x``](b ``](c)", "[a `b` ``](c)", "[a`](b)`](c)", "[\\``](b)",
    "[``a](b)", "[a\nb](c)", "[a]\n(b)", "[a] (b)",
    // addresses: angle brackets, escapes, controls, spaces the address may hold
    "[a](<b>)", "[a](<b c>)", "[a](<b>c)", "[a](<>)", "[a](<b\\>c>)", "[a](<b\\>)", "[a](<b\n>)", "[a](<b\\\n>)", "[a](<b\\\r>)",
    "[a](<b> \"t\")", "[a](<b)", "[a](<b>x \"t\")", "[a](b\u00a0)", "[a](b\u00a0\u00a0)", "[a](b\u00a0c)", "[a](b\u2028)",
    "[a](b\u3000 )", "[a](b\x01)", "[a](b)c)", "[a](b))", "[a](b)c\u00a0)", "[a]( b )", "[a](\n b\n)", "[a](\u00a0b)",
    "[a](\u00a0\u00a0)", "[a](\u00a0 \u00a0)", "[a](\r)", "[a](\f b)",
    // titles in each form, closed, open, with escapes and with what may follow them
    "[a](b \"t\")", "[a](b 't')", "[a](b (t))", "[a](b \"t\" )", "[a](b \"t\"\n)", "[a](b \"t\"x)", "[a](b \"t)",
    "[a](b \"t\\\"\")", "[a](b \"t\\\")", "[a](b \"t\\\")\")", "[a](b \"a\"b\")", "[a](b \"\")", "[a](b \"\"\")",
    "[a](b \"\\\\\")", "[a](b \"\\\\\"\")", "[a](b '\\'')", "[a](b 'it\\'s)", "[a](b (t\\)))", "[a](b (t\\))", "[a](b (t)x))",
    "[a](b ((t)))", "[a](b (()", "[a](b\n\"t\")", "[a](b \n \"t\")", "[a](b\t\n\t\"t\")", "[a](b \n\n\"t\")", "[a](b\"t\")",
    "[a](b \"t\" \"u\")", "[a](b \"t\")\")", "[a](b \"t\n\nu\")", "[a](b \"t\\", "[a](b \"", "[a](b (", "[a](b '",
    "[a](  \"t\")", "[a](\"t\")", "[a](\n\"t\")", "[a]( \n \"t\" )", "[a](<b>\"t\")", "[a](<b>\n'u')",
    "[a](b \"x\\\")\" )", "[a](b 'x\\')' )",
  ];
  let matched = 0;
  for (const text of cases) if (sameMatch(text)) matched++;
  assert.ok(matched > cases.length / 3, `${matched} of ${cases.length}`);
});

test("links built from random parts match as the stock expression matches them", () => {
  const next = random(0x11a4);
  const label = ["a", "b ", "[c]", "[", "]", "\\]", "\\", "`", "``", "`x`", "](", "\n", "!", "\\`", "(", ")"];
  const space = [" ", "\t", "\n", "\u00a0", "\u2028", "\r", "\f"];
  const href = ["u", "/", "<", ">", "\\>", "\\", "(", ")", "\u00a0", "\x01", "\"", "'", "é", "😀"];
  const separator = [" ", "\t", "\n", "  \n ", " \n\n"];
  const body = ["x", " ", "\\", "\\\"", "\\'", "\\)", "\"", "'", "(", ")", "\n", "\"\n)", "\" )", "')", "))", "\\\\"];
  const noise = ["[", "]", "(", ")", "\"", "'", "\\", "`", "<", ">", " ", "\n", "a"];
  let matched = 0;
  const titles = { '"': 0, "'": 0, "(": 0 };
  for (let i = 0; i < 120000; i++) {
    let text = (next() < 0.2 ? "!" : "") + (next() < 0.95 ? "[" : "") + pieces(next, label, 4);
    text += next() < 0.9 ? "](" : pick(next, noise);
    text += pieces(next, space, 2);
    text += next() < 0.2 ? `<${pieces(next, href, 3)}>` : pieces(next, href, 3);
    if (next() < 0.7) {
      const open = pick(next, ['"', "'", "("]);
      text += pieces(next, separator, 1) + open + pieces(next, body, 5);
      if (next() < 0.8) text += open === "(" ? ")" : open;
    }
    text += pieces(next, space, 2) + (next() < 0.85 ? ")" : "") + pieces(next, noise, 3);
    const match = sameMatch(text);
    if (match) matched++;
    if (match?.[3]) titles[match[3][0]]++;
  }
  // Most of them are links, and the titles of each form many.
  assert.ok(matched > 40000, `${matched} matched`);
  for (const [open, count] of Object.entries(titles)) assert.ok(count > 2500, `${count} titles with ${open}`);
});

test("random punctuation matches as the stock expression matches it", () => {
  const next = random(0x5eed);
  const alphabet = ["[", "]", "(", ")", "!", "\\", "`", "\"", "'", " ", "\t", "\n", "<", ">", "a", "\u00a0", "\r", "](", "\\\"", "\\)"];
  for (let i = 0; i < 100000; i++) sameMatch((next() < 0.7 ? "[" : "") + pieces(next, alphabet, 24));
});

test("long links match as the stock expression matches them", () => {
  const cases = [HOSTILE_SHAPES['link title of \\" closed'](20000), HOSTILE_SHAPES['link title of \\"'](2000),
    `[a](b '${"\\'".repeat(5000)}' )`, `[a](b (${"\\)".repeat(5000)}))`, `[a](b "${"x\\\"".repeat(5000)}"\n)`,
    `[${"`a`".repeat(3000)}](b)`, `[${"``](".repeat(500)}b "x)`, `[a](${" ".repeat(2000)}"t")`, `[a](b${"\u00a0".repeat(3000)})`,
    `[a](${"\n".repeat(3)}<${"b".repeat(5000)}> "t")`];
  for (const text of cases) sameMatch(text);
});
