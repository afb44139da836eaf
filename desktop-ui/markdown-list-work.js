// The least work the stock list rule counts on a text, known before it runs. The rule finds
// every item of a list, then lexes each item's text as blocks, and a top-level token is kept
// only when lexed whole: a list of short items too long for what is left of the budget ran out
// of work deep inside the list, every item found and most of them lexed for nothing ("- a\n" at
// 64 KB). Where this bound is already more than is left, the rule would run out of work whatever
// it does, and the lexer stops before it starts.
//
// The bound counts only items it is sure of: the leading lines that each hold one item, a
// marker at the line's start, one to four spaces and an ASCII letter. Each such line is an item
// of its own (the next line's marker ends it at once), the letter makes it no thematic break,
// and its text starts with the letter. The work of each, as `markdown-lexer.js` counts it:
//  - the rule tests for a thematic break at every item it finds: one;
//  - the item's text is lexed as blocks, and no block before the table can start with a letter:
//    the space, indented code, fence, heading, break, quote, list, HTML and definition rules
//    each fail and the table rule is asked, ten at least;
//  - a text of one line (every item but the last) has no table's delimiter row and no setext
//    underline, and is not lexed as a top-level paragraph: the setext and text rules are asked,
//    and text takes the line. Twelve in all.
// With the list expression's own asking, `13 n - 1` for n such lines.

import { isDigit, isLetter, lineEnd } from "./markdown-chars.js";

const FOUND = 1;
const ONE_LINE_ITEM = 12;
const ANY_ITEM = 10;
const LIST_RULE = 1;

const SPACE = 0x20;

// The marker at `at` ("-", "*", "+", or one to nine digits and "." or ")") as the character
// that must repeat on every item ("." or ")" for an ordered list), and where it ends; or null.
function markerAt(src, at) {
  const c = src.charCodeAt(at);
  if (c === 0x2d || c === 0x2a || c === 0x2b) return { mark: c, end: at + 1 };
  let end = at;
  while (end < at + 9 && isDigit(src.charCodeAt(end))) end++;
  const delimiter = src.charCodeAt(end);
  if (end === at || (delimiter !== 0x2e && delimiter !== 0x29)) return null;
  return { mark: delimiter, end: end + 1 };
}

// The end of the line at `at` when it is one of the items counted, with `mark` its marker's
// (null for the first line, which sets it), or -1.
function countedLineEnd(src, at, mark) {
  const marker = markerAt(src, at);
  if (!marker || (mark !== null && marker.mark !== mark)) return -1;
  let text = marker.end;
  while (text < marker.end + 4 && src.charCodeAt(text) === SPACE) text++;
  if (text === marker.end || !isLetter(src.charCodeAt(text))) return -1;
  return lineEnd(src, text);
}

// The work of the list rule with `lines` such items leading it.
const leastFor = (lines) => (lines === 0 ? 0 : LIST_RULE + (FOUND + ONE_LINE_ITEM) * (lines - 1) + FOUND + ANY_ITEM);

// A lower bound of the work the list rule counts on `src`; it stops counting once it has
// `enough`.
export function listWorkAtLeast(src, enough = Infinity) {
  let mark = null;
  let lines = 0;
  for (let at = 0; at < src.length && leastFor(lines) < enough; ) {
    const end = countedLineEnd(src, at, mark);
    if (end === -1) break;
    mark ??= markerAt(src, at).mark;
    lines++;
    at = end + 1;
  }
  return leastFor(lines);
}
