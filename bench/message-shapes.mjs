// The shapes of message text that the web view's regular-expression engine once lexed in time
// growing with the square of their length, or that take the lexer far more work or time per
// character than a reply does, each made to about `size` characters.
const fill = (unit, size) => unit.repeat(Math.max(1, Math.ceil(size / unit.length)));
const logLines = (size) => {
  let text = "";
  for (let i = 0; text.length < size; i++) text += `2026-12-15 12:00:00 INFO worker ${i % 8} processed item ${i} in 12 ms\n`;
  return text;
};

const nestedList = (size) => {
  let text = "";
  for (let i = 0; text.length < size; i++) text += `${" ".repeat((i % 4) * 2)}- item ${i}\n`;
  return text;
};

// The shapes the engine once lexed in quadratic time: the real client holds each to linear
// growth in a GUI test.
export const QUADRATIC_SHAPES = {
  "a\\n": (size) => fill("a\n", size),
  "log lines": logLines,
  "_a ": (size) => fill("_a ", size),
  "a. then @": (size) => `${fill("a.", size - 1)}@`,
  "<": (size) => fill("<", size),
  "nested *a _b / _ c*": (size) => fill("*a _b ", size / 2) + fill("_ c*", size / 2),
  'link title of \\"': (size) => `[a](b "${fill('\\"', size - 7)}`,
  "\\": (size) => fill("\\", size),
  "` a": (size) => fill("` a", size),
  "[": (size) => fill("[", size),
};

// Those and the shapes that take the lexer far more work or time per character than a reply
// does: the page tests hold their output to the stock lexer's, the message benchmark their times.
export const HOSTILE_SHAPES = {
  ...QUADRATIC_SHAPES,
  "~a ": (size) => fill("~a ", size),
  "*a ": (size) => fill("*a ", size),
  "![": (size) => fill("![", size),
  "<a": (size) => fill("<a", size),
  "- a (a list of short items)": (size) => fill("- a\n", size),
  "nested lists": (size) => nestedList(size),
  "long table": (size) => `| a | b |\n|---|---|\n${fill("| c | d |\n", size)}`,
  "www.a (one run)": (size) => fill("www.a", size),
  "www.a (runs)": (size) => fill("www.a ", size),
  'link title of \\" closed': (size) => `[a](b "${fill('\\"', size - 8)})`,
  "a. then @b": (size) => `${fill("a.", size - 2)}@b`,
  "`a` *": (size) => fill("`a` *", size),
  "a\\n\\n": (size) => fill("a\n\n", size),
};
