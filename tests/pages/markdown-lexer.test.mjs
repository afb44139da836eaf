// The quick setext rule must never change a token: compared with the stock lexer over the
// benchmark corpus, hand-made edge cases and random Markdown punctuation.
import { test } from "node:test";
import assert from "node:assert/strict";
import { readFileSync } from "node:fs";
import { Lexer } from "../../desktop-ui/vendor/marked.js";
import { LEXER_OPTIONS, lexMarkdown } from "../../desktop-ui/markdown-lexer.js";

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

test("tokens equal the stock lexer's on 10,000 random strings", () => {
  // A fixed seed keeps a failure reproducible.
  let seed = 0x5eed1234;
  const next = () => {
    seed = (Math.imul(seed, 1664525) + 1013904223) >>> 0;
    return seed / 2 ** 32;
  };
  const alphabet = ["=", "-", "#", ">", "*", "_", "`", "~", "|", ":", "[", "]", "(", ")", "!", "<", "&",
    "1", ".", "a", "b", "я", " ", "  ", "   ", "    ", "\t", "\n", "\n", "\n", "\n\n", "\\"];
  for (let i = 0; i < 10000; i++) {
    const length = 1 + Math.floor(next() * 40);
    let text = "";
    for (let j = 0; j < length; j++) text += alphabet[Math.floor(next() * alphabet.length)];
    same(text);
  }
});
