// Finds the native commands that page code names ("desktop_…" string literals) and, where the
// name is followed by an object literal (`invoke("desktop_x", { a, b: 1 })`), that object's
// top-level keys. Small and lexical on purpose: page code is our own, plain JavaScript.

const NAME = /(["'`])(desktop_[a-z0-9_]+)\1/g;

// Skips a string or template literal starting at `i` (its opening quote); answers the index
// after it. Template substitutions are skipped with their braces balanced.
function skipString(text, i) {
  const quote = text[i];
  for (let j = i + 1; j < text.length; j++) {
    const c = text[j];
    if (c === "\\") { j++; continue; }
    if (c === quote) return j + 1;
    if (quote === "`" && c === "$" && text[j + 1] === "{") j = skipBlock(text, j + 1) - 1;
  }
  return text.length;
}

// Skips a bracketed block starting at `i` (its opener); answers the index after its closer.
function skipBlock(text, i) {
  let depth = 0;
  for (let j = i; j < text.length; j++) {
    const c = text[j];
    if (c === '"' || c === "'" || c === "`") { j = skipString(text, j) - 1; continue; }
    if (c === "/" && text[j + 1] === "/") { j = text.indexOf("\n", j); if (j < 0) return text.length; continue; }
    if (c === "/" && text[j + 1] === "*") { j = text.indexOf("*/", j + 2) + 1; if (j <= 0) return text.length; continue; }
    if (c === "{" || c === "[" || c === "(") depth++;
    if (c === "}" || c === "]" || c === ")") { depth--; if (depth === 0) return j + 1; }
  }
  return text.length;
}

// The top-level keys of the object literal whose "{" is at `open`; a spread ("...x") gives
// null, as its keys cannot be known here.
export function objectKeys(text, open) {
  const end = skipBlock(text, open);
  const body = text.slice(open + 1, end - 1);
  const keys = [];
  let i = 0;
  let expectKey = true;
  while (i < body.length) {
    const c = body[i];
    if (/\s/.test(c)) { i++; continue; }
    if (c === "/" && (body[i + 1] === "/" || body[i + 1] === "*")) {
      i = body[i + 1] === "/" ? (body.indexOf("\n", i) + 1 || body.length) : body.indexOf("*/", i) + 2;
      continue;
    }
    if (expectKey) {
      if (body.startsWith("...", i)) return null;
      let key;
      if (c === '"' || c === "'") {
        const after = skipString(body, i);
        key = body.slice(i + 1, after - 1);
        i = after;
      } else {
        const m = /^[A-Za-z_$][\w$]*/.exec(body.slice(i));
        if (!m) return null;  // a computed key: unknown
        key = m[0];
        i += key.length;
      }
      keys.push(key);
      expectKey = false;
      continue;
    }
    if (c === ",") { expectKey = true; i++; continue; }
    if (c === '"' || c === "'" || c === "`") { i = skipString(body, i); continue; }
    if (c === "{" || c === "[" || c === "(") { i = skipBlock(body, i); continue; }
    i++;
  }
  return keys;
}

// Every command name in `text`, with the keys of the object literal that follows it (null
// when no literal follows or its keys cannot be known).
export function commandCalls(text) {
  const calls = [];
  for (const m of text.matchAll(NAME)) {
    // An error the page raises itself names a code, not a command.
    if (/\bError\(\s*$/.test(text.slice(Math.max(0, m.index - 40), m.index))) continue;
    const after = m.index + m[0].length;
    const rest = /^\s*,\s*\{/.exec(text.slice(after, after + 200));
    const keys = rest ? objectKeys(text, after + rest[0].length - 1) : null;
    const line = text.slice(0, m.index).split("\n").length;
    calls.push({ name: m[2], keys, line });
  }
  return calls;
}

// Problems of one file against the table: unknown commands and undeclared argument keys.
export function checkCalls(text, table, file = "page") {
  const byName = new Map(table.map((c) => [c.name, c]));
  const problems = [];
  for (const call of commandCalls(text)) {
    const command = byName.get(call.name);
    if (!command) {
      problems.push(`${file}:${call.line}: unknown command ${call.name}`);
      continue;
    }
    const declared = new Set(command.args.map((a) => a.key));
    for (const key of call.keys ?? []) {
      if (!declared.has(key)) problems.push(`${file}:${call.line}: ${call.name} does not declare the argument ${key}`);
    }
  }
  return problems;
}
