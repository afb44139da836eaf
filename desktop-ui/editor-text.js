// The manual edit's line-ending rule: a text area holds LF alone, so the file's own convention
// is read before editing and put back before sending. A file that mixes conventions or holds a
// lone CR cannot be put back exactly, so it is refused instead of silently rewritten.
export const MIXED_LINE_ENDINGS = "mixed_or_lone_cr_line_endings_not_supported";

export function editorLineEndingMode(value) {
  const text = String(value ?? "");
  let crlf = false;
  let bareLf = false;
  for (let i = 0; i < text.length; i++) {
    const code = text.charCodeAt(i);
    if (code === 13) {
      if (text.charCodeAt(i + 1) !== 10) throw new Error(MIXED_LINE_ENDINGS);
      crlf = true;
      i++;
    } else if (code === 10) {
      bareLf = true;
    }
  }
  if (crlf && bareLf) throw new Error(MIXED_LINE_ENDINGS);
  return crlf ? "crlf" : "lf";
}

export function editorDisplayText(source) {
  return String(source ?? "").replaceAll("\r\n", "\n");
}

export function editorRestoreText(source, mode) {
  const text = String(source ?? "");
  return mode === "crlf" ? text.replaceAll("\n", "\r\n") : text;
}
