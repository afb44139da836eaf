// The Markdown grammar of message text: the dependency's lexer with GFM and single line breaks
// as breaks, and one tokenizer rule made cheap.
//
// The stock setext-heading rule ("Title\n=====") tries a long regular expression with a
// lookahead per line at the start of every paragraph; in the web view's JavaScript engine that
// costs several microseconds per character of prose, far more than all other rules together.
// Its match can only end on an underline line (up to three spaces, then only "=" or only "-")
// found after the paragraph's first line and before its first blank line, so when no such line
// is there the rule cannot match and answers nothing without running the expression. When
// there is one, the stock rule decides, so the tokens are the stock lexer's either way.
import { Lexer, Tokenizer } from "./vendor/marked.js";

const UNDERLINE = /^ {0,3}(?:=+|-+)[ \t]*$/;
const BLANK = /^\s*$/;

// True when a line after the first of `src`, before the first blank line, could underline it.
export function mayHaveSetextUnderline(src) {
  let start = src.indexOf("\n");
  while (start !== -1) {
    const end = src.indexOf("\n", start + 1);
    const line = src.slice(start + 1, end === -1 ? src.length : end);
    if (UNDERLINE.test(line)) return true;
    // The stock rule's paragraph may not continue over a blank line that ends in a line break.
    if (end === -1 || BLANK.test(line)) return false;
    start = end;
  }
  return false;
}

export class QuickSetextTokenizer extends Tokenizer {
  lheading(src) {
    if (!mayHaveSetextUnderline(src)) return undefined;
    return super.lheading(src);
  }
}

export const LEXER_OPTIONS = Object.freeze({ gfm: true, breaks: true });

export function lexMarkdown(text) {
  return new Lexer({ ...LEXER_OPTIONS, tokenizer: new QuickSetextTokenizer() }).lex(text);
}
