// The text of an answer that is still being written. Re-rendering a long answer for every
// piece costs tens of milliseconds in the web view, so the top-level blocks that are finished
// (text after them has begun a new block) keep their nodes, and only the unfinished tail is
// lexed and drawn again. The result is the same as rendering the whole text at once.
import { lexMarkdown } from "./markdown-lexer.js";
import { appendMessageTokens, renderMessage } from "./message-presentation.js";

export function createLiveMessage(options = {}) {
  const root = document.createElement("div");
  root.className = "message-content markdown-body";
  let finished = "";
  let tailNodes = [];
  let shown = null;
  // Reference definitions reach back to blocks drawn before them, and a lexer failure falls
  // back to plain text for the whole message: either way only a whole render is right.
  let whole = false;

  function renderWhole(text) {
    const fresh = renderMessage(text, options);
    root.className = fresh.className;
    root.replaceChildren(...fresh.childNodes);
    finished = "";
    tailNodes = [];
  }

  function nodesOf(tokens) {
    const scratch = document.createElement("div");
    appendMessageTokens(tokens, scratch, options);
    return [...scratch.childNodes];
  }

  function update(value) {
    const text = String(value ?? "");
    if (text === shown) return root;
    shown = text;
    if (!text.startsWith(finished)) {
      finished = "";
      tailNodes = [];
      root.replaceChildren();
    }
    if (whole) {
      renderWhole(text);
      return root;
    }
    const tail = text.slice(finished.length);
    try {
      const tokens = lexMarkdown(tail);
      const covered = tokens.map((token) => token.raw).join("") === tail;
      if (!covered || Object.keys(tokens.links || {}).length > 0) throw new Error("whole render needed");
      let last = tokens.length - 1;
      while (last > 0 && tokens[last].type === "space") last -= 1;
      const done = tokens.slice(0, Math.max(0, last));
      const open = tokens.slice(Math.max(0, last));
      const doneNodes = nodesOf(done);
      const openNodes = nodesOf(open);
      for (const node of tailNodes) node.remove();
      root.append(...doneNodes, ...openNodes);
      finished += done.map((token) => token.raw).join("");
      tailNodes = openNodes;
    } catch {
      whole = true;
      renderWhole(text);
    }
    return root;
  }

  return { root, update };
}
