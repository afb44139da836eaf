// A list whose least work is more than is left of the budget stops the lexer before it starts:
// the answer must be the one the lexer reaches by running out of work inside the list.
import { test } from "node:test";
import assert from "node:assert/strict";
import { lexWithin, messageBudget } from "../../desktop-ui/markdown-lexer.js";
import { seededRandom } from "./seeded-random.mjs";

const fill = (unit, size) => unit.repeat(Math.ceil(size / unit.length));
const answer = ({ tokens, rest }) => ({ tokens: [...tokens], rest });

// Lines that make items the bound counts, items it leaves to the rule, and everything that ends
// an item or a list early: other markers, indents, code, fences, breaks, tables, underlines.
const LINES = ["- a", "- ab c", "-  a", "-    a", "-     a", "* x", "+ y", "1. a", "2) b", "123456789. c", "1234567890. d",
  "- a|b", "  |-|-|", "  ===", "  ---", "- ", "-", "", "  ```", "```", "> q", "# h", "---", "- - -", "* * *", "- 1. a",
  "a", "  b", "\t- a", "   - a", "  - a", "    - b", "- [ ] a", "- a\t", "- я", "- #", "- <b>", "- `a`", "- *a*", "\u00a0- a"];

// A fixed seed keeps a failure reproducible.
function randomLists(count, seed) {
  const { next, pick } = seededRandom(seed);
  const out = [];
  for (let i = 0; i < count; i++) {
    const lines = [];
    // Runs of one marker make long lists; the other lines break them up.
    for (let n = 1 + Math.floor(next() * 14); n > 0; n--) lines.push(next() < 0.6 ? pick(["- a", "1. a", "* ab", "- b c"]) : pick(LINES));
    // A block without inline text before the list is kept where the list runs out only after
    // all of its block work was done: the place a bound too high by one unit shows.
    out.push([pick(["", "intro\n\n", "> ", "***\n", "    code\n\n"]), lines.join("\n"), pick(["", "\n", "\n\nafter"])].join(""));
  }
  return out;
}

test("the list's bound never cuts where the full run would not", () => {
  // Every budget up to what the whole text takes, with the bound and without it.
  // The bound is tight where the last item it counts is a table: ten units, not twelve.
  const tight = ["***\n- a\n- a|b\n  -|-", "    code\n\n1. a\n2. a|b\n   |-|", "***\n- a|b\n  -|-\n- c"];
  let early = 0;
  for (const text of [...tight, ...randomLists(300, 0x11575)]) {
    const { work } = lexWithin(text, { budget: 1e9, listBound: false });
    for (let budget = 0; budget <= work; budget++) {
      const bounded = lexWithin(text, { budget });
      const full = lexWithin(text, { budget, listBound: false });
      assert.deepEqual(answer(bounded), answer(full), `${JSON.stringify(text)} at ${budget}`);
      if (bounded.work < full.work) early++;
    }
  }
  // Most of them stopped at a list, not inside it.
  assert.ok(early > 10000, `${early} stopped early`);
});

test("a list too long for its budget stops where it starts, with the answer of the full run", () => {
  const cases = [
    ["short items", fill("- a\n", 65536)],
    ["ordered items", fill("1. a\n", 65536)],
    ["after a paragraph", `intro\n\n${fill("* ab\n", 65536)}`],
    ["in a quote", fill("> - a\n", 65536)],
    ["items of 6.4 KB", fill("- a\n", 6554)],
  ];
  for (const [name, text] of cases) {
    const budget = messageBudget(text.length);
    const early = lexWithin(text, { budget });
    const slow = lexWithin(text, { budget, listBound: false });
    assert.deepEqual(answer(early), answer(slow), name);
    assert.notEqual(early.rest, "", name);
    assert.ok(slow.work > budget && early.work < budget / 8, `${name}: ${early.work} of ${budget}`);
  }
  // Lists of real items are lexed whole at any length.
  const items = ["- Fixed the date parsing in `src/date.js`.\n", "1. Updated the documentation.\n", "- [x] reviewed\n",
    "- step\n  - detail\n"];
  for (const item of items) {
    const text = fill(item, 65536);
    assert.ok(lexWithin(text, { budget: messageBudget(text.length) }).rest === "", item);
  }
});
