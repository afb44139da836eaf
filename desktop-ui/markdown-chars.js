// Character classes and line ends the hand-written Markdown matchers share, on UTF-16 code units.

export const isDigit = (c) => c >= 0x30 && c <= 0x39;

// An ASCII letter, either case.
export const isLetter = (c) => (c | 0x20) >= 0x61 && (c | 0x20) <= 0x7a;

// Where the line holding `from` ends: its "\n", or the end of the text.
export function lineEnd(src, from) {
  const end = src.indexOf("\n", from);
  return end === -1 ? src.length : end;
}
