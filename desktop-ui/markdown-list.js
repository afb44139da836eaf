// The stock list rule, finding its items in one pass over the text. The stock method cuts the
// rest of the text at every line it looks at (`split` of the rest for its first line, then a new
// string for the rest after it), builds each item's first line anew character by character,
// trims every line to see whether it is blank and asks six expressions of each line that
// could start a block. In the web view's engine that cost more than lexing the items: nested
// lists, whose every line the rule looks at again at each level of nesting, spent half their
// time there. Here the lines are read in place, the six expressions are asked only where a
// line's first character could start one of their blocks, and a line without tabs is taken
// as it is. The expressions the lexer counts as work (the list rule's own, and the thematic
// break's at every item) are asked as the stock method asks them, of the same text, so the work
// and the tokens are the stock rule's. Pedantic lists are left to the stock method.

import { lineEnd } from "./markdown-chars.js";
import { isSpace } from "./markdown-link.js";

// The marks after which one of the six expressions may match, past the spaces they allow.
const BLOCK_MARKS = new Set([..."`~#<>*+-_0123456789"].map((c) => c.charCodeAt(0)));
const SPACE = 0x20;

function lineAt(src, at) {
  return src.slice(at, lineEnd(src, at));
}

// As the stock `!text.trim()`: nothing but white space and line ends.
function isBlank(text) {
  for (let i = 0; i < text.length; i++) if (!isSpace(text.charCodeAt(i))) return false;
  return true;
}

// As the stock `text.search(/[^ ]/)`.
function firstNonSpace(text) {
  for (let i = 0; i < text.length; i++) if (text.charCodeAt(i) !== SPACE) return i;
  return -1;
}

// As the stock `expandTabs`: tabs to the next stop of four columns, counted from `column`.
function expandTabs(line, column) {
  if (!line.includes("\t")) return line;
  let col = column;
  let expanded = "";
  for (const char of line) {
    if (char === "\t") {
      const added = 4 - (col % 4);
      expanded += " ".repeat(added);
      col += added;
    } else {
      expanded += char;
      col++;
    }
  }
  return expanded;
}

// False where none of the expressions that end an item at `line` (` {0,spaces}` and then a fence,
// heading, tag, quote, marker or thematic break) can match.
function mayEndItem(line, spaces) {
  let at = 0;
  while (at <= spaces && line.charCodeAt(at) === SPACE) at++;
  return at <= spaces && BLOCK_MARKS.has(line.charCodeAt(at));
}

// The item expression for a marker asked at a place of the whole text instead of the rest cut
// from it (the same match; a failed one then does not try every later place of the rest).
const stickyItems = new WeakMap();

function stickyItem(rule) {
  let sticky = stickyItems.get(rule);
  if (!sticky) {
    sticky = new RegExp(rule.source.slice(1), "y");
    stickyItems.set(rule, sticky);
  }
  return sticky;
}

// True where the lexer's options and item expression are the ones this rule follows.
const followed = new WeakMap();

export function followsStockList(tokenizer) {
  if (tokenizer.options.pedantic) return false;
  const other = tokenizer.rules.other;
  if (!followed.has(other)) {
    const item = other.listItemRegex?.("\\-");
    followed.set(other, item instanceof RegExp && item.source.startsWith("^(") && item.flags === "");
  }
  return followed.get(other);
}

export function lexList(tokenizer, src) {
  const { rules, lexer, options } = tokenizer;
  const other = rules.other;
  let cap = rules.block.list.exec(src);
  if (!cap) return undefined;
  let bull = cap[1].trim();
  const isordered = bull.length > 1;
  const list = { type: "list", raw: "", ordered: isordered, start: isordered ? +bull.slice(0, -1) : "", loose: false, items: [] };
  bull = isordered ? `\\d{1,9}\\${bull.slice(-1)}` : `\\${bull}`;
  const itemRule = stickyItem(other.listItemRegex(bull));
  let endsWithBlankLine = false;
  // The stock method's rest of the text is `src` from `at`.
  let at = 0;
  while (at < src.length) {
    let endEarly = false;
    itemRule.lastIndex = at;
    if (!(cap = itemRule.exec(src))) break;
    if (rules.block.hr.test(src.slice(at))) break;
    let raw = cap[0];
    let itemContents = "";
    at += raw.length;
    let line = expandTabs(lineAt(cap[2], 0), cap[1].length);
    let nextLine = lineAt(src, at);
    let blankLine = isBlank(line);
    let indent = 0;
    if (blankLine) {
      indent = cap[1].length + 1;
    } else {
      indent = firstNonSpace(line);
      indent = indent > 4 ? 1 : indent;
      itemContents = line.slice(indent);
      indent += cap[1].length;
    }
    if (blankLine && other.blankLine.test(nextLine)) {
      raw += `${nextLine}\n`;
      at += nextLine.length + 1;
      endEarly = true;
    }
    if (!endEarly) {
      const spaces = Math.min(3, indent - 1);
      const nextBullet = other.nextBulletRegex(indent);
      const hr = other.hrRegex(indent);
      const fencesBegin = other.fencesBeginRegex(indent);
      const headingBegin = other.headingBeginRegex(indent);
      const htmlBegin = other.htmlBeginRegex(indent);
      const blockquoteBegin = other.blockquoteBeginRegex(indent);
      while (at < src.length) {
        const rawLine = lineAt(src, at);
        nextLine = rawLine;
        const nextLineWithoutTabs = rawLine.includes("\t") ? rawLine.replace(other.tabCharGlobal, "    ") : rawLine;
        if (mayEndItem(nextLine, spaces) && (fencesBegin.test(nextLine) || headingBegin.test(nextLine) ||
          htmlBegin.test(nextLine) || blockquoteBegin.test(nextLine) || nextBullet.test(nextLine) || hr.test(nextLine))) {
          break;
        }
        if (firstNonSpace(nextLineWithoutTabs) >= indent || isBlank(nextLine)) {
          itemContents += `\n${nextLineWithoutTabs.slice(indent)}`;
        } else {
          // Not indented enough: a paragraph's lazy continuation, unless the last line was
          // another block.
          if (blankLine) break;
          if (firstNonSpace(line.replace(other.tabCharGlobal, "    ")) >= 4) break;
          if (fencesBegin.test(line) || headingBegin.test(line) || hr.test(line)) break;
          itemContents += `\n${nextLine}`;
        }
        blankLine = isBlank(nextLine);
        raw += `${rawLine}\n`;
        at += rawLine.length + 1;
        line = nextLineWithoutTabs.slice(indent);
      }
    }
    if (!list.loose) {
      if (endsWithBlankLine) list.loose = true;
      else if (other.doubleBlankLine.test(raw)) endsWithBlankLine = true;
    }
    list.items.push({
      type: "list_item",
      raw,
      task: !!options.gfm && other.listIsTask.test(itemContents),
      loose: false,
      text: itemContents,
      tokens: [],
    });
  }
  const lastItem = list.items.at(-1);
  if (!lastItem) return undefined;
  lastItem.raw = lastItem.raw.trimEnd();
  lastItem.text = lastItem.text.trimEnd();
  // The items' sources joined are the text up to `at` (and a line end past its end, which
  // the trim takes off as well).
  list.raw = src.slice(0, at).trimEnd();
  return lexItems(list, rules, lexer);
}

// The stock method's second half, as it is: each item's blocks, its task box, and whether the
// list is loose.
function lexItems(list, rules, lexer) {
  const other = rules.other;
  for (const item of list.items) {
    lexer.state.top = false;
    item.tokens = lexer.blockTokens(item.text, []);
    if (item.task) {
      item.text = item.text.replace(other.listReplaceTask, "");
      if (item.tokens[0]?.type === "text" || item.tokens[0]?.type === "paragraph") {
        item.tokens[0].raw = item.tokens[0].raw.replace(other.listReplaceTask, "");
        item.tokens[0].text = item.tokens[0].text.replace(other.listReplaceTask, "");
        for (let i = lexer.inlineQueue.length - 1; i >= 0; i--) {
          if (other.listIsTask.test(lexer.inlineQueue[i].src)) {
            lexer.inlineQueue[i].src = lexer.inlineQueue[i].src.replace(other.listReplaceTask, "");
            break;
          }
        }
      }
      const taskRaw = other.listTaskCheckbox.exec(item.raw);
      if (taskRaw) {
        const checkboxToken = { type: "checkbox", raw: `${taskRaw[0]} `, checked: taskRaw[0] !== "[ ]" };
        item.checked = checkboxToken.checked;
        if (list.loose) {
          const first = item.tokens[0];
          if (first && ["paragraph", "text"].includes(first.type) && "tokens" in first && first.tokens) {
            first.raw = checkboxToken.raw + first.raw;
            first.text = checkboxToken.raw + first.text;
            first.tokens.unshift(checkboxToken);
          } else {
            item.tokens.unshift({ type: "paragraph", raw: checkboxToken.raw, text: checkboxToken.raw, tokens: [checkboxToken] });
          }
        } else {
          item.tokens.unshift(checkboxToken);
        }
      }
    }
    if (!list.loose) {
      const spacers = item.tokens.filter((t) => t.type === "space");
      list.loose = spacers.length > 0 && spacers.some((t) => other.anyLine.test(t.raw));
    }
  }
  if (list.loose) {
    for (const item of list.items) {
      item.loose = true;
      for (const token of item.tokens) if (token.type === "text") token.type = "paragraph";
    }
  }
  return list;
}
