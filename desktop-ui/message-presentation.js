// Message text from a model or the local service, turned into page nodes. Nothing of the
// message reaches the HTML parser: every node is made from the lexer's tokens with
// createElement and textContent. The only markup parsed is one character reference at a time,
// already checked to be nothing but "&", letters or digits and ";".
import { lineIcon } from "./icons.js";
import { lexWithin, messageBudget } from "./markdown-lexer.js";
import { ownCopy } from "./page-utils.js";

const MAX_DEPTH = 48;
const RESET_MS = 1800;
const REFERENCE = /&(?:#[0-9]+|#x[0-9a-f]+|[a-z][a-z0-9]+);/gi;
const COPY_ICON = "M8 8h12v13H8zM16 4V2H3v14h2";
const CHECK_ICON = "m5 12 4 4L19 6";

const identity = (text) => text;

function decodeReferences(text) {
  const value = String(text ?? "");
  if (!value.includes("&")) return value;
  const scratch = document.createElement("textarea");
  return value.replace(REFERENCE, (reference) => {
    scratch.innerHTML = reference;
    return scratch.value;
  });
}

function element(tag, className, text) {
  const node = document.createElement(tag);
  if (className) node.className = className;
  if (text !== undefined) node.textContent = text;
  return node;
}


// An absolute http(s) address without credentials, normalised; anything else is no link.
function safeUrl(target) {
  let url;
  try {
    url = new URL(target);
  } catch {
    return "";
  }
  if (url.protocol !== "http:" && url.protocol !== "https:") return "";
  if (url.username || url.password) return "";
  return url.href;
}

function rawOf(tokens) {
  return tokens.map((token) => (typeof token.raw === "string" ? token.raw : String(token.text ?? ""))).join("");
}

function renderCode(token, parent, options) {
  const { tr, copy, own } = options;
  const text = own(String(token.text ?? ""));
  const block = element("div", "code-block");
  const head = element("div", "code-head");
  const word = String(token.lang ?? "").trim().split(/\s+/)[0];
  head.appendChild(element("span", "code-label", word ? own(word) : tr("Код")));
  const button = element("button", "code-copy", tr("Скопировать"));
  button.type = "button";
  button.title = tr("Скопировать код");
  button.setAttribute("aria-label", tr("Скопировать код"));
  let timer = null;
  button.addEventListener("click", async () => {
    clearTimeout(timer);
    let copied = false;
    try {
      copied = (await copy(text)) === true;
    } catch {
      copied = false;
    }
    button.textContent = tr(copied ? "Скопировано" : "Не удалось скопировать");
    timer = setTimeout(() => {
      timer = null;
      if (button.isConnected) button.textContent = tr("Скопировать");
    }, RESET_MS);
  });
  head.appendChild(button);
  block.appendChild(head);
  const pre = document.createElement("pre");
  pre.appendChild(element("code", "", text));
  block.appendChild(pre);
  parent.appendChild(block);
}

function renderLink(token, label, parent, options) {
  const href = safeUrl(decodeReferences(token.href).trim());
  if (!href) {
    parent.appendChild(label);
    return;
  }
  const link = document.createElement("a");
  link.href = href;
  link.title = token.title ? options.own(decodeReferences(token.title)) : href;
  link.rel = "noopener noreferrer";
  link.target = "_blank";
  link.appendChild(label);
  if (options.openLink) {
    const open = options.openLink;
    link.addEventListener("click", (event) => {
      event.preventDefault();
      open(href);
    });
  }
  parent.appendChild(link);
}

function listItem(item, depth, options) {
  const li = document.createElement("li");
  if (item.task) {
    const box = element("input", "markdown-checkbox");
    box.type = "checkbox";
    box.disabled = true;
    box.checked = item.checked === true;
    li.appendChild(box);
  }
  renderTokens(item.tokens || [], li, depth + 1, options);
  return li;
}

function renderList(token, parent, depth, options) {
  const list = document.createElement(token.ordered ? "ol" : "ul");
  if (token.ordered && Number.isFinite(token.start) && token.start !== 1) {
    list.setAttribute("start", String(token.start));
  }
  for (const item of token.items || []) list.appendChild(listItem(item, depth, options));
  parent.appendChild(list);
}

function renderCell(tag, cell, row, depth, options) {
  const node = document.createElement(tag);
  if (cell.align === "left" || cell.align === "center" || cell.align === "right") {
    node.style.textAlign = cell.align;
  }
  renderTokens(cell.tokens || [], node, depth + 1, options);
  row.appendChild(node);
}

function tableRow(cells, depth, options) {
  const row = document.createElement("tr");
  for (const cell of cells) renderCell("td", cell, row, depth, options);
  return row;
}

function renderTable(token, parent, depth, options) {
  const wrap = element("div", "markdown-table");
  const table = document.createElement("table");
  const head = document.createElement("thead");
  const headRow = document.createElement("tr");
  for (const cell of token.header || []) renderCell("th", cell, headRow, depth, options);
  head.appendChild(headRow);
  const body = document.createElement("tbody");
  for (const cells of token.rows || []) body.appendChild(tableRow(cells, depth, options));
  table.append(head, body);
  wrap.appendChild(table);
  parent.appendChild(wrap);
}

const WRAPPERS = { paragraph: "p", strong: "strong", em: "em", del: "del", blockquote: "blockquote" };
// Token types drawn as something other than a text node of their own (or as nothing).
const HAS_NODE = new Set(["space", "checkbox", "heading", "br", "hr", "codespan", "code", "list", "table", "link", "image"]);

const isLineToken = (token) => token.type === "br" || (token.type === "text" && !Array.isArray(token.tokens));

// A paragraph of more than `PLAIN_PART` characters made of lines alone (a log without a blank
// line): its lines are laid into parts of about that size, each a block the engine lays out only
// near the view, as the plain text of an open block is while it is written. A part holds its
// lines as one text whose line ends are kept and other white space folded (as a paragraph folds
// it), instead of a node per line and per break; a part ends where a break would have, so the
// break between two parts is the block's end. Every part is said to be wider than the column: a
// part not yet laid out has no width of its own, and the card, as wide as its widest part, would
// otherwise change its width as the reader scrolls the parts into view.
function renderLongLines(token, parent, options) {
  const paragraph = document.createElement("p");
  let lines = [];
  let size = 0;
  const close = () => {
    const text = lines.join("");
    const part = element("span", "paragraph-part", options.own(decodeReferences(text)));
    sizePlainBlock(part, lineCount(text), true);
    paragraph.appendChild(part);
    lines = [];
    size = 0;
  };
  for (const inner of token.tokens) {
    if (inner.type === "br" && size >= PLAIN_PART) {
      close();
      continue;
    }
    const text = inner.type === "br" ? "\n" : typeof inner.text === "string" ? inner.text : String(inner.raw ?? "");
    lines.push(text);
    size += text.length;
  }
  if (lines.length > 0) close();
  parent.appendChild(paragraph);
}

function renderToken(token, parent, depth, options) {
  const type = token.type;
  if (type === "space" || type === "checkbox") return;
  if (type === "paragraph" && String(token.raw ?? "").length > PLAIN_PART && (token.tokens || []).every(isLineToken)) {
    renderLongLines(token, parent, options);
  } else if (Object.hasOwn(WRAPPERS, type)) {
    const node = document.createElement(WRAPPERS[type]);
    renderTokens(token.tokens || [], node, depth + 1, options);
    parent.appendChild(node);
  } else if (type === "heading") {
    const level = Math.min(6, Math.max(1, Math.trunc(Number(token.depth)) || 1));
    const node = document.createElement(`h${level}`);
    renderTokens(token.tokens || [], node, depth + 1, options);
    parent.appendChild(node);
  } else if (type === "br" || type === "hr") {
    parent.appendChild(document.createElement(type));
  } else if (type === "codespan") {
    parent.appendChild(element("code", "inline-code", options.own(String(token.text ?? ""))));
  } else if (type === "code") {
    renderCode(token, parent, options);
  } else if (type === "list") {
    renderList(token, parent, depth, options);
  } else if (type === "table") {
    renderTable(token, parent, depth, options);
  } else if (type === "link" || type === "image") {
    const label = document.createElement("span");
    const inner = token.tokens || [];
    if (type === "image" && inner.length === 0 && !token.text) {
      label.textContent = options.tr("Изображение");
    } else {
      renderTokens(inner, label, 0, options);
    }
    renderLink(token, label, parent, options);
  } else if (type === "html") {
    parent.appendChild(document.createTextNode(options.own(String(token.raw ?? token.text ?? ""))));
  } else if (Array.isArray(token.tokens)) {
    renderTokens(token.tokens, parent, depth + 1, options);
  } else {
    const text = typeof token.text === "string" ? token.text : String(token.raw ?? "");
    parent.appendChild(document.createTextNode(options.own(decodeReferences(text))));
  }
}

// The text a token is drawn as when it is drawn as a text node alone, or null.
function plainText(token) {
  if (token.type === "html") return String(token.raw ?? token.text ?? "");
  if (Array.isArray(token.tokens) || HAS_NODE.has(token.type) || Object.hasOwn(WRAPPERS, token.type)) return null;
  return decodeReferences(typeof token.text === "string" ? token.text : String(token.raw ?? ""));
}

// Tokens drawn as text one after another ("\\\\", text beside inline tags) make one text node:
// the engine takes time growing with the square of their number to insert text nodes side by
// side, seconds for a paragraph of thirty thousand escapes.
function renderTokens(tokens, parent, depth, options) {
  if (depth > MAX_DEPTH) {
    parent.appendChild(document.createTextNode(options.own(rawOf(tokens))));
    return;
  }
  let run = [];
  const flush = () => {
    if (run.length > 0) parent.appendChild(document.createTextNode(options.own(run.length === 1 ? run[0] : run.join(""))));
    run = [];
  };
  for (const token of tokens) {
    const text = plainText(token);
    if (text !== null) {
      run.push(text);
      continue;
    }
    flush();
    renderToken(token, parent, depth, options);
  }
  flush();
}

// Longer plain text is laid into parts of about this size, each begun at a line's start, that
// the engine lays out only near the view: opening a chat whose answer is a long log costs the
// layout of what is on screen, not of all of it.
export const PLAIN_PART = 16 * 1024;

// The lines `text` takes on screen, a line longer than `WRAP_CHARS` counted as the lines it
// wraps into: a part far from the view keeps this height until it is laid out, and a part
// whose lines are thousands of characters long, taken for one line each, would all seem near
// the view and be laid out together.
const WRAP_CHARS = 80;
export function lineCount(text) {
  let lines = 0;
  for (let at = 0; at < text.length; ) {
    const end = text.indexOf("\n", at);
    const stop = end === -1 ? text.length : end;
    lines += Math.max(1, Math.ceil((stop - at) / WRAP_CHARS));
    at = stop + 1;
  }
  return lines;
}

// A line of at least this many characters is wider than a message's column can be (it is at
// most 760 pixels; a character is rarely under 2), so it wraps at the column's width.
export const WIDE_CHARS = 400;

export function hasWideLine(text) {
  for (let at = 0; at < text.length; ) {
    const end = text.indexOf("\n", at);
    const stop = end === -1 ? text.length : end;
    if (stop - at >= WIDE_CHARS) return true;
    at = stop + 1;
  }
  return false;
}

// Its height until it is first laid out. The card around a message is as wide as its widest
// line up to the column's width, and the engine finds that width by measuring every word of a
// block that is laid out, once more at every layout of the growing card, which costs as much as
// laying the block out. A block holding a line too wide for the column (`wide`) is said to be
// wider than the column instead, and is then laid out only once, at the column's width, as
// before.
export function sizePlainBlock(node, lines, wide = false) {
  node.style.setProperty("contain-intrinsic-size", `auto ${Math.max(1, lines) * 1.6}em`);
  if (!wide) return;
  node.style.setProperty("contain", "inline-size");
  node.style.setProperty("contain-intrinsic-width", "10000px");
}

// A block of plain text that grows, a direct child of a message's root: like a part of
// `plainRest`, the engine lays it out only near the view.
export function plainBlock() {
  const block = element("div", "markdown-fallback");
  block.style.setProperty("content-visibility", "auto");
  return block;
}

function plainParts(text, parent) {
  for (let at = 0; at < text.length; ) {
    let end = at + PLAIN_PART;
    if (end < text.length) {
      const line = text.indexOf("\n", end - 1);
      end = line === -1 ? text.length : line + 1;
    } else {
      end = text.length;
    }
    const piece = text.slice(at, end);
    const part = element("div", "plain-part", piece);
    sizePlainBlock(part, lineCount(piece), hasWideLine(piece));
    parent.appendChild(part);
    at = end;
  }
  return parent;
}

// The text the lexer did not reach in time, shown as the plain-text rendering shows a message.
export function plainRest(text) {
  if (text.length <= PLAIN_PART) return element("div", "markdown-fallback", text);
  return plainParts(text, element("div", "markdown-fallback"));
}

// Tokens a message is drawn with, everything inside its blocks counted, before the rest of it
// is shown as plain text. Each is a node, and a node costs the page a microsecond or more
// (several on a busy machine). Replies make a token for every eight or more characters, so
// they are drawn whole at any length; text past this many is mostly a token per character or
// two (a long run of short markup), which the plain rendering shows line for line.
const DRAWN_BASE = 20000;
const DRAWN_PER_CHAR = 1 / 4;

export function maxDrawnTokens(length) {
  return Math.floor(DRAWN_BASE + DRAWN_PER_CHAR * length);
}

// A link costs the page as much as this many other tokens: its address is parsed and checked,
// and the element gets four attributes and a listener.
const LINK_COST = 8;

// How many tokens `token` is drawn with, counted up to just past `limit`, a link as
// `LINK_COST`.
function drawnSize(token, limit) {
  let count = 0;
  const stack = [token];
  while (stack.length > 0 && count <= limit) {
    const next = stack.pop();
    count++;
    if (!next || typeof next !== "object") continue;
    if (next.type === "link" || next.type === "image") count += LINK_COST - 1;
    for (const key of ["tokens", "items", "header"]) {
      if (Array.isArray(next[key])) for (const inner of next[key]) stack.push(inner);
    }
    if (Array.isArray(next.rows)) for (const row of next.rows) if (Array.isArray(row)) for (const cell of row) stack.push(cell);
  }
  return count;
}

// The leading blocks of `tokens` drawn within `maxDrawnTokens`, and the text after them.
function withinDrawing(source, tokens, rest) {
  let left = maxDrawnTokens(source.length);
  for (let i = 0; i < tokens.length; i++) {
    const size = drawnSize(tokens[i], left);
    if (size <= left) {
      left -= size;
      continue;
    }
    const shown = tokens.slice(0, i);
    const head = shown.map((token) => String(token.raw ?? "")).join("");
    // The lexer reads line ends as "\n", and its blocks' sources follow one another.
    const lexed = source.replace(/\r\n|\r/g, "\n");
    if (!lexed.startsWith(head)) break;
    return { tokens: shown, rest: lexed.slice(head.length) };
  }
  return { tokens, rest };
}

// A message is lexed within the lexer's budget of work, the rest shown as plain text: the
// budget grows with the text, so an ordinary answer of any length is lexed whole, and the same
// text is always drawn the same, however busy the page, while a shape whose work grows with the
// square of its length stops early.
export function renderMessage(text, { tr = identity, openLink, copy = copyText } = {}) {
  const source = text === undefined || text === null ? "" : String(text);
  const root = element("div", "message-content markdown-body");
  try {
    const lexed = lexWithin(source, { budget: messageBudget(source.length) });
    const { tokens, rest } = withinDrawing(source, lexed.tokens, lexed.rest);
    renderTokens(tokens, root, 0, { tr, openLink, copy, own: identity });
    if (rest) root.appendChild(plainRest(rest));
  } catch {
    // A grammar failure (or input deep enough to exhaust the stack) still shows every
    // character the sender wrote, as plain text.
    root.replaceChildren();
    if (source.length <= PLAIN_PART) root.appendChild(document.createTextNode(source));
    else plainParts(source, root);
    root.classList.add("markdown-fallback");
  }
  return root;
}

// Appends the nodes of already lexed top-level tokens, as `renderMessage` would make them.
// `own`: true when the tokens are slices of a text that will not outlive the drawing (a live
// answer's frame): each node then holds a copy of its own text only.
export function appendMessageTokens(tokens, parent, { tr = identity, openLink, copy = copyText, own = false } = {}) {
  renderTokens(tokens, parent, 0, { tr, openLink, copy, own: own ? ownCopy : identity });
}

// Tokens are plain records: two equal ones are drawn the same.
function sameToken(a, b) {
  if (a === b) return true;
  if (typeof a !== "object" || typeof b !== "object" || a === null || b === null) return false;
  if (Array.isArray(a) !== Array.isArray(b)) return false;
  const keys = Object.keys(a);
  if (keys.length !== Object.keys(b).length) return false;
  for (const key of keys) if (!Object.hasOwn(b, key) || !sameToken(a[key], b[key])) return false;
  return true;
}

// Draws the items (or rows) of `after` into `parent`, which holds one node for each of `before`:
// the leading ones equal in both keep their nodes. False when `parent` is not as described.
function growChildren(parent, before = [], after = [], draw) {
  if (parent?.childNodes.length !== before.length) return false;
  let kept = 0;
  while (kept < before.length && kept < after.length && sameToken(before[kept], after[kept])) kept += 1;
  while (parent.childNodes.length > kept) parent.lastChild.remove();
  for (let i = kept; i < after.length; i++) parent.appendChild(draw(after[i]));
  return true;
}

const ONE_NODE = new Set(["strong", "em", "del", "br", "codespan", "link", "image"]);

// Inline tokens that each draw exactly one node, so a paragraph's children follow its tokens:
// no two of them drawn as text side by side, which make one text node.
function oneNodeEach(tokens = []) {
  return tokens.every((token, i) => ONE_NODE.has(token.type) || (plainText(token) !== null && (i === 0 || plainText(tokens[i - 1]) === null)));
}

function inlineNode(token, options) {
  const scratch = document.createDocumentFragment();
  renderTokens([token], scratch, 1, options);
  return scratch.firstChild;
}

// `node`, drawn by `appendMessageTokens` for the top-level token `before`, made to show `after`,
// the same block grown by more text: a list keeps the nodes of its unchanged items, a table
// those of its unchanged rows and a paragraph those of its unchanged inline parts, so a long
// block being written is not drawn again whole at every piece. Null when the block cannot be grown in place (another kind, other list
// markers, another table head); the caller draws `after` anew. The result is what drawing
// `after` anew makes, since a token's nodes depend on nothing but the token.
export function growBlock(node, before, after, { tr = identity, openLink, copy = copyText, own = false } = {}) {
  const options = { tr, openLink, copy, own: own ? ownCopy : identity };
  if (!node || !before || !after || before.type !== after.type) return null;
  if (sameToken(before, after)) return node;
  if (after.type === "list") {
    if (before.ordered !== after.ordered || before.start !== after.start) return null;
    return growChildren(node, before.items, after.items, (item) => listItem(item, 0, options)) ? node : null;
  }
  if (after.type === "table") {
    if (!sameToken(before.header, after.header) || !sameToken(before.align, after.align)) return null;
    const body = node.querySelector(":scope > table > tbody");
    return growChildren(body, before.rows, after.rows, (cells) => tableRow(cells, 0, options)) ? node : null;
  }
  // A paragraph keeps the nodes of its unchanged words, links and marks.
  if (after.type === "paragraph" && oneNodeEach(before.tokens) && oneNodeEach(after.tokens)) {
    return growChildren(node, before.tokens, after.tokens, (token) => inlineNode(token, options)) ? node : null;
  }
  return null;
}

// `text` may be a function, for a card whose message is still growing.
export function messageActions(text, { tr = identity, copy = copyText } = {}) {
  const row = element("div", "message-actions");
  const button = element("button", "message-copy icon-button ghost");
  button.type = "button";
  const idleTitle = tr("Скопировать сообщение");
  button.title = idleTitle;
  button.setAttribute("aria-label", idleTitle);
  button.appendChild(lineIcon([COPY_ICON]));
  const feedback = element("span", "copy-feedback");
  feedback.setAttribute("role", "status");
  row.append(button, feedback);

  let timer = null;
  button.addEventListener("click", async () => {
    clearTimeout(timer);
    timer = null;
    let copied = false;
    try {
      copied = (await copy(String((typeof text === "function" ? text() : text) ?? ""))) === true;
    } catch {
      copied = false;
    }
    // The card may have been re-rendered meanwhile; its replacement has its own button.
    if (!button.isConnected) return;
    button.replaceChildren(lineIcon([copied ? CHECK_ICON : COPY_ICON]));
    const said = tr(copied ? "Скопировано" : "Не удалось скопировать");
    feedback.textContent = said;
    button.title = said;
    clearTimeout(timer);
    timer = setTimeout(() => {
      timer = null;
      if (!button.isConnected) return;
      button.replaceChildren(lineIcon([COPY_ICON]));
      button.title = idleTitle;
      feedback.textContent = "";
    }, RESET_MS);
  });
  return row;
}

function isTextField(node) {
  return (
    node &&
    (node.tagName === "TEXTAREA" || node.tagName === "INPUT") &&
    typeof node.selectionStart === "number"
  );
}

export async function copyText(text) {
  const value = String(text ?? "");
  try {
    if (globalThis.navigator?.clipboard?.writeText) {
      await globalThis.navigator.clipboard.writeText(value);
      return true;
    }
  } catch {
    // The web view may refuse the asynchronous clipboard; the copy command still works.
  }
  const focused = document.activeElement;
  const selection = document.getSelection ? document.getSelection() : null;
  const ranges = [];
  if (selection) for (let i = 0; i < selection.rangeCount; i++) ranges.push(selection.getRangeAt(i).cloneRange());
  let fieldSelection = null;
  if (isTextField(focused)) {
    try {
      fieldSelection = [focused.selectionStart, focused.selectionEnd];
    } catch {
      fieldSelection = null;
    }
  }
  const area = document.createElement("textarea");
  area.value = value;
  area.setAttribute("readonly", "");
  area.style.position = "fixed";
  area.style.left = "-9999px";
  area.style.top = "0";
  let copied = false;
  try {
    document.body.appendChild(area);
    area.focus({ preventScroll: true });
    area.select();
    copied = document.execCommand("copy") === true;
  } catch {
    copied = false;
  } finally {
    area.remove();
    if (focused && typeof focused.focus === "function") {
      try {
        focused.focus({ preventScroll: true });
      } catch {
        // A node that cannot take the focus back keeps the page as it is.
      }
    }
    if (fieldSelection) {
      try {
        focused.setSelectionRange(fieldSelection[0], fieldSelection[1]);
      } catch {
        // Some inputs (number, email) have no text selection to restore.
      }
    } else if (selection) {
      selection.removeAllRanges();
      for (const range of ranges) selection.addRange(range);
    }
  }
  return copied;
}
