// The list rule that reads its lines in place must make the stock rule's tokens and count the
// stock rule's work, on lines of every kind that starts, continues or ends an item.
import { test } from "node:test";
import assert from "node:assert/strict";
import { Lexer, Tokenizer } from "../../desktop-ui/vendor/marked.js";
import { LEXER_OPTIONS, QuickTokenizer, lexWithin } from "../../desktop-ui/markdown-lexer.js";
import { HOSTILE_SHAPES } from "../../bench/message-shapes.mjs";
import { seededRandom } from "./seeded-random.mjs";

const LINES = ["- a", "- ab c", "-  a", "-     a", "* x", "+ y", "1. a", "2) b", "10. b", "1234567890. d", "- a|b", "  |-|-|",
  "  ===", "  ---", "- ", "-", "", "  ```", "```", "  ~~~", "> q", "  > q", "# h", "  # h", "  <div>", "  <!-- c", "---",
  "- - -", "* * *", "  ***", "  _ _ _", "- 1. a", "  1. c", "a", "  b", "   - a", "  - a", "    - b", "      code", "- [ ] a",
  "- [x] b", "  [ ] c", "\t- a", "- a\t", "-\ta", "- \tb", "\t\tc", " \t d", "  ", "\t", "  \u00a0", "\u2028", "\u00a0- a",
  "- я", "- <b>", "- `a`", "- *a*"];

// A fixed seed keeps a failure reproducible.
function randomLines(count, seed) {
  const { next, pick } = seededRandom(seed);
  const out = [];
  for (let i = 0; i < count; i++) {
    const lines = [];
    for (let n = 1 + Math.floor(next() * 10); n > 0; n--) lines.push(pick(LINES));
    out.push(lines.join("\n") + pick(["", "\n", "\n\n"]));
  }
  return out;
}

// The budgeted lexer's answer with the stock list method in place of its own.
function withStockList(text) {
  const own = QuickTokenizer.prototype.list;
  QuickTokenizer.prototype.list = Tokenizer.prototype.list;
  try {
    return lexWithin(text, { budget: 1e9 });
  } finally {
    QuickTokenizer.prototype.list = own;
  }
}

test("lists make the stock lexer's tokens and count the stock rule's work", () => {
  const texts = [...randomLines(20000, 0x1157), ...["nested lists", "- a (a list of short items)"].map((name) => HOSTILE_SHAPES[name](4096))];
  for (const text of texts) {
    const mine = lexWithin(text, { budget: 1e9 });
    const stock = withStockList(text);
    assert.deepEqual(mine.tokens, new Lexer({ ...LEXER_OPTIONS }).lex(text), JSON.stringify(text));
    assert.deepEqual(mine, stock, JSON.stringify(text));
  }
});
