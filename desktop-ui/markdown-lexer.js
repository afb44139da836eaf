// The Markdown grammar of message text: the dependency's lexer with GFM and single line breaks
// as breaks, with the expressions that are costly in the web view's engine asked less often.
//
// JavaScriptCore runs a few of the stock expressions slowly: a failed match of the thematic
// break, quote, HTML block and table rules costs time in proportion to the whole rest of the
// message (they are tried at the start of every block, so a long reply lexed in quadratic
// time), the setext-heading rule costs microseconds per character of prose, and the masking
// pass of the inline lexer about one per character. Each gets a predicate, free of regular
// expressions or trivially cheap, that answers false only where the stock expression cannot
// match (a missing marker, delimiter row or underline) or where its match changes nothing;
// the expression then fails at once. Otherwise the stock expression decides, so the tokens
// are the stock lexer's either way. The inline rules are tried at every token on the whole rest
// of the paragraph, and the engine's failed match of an anchored rule there is not always free:
// each is asked only when the rest starts with the rule's first character.
//
// Some shapes stay costly whatever is asked first (delimiters that are never closed, an
// address run whose "@" leads nowhere): `lexWithin` lexes within a budget of work and hands
// back the text it did not reach, which the page shows as plain text. The budget counts work
// (expressions asked, tokens made, characters an expression scans past what it takes), never
// time, so a text always lexes to the same tokens, however busy the page or the machine.
import { Lexer, Tokenizer } from "./vendor/marked.js";
import { STOCK_CODE_SPAN, codeSpanAt, codeSpanToken, matchCodeSpan } from "./markdown-code-span.js";
import { STOCK_LINK, matchLink } from "./markdown-link.js";
import { isDigit, isLetter, lineEnd } from "./markdown-chars.js";
import { followsStockList, lexList } from "./markdown-list.js";
import { listWorkAtLeast } from "./markdown-list-work.js";

const UNDERLINE = /^ {0,3}(?:=+|-+)[ \t]*$/;
const BLANK = /^\s*$/;
const SPACE = 0x20;
const TAB = 0x09;
const BREAK_MARKS = new Set(["-", "_", "*"]);
const ROW_MARKS = new Set(["-", "|", ":", " "]);

// True when a line after the first of `src`, before the first blank line, could underline it.
function mayHaveSetextUnderline(src) {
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

// Where the block's own text starts after the up to three spaces every block rule allows.
function markAt(src, from) {
  let at = from;
  while (at < from + 3 && src.charCodeAt(at) === SPACE) at++;
  return at;
}

// A thematic break's first line holds one of "-", "_", "*" and otherwise only blanks.
function mayBeThematicBreak(src) {
  const at = markAt(src, 0);
  const mark = src[at];
  if (!BREAK_MARKS.has(mark)) return false;
  const end = lineEnd(src, at);
  for (let i = at + 1; i < end; i++) {
    const c = src.charCodeAt(i);
    if (src[i] !== mark && c !== SPACE && c !== TAB) return false;
  }
  return true;
}

// A table needs a second line made of "-", "|", ":" and spaces only, with a "-".
function mayBeTable(src) {
  const first = src.indexOf("\n");
  if (first === -1) return false;
  const start = markAt(src, first + 1);
  const end = lineEnd(src, start);
  let dash = false;
  for (let i = start; i < end; i++) {
    if (!ROW_MARKS.has(src[i])) return false;
    if (src[i] === "-") dash = true;
  }
  return dash;
}

// An HTML block opens with "<" and then a letter, "/", "!" or "?".
function mayBeHtmlBlock(src) {
  const at = markAt(src, 0);
  return src[at] === "<" && /^[a-z/!?]$/i.test(src[at + 1] ?? "");
}

function mayBeBlockquote(src) {
  return src[markAt(src, 0)] === ">";
}

// Text the inline lexer masks links, code spans and tags out of, so that emphasis and
// strikethrough delimiters inside them are not paired. The masked copy is read only to pair a
// run of "*", "_" or "~" with one that closes it, and a closing run follows a character other
// than white space. Masking puts no such run after such a character where the text had none (it
// only blanks out spans, each ending in a visible character), so where the text holds no such
// run the masking changes nothing: code spans between lone stars ("`a` *") were masked, at a
// third of their lexing, for no pair.
const MAY_CLOSE = /\S[*_~]/;

function mayPairDelimiters(text) {
  return MAY_CLOSE.test(text);
}

// The stock inline lexer makes that masked copy by three loops (reference links, escaped
// punctuation, then links, code spans and tags) that build the whole text again at every
// match: time growing with the square of the text where matches are many ("\\\\"). The same
// copy is made here in one pass per loop and handed to the lexer through its mask hook, and the
// stock loops find nothing (`MaskRule`).
function maskEach(text, rule, swap) {
  const parts = [];
  let from = 0;
  rule.lastIndex = 0;
  for (let match; (match = rule.exec(text)) !== null; ) {
    tick();
    const instead = swap(match);
    if (instead === null) continue;
    parts.push(text.slice(from, match.index), instead);
    from = rule.lastIndex;
  }
  if (parts.length === 0) return text;
  parts.push(text.slice(from));
  return parts.join("");
}

// An escape is masked as "++". The stock loop goes on searching at the end of the match as it
// was before the swap, so after an escaped character outside the basic plane (three units
// become two) it starts one unit further on.
function maskEscapes(text, rule) {
  if (!text.includes("\\")) return text;
  const parts = [];
  let from = 0;
  rule.lastIndex = 0;
  for (let match; (match = rule.exec(text)) !== null; ) {
    tick();
    parts.push(text.slice(from, match.index), "++");
    from = match.index + match[0].length;
    rule.lastIndex = from + match[0].length - 2;
  }
  if (parts.length === 0) return text;
  parts.push(text.slice(from));
  return parts.join("");
}

function maskedForDelimiters(src, lexer) {
  if (!mayPairDelimiters(src)) return src;
  const rules = lexer.tokenizer.rules.inline;
  let masked = src;
  const labels = Object.keys(lexer.tokens.links);
  if (labels.length > 0) {
    masked = maskEach(masked, rules.reflinkSearch.plain, (match) =>
      labels.includes(match[0].slice(match[0].lastIndexOf("[") + 1, -1)) ? `[${"a".repeat(match[0].length - 2)}]` : null);
  }
  masked = maskEscapes(masked, rules.anyPunctuation.plain);
  return maskEach(masked, rules.blockSkip.plain, (match) => {
    const kept = match[2] ? match[2].length : 0;
    return `${match[0].slice(0, kept)}[${"a".repeat(match[0].length - kept - 2)}]`;
  });
}

// A masking expression of the stock loops: it finds nothing there, and replaces as the stock one
// does where the tokenizer uses it to unescape a link's target or a fence's language.
class MaskRule extends RegExp {
  static get [Symbol.species]() {
    return RegExp;
  }

  constructor(rule) {
    super(rule.source, rule.flags);
    this.plain = new RegExp(rule.source, rule.flags);
  }

  exec() {
    this.lastIndex = 0;
    return null;
  }

  // Through the string's own method, which the engine runs natively for a plain expression:
  // asked through the expression's method, unescaping a link title of 64 KB took 45 ms, not 4.
  [Symbol.replace](text, replacement) {
    return String(text).replace(this.plain, replacement);
  }
}

const MASKED = new Set(["reflinkSearch", "anyPunctuation", "blockSkip"]);
const MASK_HOOKS = Object.freeze({
  // The tokenizer reads the copy of the paragraph under way again to join text (`continuesText`).
  emStrongMask(src) {
    const masked = maskedForDelimiters(src, this.lexer);
    if (this.lexer.pass) this.lexer.pass.masked = masked;
    return masked;
  },
});

const startsWith = (marks) => (src) => marks.includes(src[0]);

const URL_START = /^(?:https?:\/\/|ftp:\/\/|www\.)/i;

function isAddressChar(c) {
  return (c >= 0x61 && c <= 0x7a) || (c >= 0x41 && c <= 0x5a) || (c >= 0x30 && c <= 0x39) || c === 0x2e || c === 0x5f ||
    c === 0x2b || c === 0x2d;
}

// A bare link starts with its scheme or "www.", or is an address: a run of letters, digits and
// "._+-" and then "@". The stock expression is asked at every word of a paragraph, and there
// the engine spends time in proportion to the rest of it.
function mayBeBareLink(src) {
  const first = src.charCodeAt(0) | 0x20;
  if ((first === 0x68 || first === 0x66 || first === 0x77) && URL_START.test(src)) return true;
  const at = addressEnd(src, 0, isAddressChar);
  return at > 0 && src.charCodeAt(at) === 0x40;
}

function addressEnd(src, from, isPart) {
  let at = from;
  while (at < src.length && isPart(src.charCodeAt(at))) at++;
  return at;
}

// The characters the stock text expression looks ahead over for an address's "@".
const TEXT_ADDRESS_MARKS = new Set([..."!#$%&'*+/=?_`{|}~-."].map((c) => c.charCodeAt(0)));
const isTextAddressChar = (c) => isDigit(c) || isLetter(c) || TEXT_ADDRESS_MARKS.has(c);
const startsLink = (src) => src[0] === "[" || (src[0] === "!" && src[1] === "[");

const AUTOLINK_ADDRESS_MARKS = new Set([..."0123456789.!#$%&'*+/=?^_`{|}~-"].map((c) => c.charCodeAt(0)));

// An inline tag: "<" and then a letter, "/", "!" or "?".
const opensTag = (c) => isLetter(c) || c === 0x2f || c === 0x21 || c === 0x3f;
const mayBeTag = (src) => src.charCodeAt(0) === 0x3c && opensTag(src.charCodeAt(1));

// An autolink: "<" and then a scheme's letter or an address's first character.
const opensAutolink = (c) => isLetter(c) || AUTOLINK_ADDRESS_MARKS.has(c);
const mayBeAutolink = (src) => src.charCodeAt(0) === 0x3c && opensAutolink(src.charCodeAt(1));

// A line break: spaces or a backslash, then the line's end.
function mayBeBreak(src) {
  const c = src.charCodeAt(0);
  if (c === 0x0a) return true;
  const next = src.charCodeAt(1);
  return (c === 0x20 && (next === 0x20 || next === 0x0a)) || (c === 0x5c && next === 0x0a);
}

// The stock expressions the predicates stand in front of. The thematic break is also tested by
// the stock list rule at every item, on the whole rest of the message.
export const GUARDS = {
  block: {
    hr: mayBeThematicBreak,
    blockquote: mayBeBlockquote,
    html: mayBeHtmlBlock,
    table: mayBeTable,
    lheading: mayHaveSetextUnderline,
  },
  inline: {
    escape: startsWith("\\"),
    tag: mayBeTag,
    autolink: mayBeAutolink,
    link: startsLink,
    reflink: startsLink,
    nolink: startsLink,
    emStrongLDelim: startsWith("*_"),
    code: startsWith("`"),
    br: mayBeBreak,
    url: mayBeBareLink,
    del: startsWith("~"),
    delLDelim: startsWith("~"),
  },
};

const always = () => true;

// The work of the `lexWithin` call under way (every expression asked, every token made
// without one, every line the paragraph rule looks at, every character scanned past what a
// step takes) and its budget, or null.
let work = null;
const OUT_OF_WORK = new Error("markdown lexing out of its budget");

function tick(cost = 1) {
  if (work === null) return;
  work.done += cost;
  if (work.done > work.budget) throw OUT_OF_WORK;
}

// The top-level alternatives of an expression's source.
function alternatives(source) {
  const out = [];
  let depth = 0;
  let inClass = false;
  let from = 0;
  for (let i = 0; i < source.length; i++) {
    const c = source[i];
    if (c === "\\") i++;
    else if (inClass) inClass = c !== "]";
    else if (c === "[") inClass = true;
    else if (c === "(") depth++;
    else if (c === ")") depth--;
    else if (c === "|" && depth === 0) {
      out.push(source.slice(from, i));
      from = i + 1;
    }
  }
  out.push(source.slice(from));
  return out;
}

// True when every way the expression matches begins at the start of the text ("^" leads each
// alternative, and without the multiline flag "^" holds nowhere else).
function anchored(rule) {
  return !rule.global && !rule.sticky && !rule.multiline && alternatives(rule.source).every((part) => part.startsWith("^"));
}

// The stock expression, run only when `may` allows a match; otherwise it fails as the stock
// one would (a global expression starts over).
//
// The engine does not see that an expression anchored by "^" can only match at the start: a
// failed match (and some that succeed) also tries every later position of the text, so each
// costs time in proportion to the rest of the message. An anchored one is asked as a sticky
// expression at 0 instead, which tries the start alone: the same matches.
class GuardedRule extends RegExp {
  static get [Symbol.species]() {
    return RegExp;
  }

  constructor(rule, may, cost = 1) {
    const once = anchored(rule);
    super(rule.source, once ? `${rule.flags}y` : rule.flags);
    this.may = may;
    this.once = once;
    this.cost = cost;
  }

  exec(text) {
    tick(this.cost);
    if (!this.may(String(text))) {
      if (this.global || this.sticky) this.lastIndex = 0;
      return null;
    }
    if (!this.once) return super.exec(text);
    // The stock expression keeps no position between matches; neither does this one.
    this.lastIndex = 0;
    const match = super.exec(text);
    this.lastIndex = 0;
    return match;
  }
}

// The stock paragraph expression: a first line, then every line that none of the block starts
// in its negative lookahead interrupts. The web view's engine spends time on each line in
// proportion to the rest of the paragraph; the same expression, with the lookahead asked line by
// line at its own place, answers the same match in time linear in the paragraph.
const PARAGRAPH_HEAD = "^([^\\n]+(?:\\n(?!";
const PARAGRAPH_TAIL = ")[^\\n]+)*)";

class LineWiseParagraph extends GuardedRule {
  constructor(rule, interrupts) {
    super(rule, always);
    this.interrupts = interrupts;
  }

  exec(text) {
    const src = String(text);
    if (src.length === 0 || src.charCodeAt(0) === 0x0a) return null;
    let end = lineEnd(src, 0);
    while (end + 1 < src.length && src.charCodeAt(end + 1) !== 0x0a) {
      tick();
      this.interrupts.lastIndex = end + 1;
      if (this.interrupts.test(src)) break;
      end = lineEnd(src, end + 1);
    }
    const raw = src.slice(0, end);
    const match = [raw, raw];
    match.index = 0;
    match.input = src;
    match.groups = undefined;
    return match;
  }
}

function lineWise(rule) {
  const source = rule.source;
  if (!source.startsWith(PARAGRAPH_HEAD) || !source.endsWith(PARAGRAPH_TAIL) || rule.global || rule.sticky) return null;
  const interrupts = source.slice(PARAGRAPH_HEAD.length, -PARAGRAPH_TAIL.length);
  return new LineWiseParagraph(rule, new RegExp(`(?:${interrupts})`, `${rule.flags}y`));
}

// The stock bare-link expression: a scheme or "www.", a run of host characters and dots, then
// everything up to white space or "<" (or else an address). The engine runs its nested
// repetition at a microsecond a character, so one long run of "www.a" took tens of
// milliseconds in one step. Where the scheme and a host character are there, the match can only
// be the text up to the first white space or "<", which is found by one scan; otherwise the
// stock expression decides (an address, or no link).
const LINK_SCHEME = /^(?:[hH][tT][tT][pP][sS]?|[fF][tT][pP]):\/\/|^www\./;
const isHostChar = (c) => isDigit(c) || isLetter(c) || c === 0x2d;
const LINK_END = /[\s<]/g;

class BareLinkRule extends GuardedRule {
  exec(text) {
    const src = String(text);
    const scheme = this.may(src) ? LINK_SCHEME.exec(src) : null;
    if (!scheme || !isHostChar(src.charCodeAt(scheme[0].length))) return super.exec(text);
    tick();
    LINK_END.lastIndex = scheme[0].length;
    const end = LINK_END.exec(src)?.index ?? src.length;
    const match = [src.slice(0, end), scheme[0], undefined];
    match.index = 0;
    match.input = src;
    match.groups = undefined;
    return match;
  }
}

// A stock expression matched by hand (`match`) where it is the one the hand matcher follows:
// the web view's engine took 150 ms over a link title of 64 KB, and asked the code span
// expression, which has a backreference, at the cost of several plain ones.
class HandRule extends GuardedRule {
  constructor(rule, may, match) {
    super(rule, may);
    this.match = match;
  }

  exec(text) {
    tick(this.cost);
    const src = String(text);
    return this.may(src) ? this.match(src) : null;
  }
}

const HAND_MATCHED = {
  link: { stock: STOCK_LINK, match: matchLink },
  code: { stock: STOCK_CODE_SPAN, match: matchCodeSpan },
};

function handMatched(name, rule) {
  const hand = Object.hasOwn(HAND_MATCHED, name) ? HAND_MATCHED[name] : null;
  return hand && rule.source === hand.stock.source && rule.flags === hand.stock.flags ? hand.match : null;
}

// The stock table expression: a head line, a delimiter row, then every line that none of the
// block starts in its negative lookahead interrupts, up to a line end other than "\n". The web
// view's engine runs that repetition at microseconds a line (a long table took hundreds of
// milliseconds in one step); asked line by line as the paragraph is, the match is the same.
const TABLE_ROWS = "(?:\\n((?:(?!";
const TABLE_TAIL = ").*(?:\\n|$))*)\\n*|$)";
const LINE_TERMINATOR = /[\n\r\u2028\u2029]/g;

class LineWiseTable extends GuardedRule {
  constructor(rule, may, head, interrupts) {
    super(rule, may);
    this.head = head;
    this.interrupts = interrupts;
  }

  exec(text) {
    tick();
    const src = String(text);
    if (!this.may(src)) return null;
    this.head.lastIndex = 0;
    const head = this.head.exec(src);
    if (!head) return null;
    let end = head[0].length;
    let rows;
    if (end < src.length) {
      let at = end + 1;
      while (at < src.length) {
        tick();
        this.interrupts.lastIndex = at;
        if (this.interrupts.test(src)) break;
        LINE_TERMINATOR.lastIndex = at;
        const stop = LINE_TERMINATOR.exec(src)?.index ?? src.length;
        if (stop < src.length && src.charCodeAt(stop) !== 0x0a) break;
        at = Math.min(stop + 1, src.length);
      }
      rows = src.slice(end + 1, at);
      end = at;
      while (src.charCodeAt(end) === 0x0a) end++;
    }
    const match = [src.slice(0, end), head[1], head[2], rows];
    match.index = 0;
    match.input = src;
    match.groups = undefined;
    return match;
  }
}

function lineWiseTable(rule, may) {
  const source = rule.source;
  const rows = source.indexOf(TABLE_ROWS);
  if (rows === -1 || !source.endsWith(TABLE_TAIL) || rule.flags !== "") return null;
  const head = new RegExp(`${source.slice(0, rows)}(?=\\n|$)`, "y");
  const interrupts = new RegExp(`(?:${source.slice(rows + TABLE_ROWS.length, -TABLE_TAIL.length)})`, "y");
  return new LineWiseTable(rule, may, head, interrupts);
}

// The expressions that find the runs closing emphasis and strikethrough are asked once for every
// run and every stretch between two runs, all the way to the closing one; the web view's engine
// takes several times a simple expression's time for each (they are written with Unicode
// classes), so delimiters nested past counting spent 100 ms of such asking before their work
// ran out. Each asking counts as what it costs.
const COSTS = { emStrongRDelimAst: 4, emStrongRDelimUnd: 4, delRDelim: 4 };

// One guarded copy per stock rule set, shared like the stock sets are; every rule is copied so
// that each asking is counted.
const guardedSets = new WeakMap();

function guarded(set, guards) {
  let copy = guardedSets.get(set);
  if (!copy) {
    copy = { ...set };
    for (const [name, rule] of Object.entries(set)) {
      if (!(rule instanceof RegExp)) continue;
      if (guards === GUARDS.inline && MASKED.has(name)) copy[name] = new MaskRule(rule);
      else if (guards === GUARDS.inline && name === "url") copy[name] = new BareLinkRule(rule, guards.url);
      else if (guards === GUARDS.inline && handMatched(name, rule)) copy[name] = new HandRule(rule, guards[name], handMatched(name, rule));
      else copy[name] = new GuardedRule(rule, guards[name] ?? always, COSTS[name]);
    }
    if (set.paragraph instanceof RegExp) copy.paragraph = lineWise(set.paragraph) ?? copy.paragraph;
    if (set.table instanceof RegExp) copy.table = lineWiseTable(set.table, guards.table ?? always) ?? copy.table;
    guardedSets.set(set, copy);
  }
  return copy;
}

// The stock list rule builds six expressions for every item of a list from its indent, and
// one for the list from its marker: the engine then compiles each anew, which cost a list of
// short items more than lexing them. None of them keeps a position between matches (no global or
// sticky flag), so one built for each indent or marker serves every item.
const PER_ITEM = ["listItemRegex", "nextBulletRegex", "hrRegex", "fencesBeginRegex", "headingBeginRegex", "htmlBeginRegex",
  "blockquoteBeginRegex"];
const builtSets = new WeakMap();

function builtOnce(other) {
  if (!other || typeof other !== "object") return other;
  let copy = builtSets.get(other);
  if (!copy) {
    copy = { ...other };
    for (const name of PER_ITEM) {
      const build = other[name];
      if (typeof build !== "function") continue;
      const built = new Map();
      copy[name] = (key) => {
        let rule = built.get(key);
        if (!rule) {
          rule = build(key);
          if (rule.global || rule.sticky) return rule;
          built.set(key, rule);
        }
        return rule;
      };
    }
    builtSets.set(other, copy);
  }
  return copy;
}

const BACKSLASH = 0x5c;
const BACKTICK = 0x60;
const TILDE = 0x7e;
const NEWLINE = 0x0a;

// The characters before which the stock text expression ends a run of text.
const TEXT_ENDS_BEFORE = new Set([..."\n\\<![`*~_"].map((c) => c.charCodeAt(0)));
// True when no inline token but text starts at `at` of `src` while the character before it was
// one-character text: then the character there ends text (it follows one-character text), and
// of those "[", "!", "<" and "*" alone start other tokens only with what follows them. `lastClose`
// is where the last "]" of `src` is: a link needs one after its "[". A "*" opens emphasis only
// where `tokenizer` finds a run that may close it after (code spans between lone stars, "`a` *").
function continuesText(src, at, lastClose, tokenizer) {
  const c = src.charCodeAt(at);
  const next = src.charCodeAt(at + 1);
  if (c === 0x5b) return lastClose < at;
  if (c === 0x21) return next !== 0x5b || lastClose < at;
  if (c === 0x3c) return !opensTag(next) && !opensAutolink(next);
  if (c === 0x2a) return !tokenizer.mayCloseWithin("*", tokenizer.lexer?.pass?.masked, src.length - at);
  return false;
}

// Where the last `mark` of `masked` that follows a character other than white space is, or -1.
function lastCloser(masked, mark) {
  for (let at = masked.lastIndexOf(mark); at > 0; at = masked.lastIndexOf(mark, at - 1)) {
    tick();
    if (!WHITE.test(masked[at - 1])) return at;
  }
  return -1;
}

// The stock inline lexer calls every method below, in turn, at each token, and each asks its
// expression. In the web view's engine such a call costs about as much as the token's own work
// even where the guard refuses at once, and text such as "[[[[" or "a\na\n" is a token or two
// per character. Each method first looks at the character its expression needs in front (the
// same test as the expression's guard) and answers "no token" as the stock method does when its
// expression fails. The commonest one-character tokens of such text are made without asking an
// expression at all: each match asked for allocates, and the engine's collector then costs more
// than the matching.
export class QuickTokenizer extends Tokenizer {
  // A list keeps none of its work unless lexed whole: one whose least work is more than is left
  // of the budget would run out of it inside, so it runs out before it starts, with the same
  // tokens kept and the same text left.
  list(src) {
    if (work?.listBound) {
      const left = work.budget - work.done;
      if (listWorkAtLeast(src, left + 1) > left) throw OUT_OF_WORK;
    }
    return followsStockList(this) ? lexList(this, src) : super.list(src);
  }

  escape(src) {
    return src.charCodeAt(0) === BACKSLASH ? super.escape(src) : undefined;
  }

  tag(src) {
    return mayBeTag(src) ? super.tag(src) : undefined;
  }

  autolink(src) {
    return mayBeAutolink(src) ? super.autolink(src) : undefined;
  }

  // A link, a reference link and a bare reference all need a "]" after their "[".
  mayLink(src) {
    if (!startsLink(src)) return false;
    const pass = this.lexer?.pass;
    return !pass || pass.lastClose >= pass.length - src.length;
  }

  // An inline link also needs a ")" after its "[": without one, the stock expression fails
  // only after trying every way to read a title that runs to the end of the text.
  link(src) {
    const pass = this.lexer?.pass;
    if (pass && pass.lastParen < pass.length - src.length) return undefined;
    return this.mayLink(src) ? super.link(src) : undefined;
  }

  reflink(src, links) {
    return this.mayLink(src) ? super.reflink(src, links) : undefined;
  }

  // Every delimiter run that can close emphasis or strikethrough follows a character other than
  // white space. Where no such run of the opening mark is left in the masked text, the stock
  // method scans all the rest of it and finds nothing: "*a *a *a " scanned the rest at every "*".
  mayClose(src, masked) {
    return this.mayCloseWithin(src[0], masked, src.length);
  }

  // False when no run of `mark` that can close is in the last `rest` characters of `masked`.
  mayCloseWithin(mark, masked, rest) {
    const pass = this.lexer?.pass;
    if (!pass || typeof masked !== "string") return true;
    pass.closers ??= {};
    if (!Object.hasOwn(pass.closers, mark)) pass.closers[mark] = lastCloser(masked, mark);
    // The stock method scans the masked text's last `rest` characters less the opening run.
    return pass.closers[mark] >= masked.length - rest;
  }

  emStrong(src, masked, prevChar) {
    const c = src.charCodeAt(0);
    if (c !== 0x2a && c !== 0x5f) return undefined;
    return this.mayClose(src, masked) ? super.emStrong(src, masked, prevChar) : undefined;
  }

  // Where the span's expression is matched by hand, its token is made from the span's bounds at
  // once: a match array and its strings cost the engine more than finding the span ("`a` *").
  codespan(src) {
    if (src.charCodeAt(0) !== BACKTICK) return undefined;
    const rule = this.rules.inline.code;
    if (!(rule instanceof HandRule) || rule.match !== matchCodeSpan) return super.codespan(src);
    tick(rule.cost);
    const span = codeSpanAt(src);
    return span ? codeSpanToken(src, span) : undefined;
  }

  // A line break before a visible character is a break whatever follows.
  br(src) {
    const c = src.charCodeAt(0);
    if (c === NEWLINE) {
      const next = src.charCodeAt(1);
      if (next > SPACE && next < 0x7f) {
        tick();
        return { type: "br", raw: "\n" };
      }
    }
    return mayBeBreak(src) ? super.br(src) : undefined;
  }

  del(src, masked, prevChar) {
    if (src.charCodeAt(0) !== TILDE) return undefined;
    return this.mayClose(src, masked) ? super.del(src, masked, prevChar) : undefined;
  }

  // The address expression scans the whole run of address characters: work where it then
  // fails.
  url(src) {
    if (!mayBeBareLink(src)) return undefined;
    const token = super.url(src);
    if (!token) tick(addressEnd(src, 0, isAddressChar));
    return token;
  }

  // Text of one character other than "`" or "~" (which start runs), at the end or before a
  // character that ends text, is that character alone, whichever way the expression matches.
  // Where the next characters would each be such a text too, with no other token starting at
  // any of them, the stock lexer joins them all to this one ("[[[[", "<<<<"): they are taken at
  // once.
  //
  // The stock expression looks ahead from the second character over a run of address
  // characters for an "@": what it scans past the text it makes is work.
  inlineText(src) {
    const first = src.charCodeAt(0);
    if (first === BACKTICK || first === TILDE || !(src.length === 1 || TEXT_ENDS_BEFORE.has(src.charCodeAt(1)))) {
      const token = super.inlineText(src);
      if (token) tick(Math.max(0, addressEnd(src, 1, isTextAddressChar) - token.raw.length));
      return token;
    }
    tick();
    const pass = this.lexer?.pass;
    const lastClose = pass ? pass.lastClose - (pass.length - src.length) : src.length;
    let end = 1;
    while (end < src.length && (end + 1 === src.length || TEXT_ENDS_BEFORE.has(src.charCodeAt(end + 1))) &&
      continuesText(src, end, lastClose, this)) {
      end++;
    }
    const raw = end === 1 ? src[0] : src.slice(0, end);
    return { type: "text", raw, text: raw, escaped: this.lexer.state.inRawBlock };
  }

  constructor(options) {
    super(options);
    // The lexer hands its tokenizer the rule set by assignment; keep the guarded copy instead.
    let rules;
    Object.defineProperty(this, "rules", {
      enumerable: true,
      get: () => rules,
      set: (value) => {
        rules = {
          ...value,
          other: builtOnce(value.other),
          block: guarded(value.block, GUARDS.block),
          inline: guarded(value.inline, GUARDS.inline),
        };
      },
    });
  }
}

export const LEXER_OPTIONS = Object.freeze({ gfm: true, breaks: true });

// Characters without which no inline token but text starts or ends ("!" opens an image only
// before "[", an address needs its "@").
const MARKUP = new Set([..."\\<[*_`~@"].map((c) => c.charCodeAt(0)));
const WHITE = /\s/;
const BARE_LINK = /:\/\/|www\./i;

// True for lines of text without inline markup, each line but the last ending in a visible
// character and each after the first starting with one: the stock inline lexer makes of them a
// text per line with a break between each two, only at a cost of a dozen expressions and
// objects per character or two ("a\na\n", a log).
function isPlainLines(src) {
  if (src.length === 0 || src.charCodeAt(0) === NEWLINE) return false;
  for (let i = 0; i < src.length; i++) {
    const c = src.charCodeAt(i);
    if (MARKUP.has(c)) return false;
    // Spaces or a backslash before the line's end belong to the break; whitespace after it to
    // the end of the text makes it no break.
    if (c === NEWLINE && (src.charCodeAt(i - 1) <= SPACE || i + 1 === src.length || WHITE.test(src[i + 1]))) return false;
  }
  return !BARE_LINK.test(src);
}

function plainLineTokens(src, tokens, escaped) {
  for (let start = 0; ; ) {
    const end = src.indexOf("\n", start);
    const line = src.slice(start, end === -1 ? src.length : end);
    tokens.push({ type: "text", raw: line, text: line, escaped });
    if (end === -1) return tokens;
    tokens.push({ type: "br", raw: "\n" });
    start = end + 1;
  }
}

// The stock lexer, keeping for the tokenizer what the inline text under way holds. Within one
// call of `inlineTokens` every text the tokenizer is asked about is what is left of that call's
// text (its end), so where a character last occurs in the whole tells whether the rest holds it.
class QuickLexer extends Lexer {
  pass = null;

  // The tokenizer's masking expressions find nothing; the hook makes the masked copy instead.
  constructor(options) {
    super({ ...options, hooks: MASK_HOOKS });
  }

  inlineTokens(src, tokens = []) {
    if (tokens.length === 0 && isPlainLines(src)) {
      tick();
      return plainLineTokens(src, tokens, this.state.inRawBlock);
    }
    const outer = this.pass;
    this.pass = { length: src.length, lastClose: src.lastIndexOf("]"), lastParen: src.lastIndexOf(")") };
    try {
      return super.inlineTokens(src, tokens);
    } finally {
      this.pass = outer;
    }
  }
}

// `links` are reference definitions known from text before this one, keyed as the lexer keys
// them; the answer's `links` holds them together with the text's own.
export function lexMarkdown(text, links = {}) {
  const lexer = new QuickLexer({ ...LEXER_OPTIONS, tokenizer: new QuickTokenizer() });
  Object.assign(lexer.tokens.links, links);
  return lexer.lex(text);
}

// The token arrays the lexer filled for `token` and everything inside it.
function ownArrays(token, out) {
  if (Array.isArray(token)) {
    out.add(token);
    for (const item of token) ownArrays(item, out);
  } else if (token && typeof token === "object") {
    for (const value of Object.values(token)) if (value && typeof value === "object") ownArrays(value, out);
  }
  return out;
}

// The leading top-level tokens that were lexed whole within the budget (the block lexer
// stopped inside the block after the last one, or the inline lexer reached `inlineDone` queue
// entries), and the text after them.
function cutAt(lexer, src, blocksDone, inlineDone) {
  const queued = new Map(lexer.inlineQueue.map((entry, at) => [entry.tokens, at]));
  // The block lexer may still have joined the next block to the last token it pushed.
  const count = blocksDone ? lexer.tokens.length : Math.max(0, lexer.tokens.length - 1);
  const tokens = [];
  for (let i = 0; i < count; i++) {
    const token = lexer.tokens[i];
    let whole = true;
    for (const array of ownArrays(token, new Set())) if (queued.has(array) && queued.get(array) >= inlineDone) whole = false;
    if (!whole) break;
    tokens.push(token);
  }
  const shown = tokens.map((token) => token.raw).join("");
  if (!src.startsWith(shown)) return { tokens: [], rest: src };
  return { tokens, rest: src.slice(shown.length) };
}

// The work a message may take, everything counted. Replies take a unit for every three to
// five characters, a run of short lines or a long list of short items about one for every
// character; the shapes whose work grows with the square of their length (delimiters never
// closed, an address run whose "@" leads nowhere) pass it within a few kilobytes, and the rest
// of them is plain text. A budget in proportion to the text keeps the time of any message in
// proportion to its length, and never cuts an ordinary reply, however long.
const WORK_PER_CHAR = 2;
const WORK_BASE = 8192;

export function messageBudget(length) {
  return WORK_BASE + WORK_PER_CHAR * length;
}

// The engine compiles each expression, and the lexer's code, at its first use: the first message
// drawn in a page would pay for it, all in one task. Two small texts that use most of them are
// lexed first, unbudgeted: in the page's idle time after it loads, or else before that message.
const WARM_UP = "# a\n\n- [ ] *b* __c__ ~~d~~ `e` [f](https://g.example \"h\") <i> &amp; \\*\n1. j\n\n> k\n\n" +
  "| l | m |\n|---|:-:|\n| n | o |\n\n```p\nq\n```\n\nr\n---\n\n***\n\n<div>\n\n[s]: https://t.example\n\n[s] www.u.example v@w.example";
// A reply of the usual blocks, long enough for the engine to compile the lexer's busy paths.
const WARM_REPLY = [
  "## What changed\n\nThe model read **three files** of the project, checked the result with `npm test` and found " +
    "the cause — `parseDate` ignored the *time zone*. See the [notes](https://docs.example/dates).\n",
  "1. Fixed the date parsing in `src/date.js`.\n2. Added a test across midnight.\n3. Updated the " +
    "documentation.\n",
  "```js\nexport function parseDate(text, zone = \"UTC\") {\n  return new Date(`${text}T00:00:00${zone}`);\n}\n```\n",
  "| File | Lines | State |\n|---|---:|:-:|\n| src/date.js | 12 | changed |\n| test/date.test.js | 40 | new |\n",
  "> The test suite passes on every supported runtime; see the ~~old~~ new notes for details,\n> and " +
    "www.example.com for the release.\n",
  "- [x] reviewed\n- [ ] released\n  - waits for _the_ next window\n\nThat is all for now: ask if anything " +
    "is unclear, or if you want the change split into smaller commits.\n",
].join("\n").repeat(2);
let warm = false;

export function warmLexer() {
  if (warm) return;
  warm = true;
  lexMarkdown(WARM_UP);
  lexMarkdown(WARM_REPLY);
}

// Lexes as `lexMarkdown` does, within `budget` units of work; the answer's `rest` is the text
// not lexed within it (empty when all of it was), which follows `tokens`, and `work` what was
// counted. `listBound: false` lexes without the list rule's bound: the answers it must equal.
export function lexWithin(text, { links = {}, budget = Infinity, listBound = true } = {}) {
  if (!(budget < Infinity)) return { tokens: lexMarkdown(text, links), rest: "" };
  warmLexer();
  const lexer = new QuickLexer({ ...LEXER_OPTIONS, tokenizer: new QuickTokenizer() });
  Object.assign(lexer.tokens.links, links);
  // What the stock `lex` does, with the budget looked at between its steps.
  const src = String(text).replace(/\r\n|\r/g, "\n");
  let blocksDone = false;
  let inlineDone = 0;
  work = { done: 0, budget, listBound };
  try {
    lexer.blockTokens(src, lexer.tokens);
    blocksDone = true;
    for (; inlineDone < lexer.inlineQueue.length; inlineDone++) {
      const next = lexer.inlineQueue[inlineDone];
      lexer.inlineTokens(next.src, next.tokens);
    }
    lexer.inlineQueue = [];
    return { tokens: lexer.tokens, rest: "", work: work.done };
  } catch (error) {
    if (error !== OUT_OF_WORK) throw error;
    return { ...cutAt(lexer, src, blocksDone, inlineDone), work: work.done };
  } finally {
    work = null;
  }
}
