// The code span matched by hand must answer what the stock expression answers: the same match,
// the same groups, the same refusal.
import { test } from "node:test";
import assert from "node:assert/strict";
import { Lexer } from "../../desktop-ui/vendor/marked.js";
import { LEXER_OPTIONS, QuickTokenizer } from "../../desktop-ui/markdown-lexer.js";
import { STOCK_CODE_SPAN, matchCodeSpan } from "../../desktop-ui/markdown-code-span.js";
import { seededRandom } from "./seeded-random.mjs";

const stockRule = Lexer.rules.inline.breaks.code;
const asData = (match) => match && { groups: [...match], index: match.index, input: match.input, named: match.groups };

function sameMatch(text) {
  const expected = stockRule.exec(text);
  assert.deepEqual(asData(matchCodeSpan(text)), asData(expected), JSON.stringify(text));
  return expected;
}

test("the expression followed is the dependency's code span expression", () => {
  assert.equal(stockRule.source, STOCK_CODE_SPAN.source);
  assert.equal(stockRule.flags, STOCK_CODE_SPAN.flags);
  const rules = new Lexer({ ...LEXER_OPTIONS, tokenizer: new QuickTokenizer() }).tokenizer.rules.inline;
  assert.equal(rules.code.constructor.name, "HandRule");
});

test("code spans match as the stock expression matches them", () => {
  const cases = ["`a`", "``a``", "``a`", "`a``", "``a`b``", "`a``b`", "``a```b``", "`", "``", "```", "a`b`", "` `", "`\n`",
    "`a` `b`", "``` a ```", "`a\nb`c", "``a``b``", "`` ` ``", "`a`` `` `b`", "`😀`", "\\`a`", "`a\\`"];
  let matched = 0;
  for (const text of cases) if (sameMatch(text)) matched++;
  assert.ok(matched > cases.length / 3, `${matched}`);
  // A fixed seed keeps a failure reproducible.
  const { next } = seededRandom(0xc0de);
  const pieces = ["`", "``", "```", "a", " ", "\n", "\\", "*"];
  matched = 0;
  for (let i = 0; i < 100000; i++) {
    let text = "`";
    for (let n = Math.floor(next() * 14); n > 0; n--) text += pieces[Math.floor(next() * pieces.length)];
    if (sameMatch(text)) matched++;
  }
  assert.ok(matched > 20000, `${matched} matched`);
});

test("a code span's token is the one the stock tokenizer makes", () => {
  // Made from the span's bounds without a match: spaces, line ends and backticks inside, at both
  // ends and alone.
  const quick = new Lexer({ ...LEXER_OPTIONS, tokenizer: new QuickTokenizer() }).tokenizer;
  const plain = new Lexer({ ...LEXER_OPTIONS }).tokenizer;
  const { next } = seededRandom(0x5ba7);
  const pieces = ["`", "``", "a", " ", "  ", "\n", " \n", "\t", "\u00a0"];
  let made = 0;
  for (let i = 0; i < 20000; i++) {
    let text = "";
    for (let n = 1 + Math.floor(next() * 12); n > 0; n--) text += pieces[Math.floor(next() * pieces.length)];
    for (let at = 0; at < text.length; at++) {
      const rest = text.slice(at);
      const expected = plain.codespan(rest);
      assert.deepEqual(quick.codespan(rest), expected, JSON.stringify(rest));
      if (expected) made++;
    }
  }
  assert.ok(made > 5000, `${made} spans`);
});
