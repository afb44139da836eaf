// The guarded expressions must never change a token: compared with the stock lexer over the
// benchmark corpus, hand-made edge cases and random Markdown punctuation.
import { test } from "node:test";
import assert from "node:assert/strict";
import { readFileSync } from "node:fs";
import { Lexer } from "../../desktop-ui/vendor/marked.js";
import { GUARDS, LEXER_OPTIONS, QuickTokenizer, lexMarkdown, lexWithin, messageBudget } from "../../desktop-ui/markdown-lexer.js";
import { HOSTILE_SHAPES } from "../../bench/message-shapes.mjs";
import { seededRandom } from "./seeded-random.mjs";

const stock = (text) => new Lexer({ ...LEXER_OPTIONS }).lex(text);
const same = (text) => {
  const quick = lexMarkdown(text);
  const expected = stock(text);
  assert.deepEqual(quick, expected, JSON.stringify(text));
  assert.deepEqual(quick.links, expected.links, JSON.stringify(text));
};

test("tokens equal the stock lexer's over the corpus", () => {
  const corpus = JSON.parse(readFileSync(new URL("../../bench/message-corpus.json", import.meta.url), "utf8"));
  assert.equal(corpus.length, 300);
  for (const message of corpus) same(message);
  same(corpus.join("\n\n"));
  // Within a message's budget of work, ordinary replies are lexed whole, and so is all of them
  // as one reply of 180 KB.
  for (const message of [...corpus, corpus.join("\n\n")]) {
    const { tokens, rest } = lexWithin(message, { budget: messageBudget(message.length) });
    assert.equal(rest, "");
    assert.deepEqual(tokens, stock(message));
  }
});

test("tokens equal the stock lexer's on setext edge cases", () => {
  const cases = [
    "Title\n=====", "Title\n-----\nnext", "Title\n   ===  ", "Title\n    ===", "Title\n\t===",
    "a\nb\nc\n---", "a\n\n---", "a\n \t\n===", "a\n\u00a0\n===", "a\n\u2028\n===", "a\u2028b\n===",
    "- item\n---", "> quote\n===", "# h\n===", "```\ncode\n```\n===", "a\r\n===\r\n", "a\r===",
    "| a | b |\n|---|---|\n===", "<div>\n===", "    code\n===", "a\n= =", "a\n=-=", "a\n===x",
    "[x]: https://e.example\n===", "a  \n---", "a\\\n===", "***\n---", "a\n-\nb\n=",
    "1. x\n===", "1) x\n---", "a\n> b\n===", "a\n# b\n---", "",
  ];
  for (const text of cases) same(text);
});

test("tokens equal the stock lexer's where a guard's marker is near", () => {
  const cases = [
    // thematic breaks, alone and as list items (the list rule tests for one at every item)
    "***", " - - -", "   ___\t", "    ---", "-- -x", "* * *\nnext", "_ _", "__ _", "*-*",
    "- a\n- b\n***\n- c", "- a\n* * *", "1. a\n2. b\n---", "- a\n\n  ---\n- b", "---\u00a0",
    // quotes and HTML blocks
    "   > q", "    > q", ">", "a\n> b", "<div>\nx", "   <!-- c -->", "<?x?>", "<!DOCTYPE html>",
    "< div>", "<1>", "<a href=x>\n\nb", "</p>", "<https://e.example>", "<é>", "<ſcript>",
    // inline tags and autolinks, told apart from "<" by the character after it
    "a <1b@c.example> d", "x <.y@e.example>", "<_z@e.example>", "a <!-- c --> b", "a <?p?> b", "<x+y:z> <<a>",
    // lines of plain text, and what makes a line's end more than a break
    "a\nb\nc", "a\n\u2028", "a\n\u2028b", "x\n\u00a0", "a \nb", "a  \nb", "a\t\nb", "a\nb\n ", "я\nё 1.5: x",
    "www.x\ny", "WwW.x\ny", "a ftp://b\nc", "see http now\nb", "a@b.co\nd", "# h\na", "- a\n  b\n- c", "| a |\n|---|\n| b\nc |",
    // one-character texts in a row, up to the token after them
    "<[*a*](u)", "<<![*i*](u) b", "!<_x@e.example>", "[!<!-- c -->", "<<[[x]]", "![[*a*](u)", "]<[<*b*]",
    // tables
    "a|b\n-|-", "a\n|-", "a | b\n:-: | --:\nc | d", "a\n   |---|", "a\n    |---|", "a\n- b",
    "a\u2028b\n|-|-|", "| a |\n| - |\n| b |", "a|b\n-|-\u00a0", "a\n:|", "\n|-|",
    // emphasis and strikethrough beside links, code spans and tags that the inline lexer masks
    "[*a*](u) *b*", "`*` *x*", "<span>*</span>*y*", "**[a](b**)", "~~[x](~~)~~", "a_b_ [c_](d)",
    "*a `b*` c*", "[a](<u*>) b*", "<a *b>* c", "_[x](y)_", "~[~](u)~", "*x* `y` [z](w) plain",
    "[ref]: https://e.example\n\n*[ref]* and [*ref*]",
    // delimiter runs that may close emphasis follow a character other than white space
    "*a *b*", "*a *b *", "_a _b_", "_a _b _", "~a ~b~", "~~a ~~b~~", "~a ~b ~", "*a\u00a0*b", "*a \u3000*b*", "*a\n*b*",
    "*a 😀*", "**a **b**", "*a `b*` c", "*a [x](y*) *", "a* *b", "_a [_](u) _", "*a\t*\t*", "* a *", "*a \\*", "*a &*",
  ];
  for (const text of cases) same(text);
});

test("tokens equal the stock lexer's on the shapes the web view lexes slowly", () => {
  for (const [name, make] of Object.entries(HOSTILE_SHAPES)) {
    for (const size of [64, 2048]) {
      const text = make(size);
      same(text);
      same(`intro\n\n${text}\n\n## after`);
      // With work enough, the budgeted lexer answers the same tokens and nothing left.
      const { tokens, rest } = lexWithin(text, { budget: 1e9 });
      assert.equal(rest, "", name);
      assert.deepEqual(tokens, stock(text), name);
    }
  }
});

test("delimiters that nothing closes lex whole, in work growing as their length", () => {
  // The stock inline lexer looked for a closing run after every opening one: all such text ran
  // out of its budget and was drawn plain.
  for (const name of ["_a ", "*a ", "~a ", "`a` *"]) {
    const works = [6554, 65536].map((size) => {
      const text = HOSTILE_SHAPES[name](size);
      const { tokens, rest, work } = lexWithin(text, { budget: messageBudget(text.length) });
      assert.equal(rest, "", name);
      assert.equal(tokens.map((token) => token.raw).join(""), text, name);
      return work;
    });
    assert.ok(works[1] < 12 * works[0], `${name}: ${works}`);
  }
});

test("a lexer out of work answers whole leading blocks and the text after them", () => {
  const text = "# T\n\npara *one*\n\n- a\n- b\n\n> q\n\n```\ncode\n```\n\n| a |\n|---|\n| b |\n\nend [x][r]\n\n[r]: https://e.example";
  const expected = stock(text);
  const { work } = lexWithin(text, { budget: 1e9 });
  // Stopped after every amount of work, the answer is always a prefix of the stock tokens
  // whose text, with the rest, is the whole text.
  for (let budget = 0; budget <= work; budget++) {
    const { tokens, rest } = lexWithin(text, { budget });
    assert.deepEqual([...tokens], expected.slice(0, tokens.length), `budget ${budget}`);
    assert.equal(tokens.map((t) => t.raw).join("") + rest, text, `budget ${budget}`);
    if (budget === work) assert.equal(rest, "");
  }
});

test("masked copies for pairing delimiters equal the stock lexer's where escapes and spans are many", () => {
  // The masks are made in one pass each; escaped characters outside the basic plane change
  // the masked copy's length as the stock loop does.
  const cases = [
    "\\😀\\!*a*", "*\\😀\\* b*", "\\😀😀\\**x**", "*a\\😀*b* \\😀\\😀\\*c*", "`*` \\😀 `x` *y*", "~~\\😀~~ \\😀~a~",
    "[r]: https://e.example\n\n*[r]* \\😀 [r] *x* [r]*", "*[a](b*) `c*` <d*> \\* e*", "_\\🎉_ \\🎉\\_ _x_",
    `*${"\\😀".repeat(5)}*`, `*${"\\*".repeat(300)} \`a*\``.repeat(3), `${"`a` ".repeat(200)}*x* ${"<b*> ".repeat(200)}*`,
    // The only run that can close follows a span's last character; a masked run inside the span
    // would open.
    "*a `b *` c)*", "*a `b *`*", "_a <b _> c>_", "~a [x](y ~) z)~", "~~a `~~ b`~~", "*a [b *](c)*", "*a \\* b\\**",
  ];
  for (const text of cases) same(text);
  const alphabet = ["\\", "😀", "*", "_", "~", "`", "[", "]", "(", ")", "<", ">", "a", " ", "\n", "!", "é", "\\*", "[r]"];
  for (const [i, text] of randomStrings(6000, 30, 0x6a5c, alphabet).entries()) same(i % 3 ? text : `[r]: https://x.example\n\n${text}`);
});

// A fixed seed keeps a failure reproducible.
const PUNCTUATION = ["=", "-", "#", ">", "*", "_", "`", "~", "|", ":", "[", "]", "(", ")", "!", "<", "&",
  "1", ".", "a", "b", "я", " ", "  ", "   ", "    ", "\t", "\n", "\n", "\n", "\n\n", "\\"];

function randomStrings(count, maxLength, seed, alphabet = PUNCTUATION) {
  const { next } = seededRandom(seed);
  const out = [];
  for (let i = 0; i < count; i++) {
    const length = 1 + Math.floor(next() * maxLength);
    let text = "";
    for (let j = 0; j < length; j++) text += alphabet[Math.floor(next() * alphabet.length)];
    out.push(text);
  }
  return out;
}

test("tokens equal the stock lexer's on 10,000 random strings", () => {
  for (const text of randomStrings(10000, 40, 0x5eed1234)) same(text);
});

test("a block guard refuses only text its stock expression cannot match", () => {
  const corpus = JSON.parse(readFileSync(new URL("../../bench/message-corpus.json", import.meta.url), "utf8"));
  // Every line start of the corpus is where the block rules are tried on the rest of a message.
  const texts = randomStrings(20000, 60, 0xb10c4);
  for (const message of corpus.slice(0, 60)) {
    for (let at = 0; at !== -1; at = message.indexOf("\n", at + 1)) texts.push(message.slice(at === 0 ? 0 : at + 1));
  }
  const rules = Lexer.rules.block.gfm;
  const refused = {};
  for (const [name, may] of Object.entries(GUARDS.block)) {
    refused[name] = 0;
    for (const text of texts) {
      if (may(text)) continue;
      refused[name]++;
      assert.equal(rules[name].exec(text), null, `${name}: ${JSON.stringify(text)}`);
    }
  }
  // A guard that allowed everything would pass the check above and save nothing.
  for (const [name, count] of Object.entries(refused)) assert.ok(count > texts.length / 2, `${name} refused ${count}`);

  // The paragraph expression asked line by line matches what the stock one matches.
  const paragraph = new Lexer({ ...LEXER_OPTIONS, tokenizer: new QuickTokenizer() }).tokenizer.rules.block.paragraph;
  assert.notEqual(paragraph.constructor.name, "GuardedRule");
  const lines = ["a", "", "  ", "- b", "1. c", "2. d", "# e", "> f", "```", "~~~ x", "***", "---", "| g | h |", "|---|---|",
    "<div>", "<!-- i", "<span>", "    j", "k\tl", "===", "<pre>", "*", "_ _ _"];
  const extra = [];
  for (let i = 0; i < 3000; i++) {
    let text = "";
    for (let n = 0, seed = i * 7919; n < 1 + (i % 6); n++, seed = (seed * 31 + 17) % 104729) text += (n ? "\n" : "") + lines[seed % lines.length];
    extra.push(text, `${text}\n`);
  }
  for (const text of [...texts, ...extra]) {
    const mine = paragraph.exec(text);
    const theirs = rules.paragraph.exec(text);
    assert.deepEqual(mine && [mine[0], mine[1], mine.index], theirs && [theirs[0], theirs[1], theirs.index], JSON.stringify(text));
  }

  // So does the table expression, on tables followed by every kind of line.
  const table = new Lexer({ ...LEXER_OPTIONS, tokenizer: new QuickTokenizer() }).tokenizer.rules.block.table;
  const rows = [...lines, "| 1 | 2 |", "x | y", "|", "a\u2028b", "a\rb", "c\u2029", " ", "", "  - z", "    | w |"];
  let tables = 0;
  for (let i = 0; i < 6000; i++) {
    let text = ["| a | b |", "a|b", " x "][i % 3] + "\n" + ["|---|---|", "-|-", " | :-: | --: |", "|---", "---|x"][i % 5];
    for (let n = 0, seed = i * 7877; n < i % 7; n++, seed = (seed * 31 + 11) % 100003) text += `\n${rows[seed % rows.length]}`;
    for (const variant of [text, `${text}\n`, `${text}\n\n\nnext`]) {
      const mine = table.exec(variant);
      const theirs = rules.table.exec(variant);
      if (theirs) tables++;
      assert.deepEqual(mine && [...mine.slice(0, 4), mine.index], theirs && [...theirs.slice(0, 4), theirs.index], JSON.stringify(variant));
    }
  }
  assert.ok(tables > 6000, `${tables} tables`);

  // The inline rules are tried at every token: on every suffix of the texts.
  const inline = Lexer.rules.inline.breaks;
  for (const [name, may] of Object.entries(GUARDS.inline)) {
    if (name === "blockSkip") continue;
    let count = 0;
    for (const text of texts.slice(0, 4000)) {
      for (let at = 0; at < text.length; at += 3) {
        const rest = text.slice(at);
        if (may(rest)) continue;
        count++;
        inline[name].lastIndex = 0;
        assert.equal(inline[name].exec(rest), null, `${name}: ${JSON.stringify(rest)}`);
      }
    }
    assert.ok(count > 0, name);
  }
});

test("a token made without its expression is the one the stock lexer makes", () => {
  // One-character text and line breaks are made by looking at two characters; every suffix of
  // these texts is a place the inline lexer asks for them. Text may take more than the stock
  // method's one character where the stock lexer joins the texts that follow to it.
  const texts = [...randomStrings(4000, 40, 0x7e47), ...Object.values(HOSTILE_SHAPES).map((make) => make(200)),
    "a\n\u00a0b", "a\n\u2028", "a\n\t", "a\n ", "a\n", "x\n\n", "\u00e9\nb", "\ud83d\ude00[", "a\u3000\n", "b\n\u0085"];
  const quick = new Lexer({ ...LEXER_OPTIONS, tokenizer: new QuickTokenizer() }).tokenizer;
  const plain = new Lexer({ ...LEXER_OPTIONS }).tokenizer;
  let made = 0;
  let joined = 0;
  for (const text of texts) {
    for (let at = 0; at < text.length; at++) {
      const rest = text.slice(at);
      const br = plain.br(rest);
      assert.deepEqual(quick.br(rest), br, `br: ${JSON.stringify(rest)}`);
      const one = plain.inlineText(rest);
      const mine = quick.inlineText(rest);
      if (br) made++;
      if (one) made++;
      if (mine?.raw.length > 1 && one?.raw.length === 1) {
        // Asked only where no other token starts, as the stock lexer asks for text.
        const first = new Lexer({ ...LEXER_OPTIONS }).inlineTokens(rest)[0];
        if (first.type !== "text") continue;
        assert.ok(first.raw.startsWith(mine.raw), `text: ${JSON.stringify(rest)}`);
        assert.deepEqual(mine, { ...one, raw: mine.raw, text: mine.raw }, `text: ${JSON.stringify(rest)}`);
        joined++;
      } else {
        assert.deepEqual(mine, one, `text: ${JSON.stringify(rest)}`);
      }
    }
  }
  assert.ok(made > 10000 && joined > 100, `${made} ${joined}`);
});

test("bare links and addresses equal the stock lexer's, however long their run", () => {
  // A bare link whose scheme and first host character are there is taken up to white space or
  // "<" by one scan; every other start is left to the stock expression.
  const pieces = ["www.", "WWW.", "http://", "HTTPS://", "ftp://", "a", "-", ".", "@", " ", "<", ">", "\u00a0", "\u2028",
    "\n", "(", ")", "_", "*", "~", "?", "!", "&amp;", "я", "/", ":", "\t", "\\", "[", "]"];
  for (const text of randomStrings(20000, 14, 0x11e7, pieces)) same(text);
  for (const make of [HOSTILE_SHAPES["www.a (one run)"], HOSTILE_SHAPES["www.a (runs)"]]) same(make(20000));
});
