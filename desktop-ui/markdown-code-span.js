// The stock code span expression, matched by hand: the same match and groups. The web view's
// engine asks an expression with a backreference at the cost of several plain ones, and text of
// many short spans ("`a` *") asked it thirteen thousand times in 64 KB.
export const STOCK_CODE_SPAN = /^(`+)([^`]|[^`][\s\S]*?[^`])\1(?!`)/;

const BACKTICK = 0x60;

function runEnd(src, at) {
  while (src.charCodeAt(at) === BACKTICK) at++;
  return at;
}

// The opening run is taken whole, since the content starts with a character other than a
// backtick; the content is the shortest that ends with such a character and is followed by as
// many backticks and then no other: it ends at the first later run of exactly that length. The
// span as [where the opening run ends, where the closing one starts, where it ends], or null.
export function codeSpanAt(src) {
  const open = runEnd(src, 0);
  if (open === 0) return null;
  for (let at = src.indexOf("`", open); at !== -1; ) {
    const end = runEnd(src, at);
    if (end - at === open) return [open, at, end];
    at = src.indexOf("`", end);
  }
  return null;
}

export function matchCodeSpan(src) {
  const span = codeSpanAt(src);
  if (!span) return null;
  const [open, close, end] = span;
  const match = [src.slice(0, end), src.slice(0, open), src.slice(open, close)];
  match.index = 0;
  match.input = src;
  match.groups = undefined;
  return match;
}

// The token the stock tokenizer makes of the span: line ends read as spaces, and one space
// taken off each end where both ends have one and something other than spaces is inside.
export function codeSpanToken(src, [open, close, end]) {
  let text = src.slice(open, close);
  if (text.includes("\n")) text = text.replace(/\n/g, " ");
  if (text.charCodeAt(0) === 0x20 && text.charCodeAt(text.length - 1) === 0x20 && /[^ ]/.test(text)) {
    text = text.substring(1, text.length - 1);
  }
  return { type: "codespan", raw: src.slice(0, end), text };
}
