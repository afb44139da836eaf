// The text of an answer that is still being written. Re-rendering a long answer for every
// piece costs tens of milliseconds in the web view, so the top-level blocks that are finished
// (text after them has begun a new block) keep their nodes, and only the unfinished tail is
// lexed and drawn again. The result is the same as rendering the whole text at once.
//
// Two shapes would still cost every frame the whole of a long text, so they are drawn as plain
// text until they end: a block that stays open past `OPEN_LIMIT` characters (a log without a
// blank line: it is lexed again only when a blank line may have closed it, within a frame's
// budget of work), and an answer whose front the stream has cut (past its size cap the text no
// longer extends what was drawn; only its end is shown). When the answer is saved, its card
// takes these nodes (`handOver`) if they are what a whole render of the saved text makes;
// otherwise the card renders it whole.
import { lexMarkdown, lexWithin, messageBudget } from "./markdown-lexer.js";
import {
  appendMessageTokens,
  growBlock,
  hasWideLine,
  lineCount,
  plainBlock,
  plainRest,
  renderMessage,
  sizePlainBlock,
} from "./message-presentation.js";
import { ownCopy } from "./page-utils.js";

export const OPEN_LIMIT = 16 * 1024;
// The work a frame may spend to find whether a long open block has ended: what a message of
// `OPEN_LIMIT` characters may take.
const FRAME_WORK = messageBudget(OPEN_LIMIT);
export const CUT_LENGTH = 1024 * 1024;
export const CUT_TAIL = 64 * 1024;
// The plain text of an open block is kept in blocks of about this size, each begun at a line's
// start: the engine lays out again only the block that grew, not all of the text before it.
export const PLAIN_BLOCK = 4 * 1024;
const BLANK_LINE = /\n[ \t]*\n/;
// Blocks drawn as one node that `growBlock` can grow in place.
const GROWING = new Set(["list", "table", "paragraph"]);

// Link labels match without regard to case and runs of white space, as the lexer keys them.
function labelText(text) {
  return text.toLowerCase().replace(/\s+/g, " ");
}

export function createLiveMessage(options = {}) {
  // The nodes of finished blocks live on; the text they are cut from is a new string every frame.
  const drawing = { ...options, own: true };
  const root = document.createElement("div");
  root.className = "message-content markdown-body";
  let finished = "";
  let tailNodes = [];
  let shown = null;
  // Reference definitions of the finished blocks: the tail is lexed with them, so its
  // references resolve as in a whole render.
  let links = {};
  // Definitions in the tail, which may still change while they are being written.
  let pending = {};
  // A lexer failure falls back to plain text for the whole message, and a repeated definition
  // leaves no token behind: from then on only a whole render is right.
  let whole = false;
  // The open block drawn as plain text: its nodes, the last of them and its size, and the text.
  let plain = null;
  // The stream has cut the answer's front.
  let cut = false;
  // The nodes went to the saved answer's card: the renderer no longer touches them.
  let handed = false;
  // The unfinished block's token and its node, the first of `tailNodes`: a list, table or
  // paragraph that grows keeps the nodes of its items, rows or inline parts that did not change.
  let open = null;

  function forget() {
    finished = "";
    tailNodes = [];
    plain = null;
    open = null;
    links = {};
    pending = {};
  }

  function renderWhole(text) {
    const fresh = renderMessage(text, options);
    root.className = fresh.className;
    root.replaceChildren(...fresh.childNodes);
    forget();
  }

  function startOver() {
    forget();
    root.replaceChildren();
  }

  // Nodes are drawn here and then moved into the root.
  const scratch = document.createElement("div");

  function nodesOf(tokens) {
    scratch.replaceChildren();
    if (tokens.length === 0) return [];
    appendMessageTokens(tokens, scratch, drawing);
    return [...scratch.childNodes];
  }

  function pendingOf(tokens) {
    const found = {};
    for (const [label, link] of Object.entries(tokens.links || {})) {
      if (!Object.hasOwn(links, label)) found[label] = `${link.href}\n${link.title ?? ""}`;
    }
    return found;
  }

  function changedLabels(found) {
    const known = (label) => (Object.hasOwn(links, label) ? `${links[label].href}\n${links[label].title ?? ""}` : undefined);
    const labels = new Set([...Object.keys(pending), ...Object.keys(found)]);
    return [...labels].filter((label) => (found[label] ?? known(label)) !== pending[label]);
  }

  // A definition that appears, changes or stops being one after blocks naming it changes
  // what those blocks show: they are drawn again, so the tail becomes the whole text.
  function lexTail(text) {
    let tokens = lexMarkdown(text.slice(finished.length), links);
    let found = pendingOf(tokens);
    const changed = finished ? changedLabels(found) : [];
    if (changed.length > 0) {
      // Folding the finished text costs a pass over all of it, so only when a definition moved.
      const named = labelText(finished);
      if (changed.some((label) => named.includes(`[${label}]`))) {
        startOver();
        tokens = lexMarkdown(text, links);
        found = pendingOf(tokens);
      }
    }
    pending = found;
    return tokens;
  }

  // The open block's text is laid into blocks of about PLAIN_BLOCK characters, each begun at a
  // line's start, that the engine lays out only near the view: a piece of megabytes (a stream
  // that outran the frames) would otherwise be laid out whole, and every block again with it.
  function addPlain(more) {
    let piece = more;
    while (piece) {
      if (!plain.last) {
        plain.last = plainBlock();
        plain.size = 0;
        plain.lines = 0;
        plain.wide = false;
        plain.nodes.push(plain.last);
        root.append(plain.last);
      }
      let take = piece.length;
      if (plain.size >= PLAIN_BLOCK) {
        take = piece.indexOf("\n") + 1 || piece.length;
      } else if (piece.length > PLAIN_BLOCK - plain.size) {
        take = piece.indexOf("\n", PLAIN_BLOCK - plain.size - 1) + 1 || piece.length;
      }
      const part = take === piece.length ? piece : piece.slice(0, take);
      plain.last.appendChild(document.createTextNode(ownCopy(part)));
      plain.size += part.length;
      plain.lines += lineCount(part);
      plain.wide ||= hasWideLine(part);
      sizePlainBlock(plain.last, plain.lines, plain.wide);
      if (plain.size >= PLAIN_BLOCK && part.endsWith("\n")) plain.last = null;
      piece = piece.slice(take);
    }
  }

  function showPlain(tail) {
    if (plain && tail.startsWith(plain.text)) {
      if (tail.length > plain.text.length) addPlain(tail.slice(plain.text.length));
    } else {
      for (const node of tailNodes) node.remove();
      open = null;
      plain = { nodes: [], last: null, size: 0, lines: 0, wide: false, text: "" };
      tailNodes = plain.nodes;
      addPlain(tail);
    }
    plain.text = tail;
  }

  // A long open block stays plain text until a blank line arrives and a lexer within a frame's
  // budget of work finds that a block after it has begun.
  function staysOpen(tail) {
    if (tail.length <= OPEN_LIMIT) return false;
    if (plain && tail.startsWith(plain.text)) {
      const from = Math.max(0, plain.text.length - 64);
      if (!BLANK_LINE.test(tail.slice(from))) return true;
    }
    const { tokens, rest } = lexWithin(tail, { links, budget: FRAME_WORK });
    return rest !== "" || tokens.filter((token) => token.type !== "space").length < 2;
  }

  // The root, once, for the card of the saved answer `value`, when the nodes drawn are those
  // of a whole render of it; null otherwise (a plain open block, a cut front, another text).
  // Building the card again would drop a whole answer's nodes at once, to the collector.
  function handOver(value) {
    if (handed || plain || cut || shown === null || String(value ?? "") !== shown) return null;
    handed = true;
    forget();
    return root;
  }

  function update(value) {
    const text = String(value ?? "");
    if (handed || text === shown) return root;
    const before = shown ?? "";
    shown = text;
    if (text.length >= CUT_LENGTH && before && !text.startsWith(before)) cut = true;
    if (cut && text.length < CUT_LENGTH) {
      cut = false;
      startOver();
    }
    if (cut) {
      forget();
      root.replaceChildren(plainRest(ownCopy(text.slice(-CUT_TAIL))));
      return root;
    }
    if (!text.startsWith(finished)) startOver();
    if (whole) {
      renderWhole(text);
      return root;
    }
    try {
      if (staysOpen(text.slice(finished.length))) {
        showPlain(text.slice(finished.length));
        return root;
      }
      const tokens = lexTail(text);
      const tail = text.slice(finished.length);
      let last = tokens.length - 1;
      while (last > 0 && tokens[last].type === "space") last -= 1;
      const done = tokens.slice(0, Math.max(0, last));
      const opened = tokens.slice(Math.max(0, last));
      const doneText = done.map((token) => token.raw).join("");
      // A list at the very end does not keep its trailing blanks in its token as written; they
      // belong to the open tail, which is drawn again with the next piece anyway.
      const openText = opened.map((token) => token.raw).join("");
      if (!tail.startsWith(doneText) || tail.slice(doneText.length).trimEnd() !== openText.trimEnd()) {
        throw new Error("whole render needed");
      }
      // The tail begins where the open block of the last drawing began: the same block, grown
      // and perhaps finished now.
      const first = done.length > 0 ? done : opened;
      const grown = open && !plain ? growBlock(open.node, open.token, first[0], drawing) : null;
      const doneNodes = grown && done.length > 0 ? [grown, ...nodesOf(done.slice(1))] : nodesOf(done);
      const openNodes = grown && done.length === 0 ? [grown, ...nodesOf(opened.slice(1))] : nodesOf(opened);
      for (const node of tailNodes) if (node !== grown) node.remove();
      plain = null;
      // The grown block stays where it is, right after the finished text.
      root.append(...[...doneNodes, ...openNodes].filter((node) => node !== grown));
      const block = opened[0];
      open = GROWING.has(block?.type) && openNodes.length > 0 ? { token: block, node: openNodes[0] } : null;
      // Definitions still being written stay out until their block is finished.
      if (Object.keys(pending).length > 0 && doneText) links = lexMarkdown(doneText, links).links;
      // A piece of the text itself rather than a concatenation: the engine would copy a
      // concatenated prefix of the whole answer out again at the next frame's comparison.
      finished = text.slice(0, finished.length + doneText.length);
      tailNodes = openNodes;
    } catch {
      whole = true;
      renderWhole(text);
    }
    return root;
  }

  return { root, update, handOver };
}
