// A long list of rows drawn by key. Each draw is given every row in order with what it shows; a
// row that shows the same keeps its node, a changed one is built again, moved rows are moved
// with the fewest moves, gone rows leave. Past `windowFrom` rows only the rows in and near the
// scroller's view are in the page, between two spacers that stand in for the rest, so the cost
// of a draw, a frame or a scroll does not grow with the list.
import { inOrder, longestInOrder } from "./chat-format.js";

export function createKeyedRows({
  list,
  build,
  same,
  scroller = list.parentElement,
  frame = (step) => list.ownerDocument.defaultView.requestAnimationFrame(step),
  windowFrom = 200,
  buffer = 30,
  fallbackHeight = 40,
}) {
  const doc = list.ownerDocument;
  const entries = new Map();
  const entryOfNode = new WeakMap();
  let order = [];
  let draws = 0;
  let attached = new Set();
  let rowHeight = 0;
  let scheduled = false;
  const spacer = (name) => {
    const node = doc.createElement("div");
    node.className = `row-spacer ${name}`;
    node.setAttribute("aria-hidden", "true");
    return node;
  };
  const top = spacer("before");
  const bottom = spacer("after");

  function nodeOf(entry) {
    if (!entry.node) {
      entry.node = build(entry.shown);
      entryOfNode.set(entry.node, entry);
    }
    return entry.node;
  }

  // `rows`: [{ key, shown, data }] in order; answers the entries in that order.
  function draw(rows) {
    const next = [];
    // Each draw marks the entries it lists, so that neither a repeated key nor a gone row
    // needs a set of its own: the sync draws thousands of rows every few seconds.
    const stamp = ++draws;
    const find = inOrder(order, (entry) => entry.key, (key) => entries.get(key));
    for (const { key, shown, data } of rows) {
      let entry = find(key);
      if (entry && entry.stamp === stamp) continue;
      if (!entry) {
        entry = { key, shown, node: null, stamp };
        entries.set(key, entry);
      } else if (entry.shown !== shown && !same(entry.shown, shown)) {
        entry.shown = shown;
        const old = entry.node;
        entry.node = null;
        if (old && old.parentNode === list) old.replaceWith(nodeOf(entry));
      }
      entry.stamp = stamp;
      entry.data = data;
      next.push(entry);
    }
    if (entries.size > next.length) {
      for (const [key, entry] of entries) {
        if (entry.stamp === stamp) continue;
        entry.node?.remove();
        entries.delete(key);
      }
    }
    order = next;
    place();
    return order;
  }

  // The slice of `order` in or near the view.
  function range() {
    if (order.length <= windowFrom) return [0, order.length];
    if (!rowHeight) {
      const sample = [...attached].find((entry) => entry.node.offsetHeight > 0);
      if (sample) {
        const gap = parseFloat(doc.defaultView.getComputedStyle(list).rowGap) || 0;
        rowHeight = sample.node.offsetHeight + gap;
      }
    }
    const height = rowHeight || fallbackHeight;
    const view = scroller.getBoundingClientRect();
    const box = list.getBoundingClientRect();
    const seen = Math.max(view.height, scroller.clientHeight, height * buffer);
    const from = Math.max(0, Math.floor((view.top - box.top) / height) - buffer);
    const to = Math.min(order.length, Math.ceil((view.top - box.top + seen) / height) + buffer);
    return [Math.min(from, Math.max(0, order.length - 1)), Math.max(to, Math.min(order.length, from + 1))];
  }

  function place() {
    const [from, to] = range();
    const windowed = order.length > windowFrom;
    const shown = order.slice(from, to);
    const wanted = new Set(shown);
    for (const entry of attached) if (!wanted.has(entry) && entry.node) entry.node.remove();
    attached = wanted;
    const nodes = shown.map(nodeOf);
    if (windowed) {
      if (list.firstChild !== top) list.insertBefore(top, list.firstChild);
      if (bottom.parentNode !== list) list.appendChild(bottom);
      setHeight(top, from * (rowHeight || fallbackHeight));
      setHeight(bottom, (order.length - to) * (rowHeight || fallbackHeight));
    } else {
      top.remove();
      bottom.remove();
    }
    placeInOrder(nodes, windowed ? bottom : null);
  }

  function setHeight(node, px) {
    const value = `${Math.round(px)}px`;
    if (node.style.height !== value) node.style.height = value;
  }

  // The longest run of nodes already in order stays where it is and every other node is
  // inserted beside it, so a row moved to the top is one move.
  function placeInOrder(nodes, end) {
    const position = new Map();
    let index = 0;
    for (let node = list.firstChild; node; node = node.nextSibling) position.set(node, index++);
    const staying = longestInOrder(nodes.map((node) => position.get(node) ?? -1));
    let next = end;
    for (let i = nodes.length - 1; i >= 0; i--) {
      if (!staying.has(i)) list.insertBefore(nodes[i], next);
      next = nodes[i];
    }
  }

  function onScroll() {
    if (scheduled || order.length <= windowFrom) return;
    scheduled = true;
    frame(() => {
      scheduled = false;
      place();
    });
  }
  scroller.addEventListener("scroll", onScroll, { passive: true });
  doc.defaultView.addEventListener("resize", onScroll);

  return {
    draw,
    entryOf: (node) => entryOfNode.get(node),
  };
}
