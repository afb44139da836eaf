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

// Writes the text only when the node reads differently: a text written again is laid out and
// painted again, and some of the page is written on every poll or stream event.
export function writeText(node, text) {
  const value = text === null ? "" : String(text);
  if (node.textContent === value && !node.firstElementChild) return;
  node.textContent = value;
}

// The same for a node's property (`hidden`, `disabled`) and attribute: a reflected attribute
// written again, even with its own value, is a change the engine restyles for and announces to
// assistive technology, and the polls write them every few seconds.
export function writeProperty(node, name, value) {
  if (node[name] !== value) node[name] = value;
}

export function writeAttribute(node, name, value) {
  const text = String(value);
  if (node.getAttribute(name) !== text) node.setAttribute(name, text);
}

// A slice of a string shares the memory of the whole string in the engine, and a node made
// from it keeps all of that alive for as long as the node lives. A growing text (a live answer,
// its reasoning) is a new string at every piece, so nodes made from slices of it would each keep
// a whole copy of the text as it was then. Two pieces joined are written out anew, at their own
// size, when the node reads them.
export function ownCopy(text) {
  const value = String(text ?? "");
  return value.length < 2 ? value : value.slice(0, 1) + value.slice(1);
}

// Whether two values read from JSON would write the same JSON text, found without writing
// either: a chat page holding a long answer is compared at every poll. Where the texts would
// still be equal (a key holding undefined, NaN) the answer may be false, never the reverse.
export function sameJson(a, b) {
  if (a === b) return true;
  if (typeof a !== "object" || typeof b !== "object" || a === null || b === null) return false;
  if (Array.isArray(a) !== Array.isArray(b)) return false;
  if (Array.isArray(a)) {
    if (a.length !== b.length) return false;
    for (let i = 0; i < a.length; i++) if (!sameJson(a[i], b[i])) return false;
    return true;
  }
  const keys = Object.keys(a);
  const others = Object.keys(b);
  if (keys.length !== others.length) return false;
  for (let i = 0; i < keys.length; i++) {
    if (keys[i] !== others[i] || !sameJson(a[keys[i]], b[keys[i]])) return false;
  }
  return true;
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

// An awaited answer belongs to the selection it was asked for (open chat, task, query, run,
// draft counter). `selection` reads that selection now; when it reads differently once the
// answer arrives, the answer (or its failure) is dropped and STALE comes back instead, so a
// late answer never paints over what the user has moved on to. Selections compare with
// Object.is, element by element when `selection` answers an array.
export const STALE = Symbol("stale");

function sameSelection(a, b) {
  if (Array.isArray(a) && Array.isArray(b)) {
    return a.length === b.length && a.every((item, index) => Object.is(item, b[index]));
  }
  return Object.is(a, b);
}

export async function unlessStale(selection, pending) {
  const asked = selection();
  try {
    const answer = await pending;
    return sameSelection(selection(), asked) ? answer : STALE;
  } catch (error) {
    if (!sameSelection(selection(), asked)) return STALE;
    throw error;
  }
}

// An installer's collaborators, declared once. A key the wiring misspells would otherwise leave
// a feature quietly switched off, so a missing required key or a key nobody declared stops the
// install with the module and the key named. `optional` holds the defaults of what is given
// only on some pages or later by design (the page's own timers, a feature installed after boot).
export function collaborators(moduleName, given, { required = [], optional = {} } = {}) {
  const supplied = given ?? {};
  const known = new Set([...required, ...Object.keys(optional)]);
  for (const key of Object.keys(supplied)) {
    if (!known.has(key)) throw new Error(`${moduleName}: unknown collaborator "${key}"`);
  }
  for (const key of required) {
    if (supplied[key] === undefined) throw new Error(`${moduleName}: missing collaborator "${key}"`);
  }
  const taken = { ...optional };
  for (const [key, value] of Object.entries(supplied)) if (value !== undefined) taken[key] = value;
  return taken;
}
