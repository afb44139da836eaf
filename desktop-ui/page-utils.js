// Small DOM helpers shared by every section of the main window's script.

export function $(id) {
  return document.getElementById(id);
}

export function el(tag, className = "", text) {
  const node = document.createElement(tag);
  if (className) node.className = className;
  if (text !== undefined && text !== null) node.textContent = String(text);
  return node;
}

export function clear(node) {
  while (node && node.firstChild) node.removeChild(node.firstChild);
}

// Counts code points, so a cut never splits a surrogate pair into a broken glyph.
export function short(value, limit = 80) {
  const chars = Array.from(String(value ?? ""));
  if (chars.length <= limit) return chars.join("");
  return chars.slice(0, Math.max(0, limit - 1)).join("") + "…";
}
