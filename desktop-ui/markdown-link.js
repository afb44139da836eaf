// The stock inline link expression, matched by hand: the same match and groups, found in time
// linear in what it reads. The web view's engine runs the expression's title, a repetition of
// alternatives, at several microseconds a character: a link whose title was 64 KB of escaped
// quotes took 150 ms to match, and the equivalent expressions written other ways took longer.
//
// The expression, read as its engine tries it:
//   ^!?\[ LABEL \]\( \s* HREF (?: SEPARATOR TITLE )? \s*\)
// Each part is tried in the engine's order, and where a later part fails the earlier ones are
// tried their next way (a longer label, a shorter run of white space or address), so the first
// match found is the engine's.
export const STOCK_LINK =
  /^!?\[((?:\[(?:\\[\s\S]|[^\[\]\\])*\]|\\[\s\S]|`+(?!`)[^`]*?`+(?!`)|``+(?=\])|[^\[\]\\`])*?)\]\(\s*(<(?:\\.|[^\n<>\\])+>|[^ \t\n\x00-\x1f]*)(?:(?:[ \t]+(?:\n[ \t]*)?|\n[ \t]*)("(?:\\"?|[^"\\])*"|'(?:\\'?|[^'\\])*'|\((?:\\\)?|[^)\\])*\)))?\s*\)/;

const BACKSLASH = 0x5c;
const BACKTICK = 0x60;
const OPEN_BRACKET = 0x5b;
const CLOSE_BRACKET = 0x5d;
const OPEN_PAREN = 0x28;
const CLOSE_PAREN = 0x29;
const NEWLINE = 0x0a;

// What "\s" matches.
export function isSpace(c) {
  if (c <= 0x20) return c === 0x20 || (c >= 0x09 && c <= 0x0d);
  if (c < 0xa0) return false;
  return c === 0xa0 || c === 0x1680 || (c >= 0x2000 && c <= 0x200a) || c === 0x2028 || c === 0x2029 || c === 0x202f ||
    c === 0x205f || c === 0x3000 || c === 0xfeff;
}

// What "." does not match.
const isLineTerminator = (c) => c === NEWLINE || c === 0x0d || c === 0x2028 || c === 0x2029;
const isBlank = (c) => c === 0x20 || c === 0x09;

function skipSpace(src, at) {
  while (at < src.length && isSpace(src.charCodeAt(at))) at++;
  return at;
}

function skipBlanks(src, at) {
  while (at < src.length && isBlank(src.charCodeAt(at))) at++;
  return at;
}

function runEnd(src, at, code) {
  while (src.charCodeAt(at) === code) at++;
  return at;
}

// A bracketed part of the label, "[" to "]" with escapes and no other bracket: where it ends,
// or -1. Its repetition can give nothing back that a "]" follows.
function bracketedEnd(src, at) {
  for (let i = at + 1; i < src.length; i++) {
    const c = src.charCodeAt(i);
    if (c === BACKSLASH) {
      if (i + 1 === src.length) return -1;
      i++;
    } else if (c === OPEN_BRACKET) {
      return -1;
    } else if (c === CLOSE_BRACKET) {
      return i + 1;
    }
  }
  return -1;
}

// A code span in the label: a whole run of backticks, text without one, then the whole next run
// (the lookaheads allow no part of a run). Where it ends, or -1.
function codeEnd(src, at) {
  const close = src.indexOf("`", runEnd(src, at, BACKTICK));
  return close === -1 ? -1 : runEnd(src, close, BACKTICK);
}

// Two or more backticks to the end of their run, before the label's "]": where they end, or -1.
function ticksBeforeCloseEnd(src, at) {
  const end = runEnd(src, at, BACKTICK);
  return end - at >= 2 && src.charCodeAt(end) === CLOSE_BRACKET ? end : -1;
}

// An address in angle brackets from "<" at `at`: the position of its ">", or -1. Its
// repetition stops only before a line end, "<", ">" or a backslash it cannot take, and gives
// back nothing a ">" follows.
function angleClose(src, at) {
  let i = at + 1;
  while (i < src.length) {
    const c = src.charCodeAt(i);
    if (c === BACKSLASH) {
      if (i + 1 === src.length || isLineTerminator(src.charCodeAt(i + 1))) break;
      i += 2;
    } else if (c === NEWLINE || c === 0x3c || c === 0x3e) {
      break;
    } else {
      i++;
    }
  }
  return i > at + 1 && src.charCodeAt(i) === 0x3e ? i : -1;
}

// A title from its opening mark at `at`: the body takes every character but the closing mark
// and a backslash, and a backslash with the closing mark after it if there is one. It runs to
// the first closing mark no backslash takes (or the text's end); giving back, it then closes at
// each closing mark a backslash took, the last first. The first close with "\s*\)" after it is
// the match: its end, past the ")", and the title, or null.
function titleAt(src, at) {
  const open = src.charCodeAt(at);
  let close;
  if (open === 0x22 || open === 0x27) close = open;
  else if (open === OPEN_PAREN) close = CLOSE_PAREN;
  else return null;
  let end = at + 1;
  while (end < src.length) {
    const c = src.charCodeAt(end);
    if (c === close) break;
    end += c === BACKSLASH && src.charCodeAt(end + 1) === close ? 2 : 1;
  }
  const mark = String.fromCharCode(close);
  let candidate = end < src.length ? end : src.lastIndexOf(mark, end - 1);
  for (; candidate > at; candidate = src.lastIndexOf(mark, candidate - 1)) {
    const paren = skipSpace(src, candidate + 1);
    if (src.charCodeAt(paren) === CLOSE_PAREN) return { end: paren + 1, title: src.slice(at, candidate + 1) };
  }
  return null;
}

// Everything after the address ending at `at`: an optional separator and title, then "\s*\)".
// The separator's runs give back nothing a title can start after, so it ends in one place.
// `titles` keeps the title found from each start, since shorter runs of white space before the
// address lead to the same one.
function tailAt(src, at, titles) {
  const c = src.charCodeAt(at);
  let start = -1;
  if (isBlank(c)) {
    start = skipBlanks(src, at);
    if (src.charCodeAt(start) === NEWLINE) start = skipBlanks(src, start + 1);
  } else if (c === NEWLINE) {
    start = skipBlanks(src, at + 1);
  }
  if (start !== -1) {
    if (!titles.has(start)) titles.set(start, titleAt(src, start));
    const title = titles.get(start);
    if (title) return title;
  }
  const paren = skipSpace(src, at);
  return src.charCodeAt(paren) === CLOSE_PAREN ? { end: paren + 1, title: undefined } : null;
}

// The address and everything after it, from `at`: an address in angle brackets, else the run of
// characters above the space, from longest to shortest. An address shorter than its run ends
// before a character of the run, where no separator can start, so only "\s*\)" can follow it:
// at a ")" of the run, since white space there leads only to where a longer address failed.
function addressAt(src, at, titles) {
  if (src.charCodeAt(at) === 0x3c) {
    const close = angleClose(src, at);
    const tail = close === -1 ? null : tailAt(src, close + 1, titles);
    if (tail) return { href: src.slice(at, close + 1), ...tail };
  }
  let end = at;
  while (end < src.length && src.charCodeAt(end) > 0x20) end++;
  const tail = tailAt(src, end, titles);
  if (tail) return { href: src.slice(at, end), ...tail };
  const paren = end > at ? src.lastIndexOf(")", end - 1) : -1;
  return paren >= at ? { href: src.slice(at, paren), end: paren + 1, title: undefined } : null;
}

// What follows a label that "](" ends at `at`: the white space, longest first, then the address.
function destinationAt(src, at) {
  const titles = new Map();
  for (let start = skipSpace(src, at); start >= at; start--) {
    const found = addressAt(src, start, titles);
    if (found) return found;
  }
  return null;
}

// Where the label's part that starts at `at` ends, or -1. Only at a run of backticks may a part
// be taken two ways: a code span first, and the run alone where a "]" follows it; that end goes
// on `later`.
function partEnd(src, at, later) {
  if (at >= src.length) return -1;
  const c = src.charCodeAt(at);
  if (c === OPEN_BRACKET) return bracketedEnd(src, at);
  if (c === BACKSLASH) return at + 1 < src.length ? at + 2 : -1;
  if (c === CLOSE_BRACKET) return -1;
  if (c !== BACKTICK) return at + 1;
  const ticks = ticksBeforeCloseEnd(src, at);
  const code = codeEnd(src, at);
  if (code === -1) return ticks;
  if (ticks !== -1) later.push(ticks);
  return code;
}

// The link whose label ends at `at`, or null.
function closedAt(src, labelStart, at) {
  if (src.charCodeAt(at) !== CLOSE_BRACKET || src.charCodeAt(at + 1) !== OPEN_PAREN) return null;
  const found = destinationAt(src, at + 2);
  if (!found) return null;
  const match = [src.slice(0, found.end), src.slice(labelStart, at), found.href, found.title];
  match.index = 0;
  match.input = src;
  match.groups = undefined;
  return match;
}

// The match of `STOCK_LINK` on `src`, or null. The label is lazy: at each of its positions "]("
// and the rest are tried before the label takes one more part. Where its parts lead nowhere, the
// labels that end with a run of backticks taken alone are tried, the latest first: after such a
// run comes its "]", which no part can take.
export function matchLink(src) {
  const labelStart = src.charCodeAt(0) === 0x21 ? 2 : 1;
  if (src.charCodeAt(labelStart - 1) !== OPEN_BRACKET) return null;
  const later = [];
  for (let at = labelStart; at !== -1; at = partEnd(src, at, later)) {
    const match = closedAt(src, labelStart, at);
    if (match) return match;
  }
  while (later.length > 0) {
    const match = closedAt(src, labelStart, later.pop());
    if (match) return match;
  }
  return null;
}
