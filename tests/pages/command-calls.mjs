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

// The top-level entries of the object literal whose "{" is at `open`, each `{ key, value }`
// with the value's text (a shorthand entry's is its key); a spread ("...x") or a computed key
// gives null, as the keys cannot be known here.
export function objectEntries(text, open) {
  const end = skipBlock(text, open);
  const body = text.slice(open + 1, end - 1);
  const entries = [];
  let entry = null;
  const close = (at) => {
    if (!entry) return;
    const value = body.slice(entry.from, at).trim().replace(/^:/, "").trim();
    entries.push({ key: entry.key, value: value || entry.key });
    entry = null;
  };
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
      entry = { key, from: i };
      expectKey = false;
      continue;
    }
    if (c === ",") { close(i); expectKey = true; i++; continue; }
    if (c === '"' || c === "'" || c === "`") { i = skipString(body, i); continue; }
    if (c === "{" || c === "[" || c === "(") { i = skipBlock(body, i); continue; }
    i++;
  }
  close(body.length);
  return entries;
}

// The top-level keys of the object literal whose "{" is at `open`; null when they cannot be
// known (see objectEntries).
export function objectKeys(text, open) {
  return objectEntries(text, open)?.map((e) => e.key) ?? null;
}

// The names a value may take when it is written as string literals: `"a"` or `c ? "a" : "b"`;
// null for any other value (a name, a call), which cannot be known here.
export function literalValues(value) {
  const one = /^(["'])([\w-]*)\1$/.exec(value);
  if (one) return [one[2]];
  const either = /^[^?"'`]+\?\s*(["'])([\w-]*)\1\s*:\s*(["'])([\w-]*)\3$/.exec(value);
  if (either) return [either[2], either[4]];
  return null;
}

function lineAt(text, index) {
  return text.slice(0, index).split("\n").length;
}

// The call of `name` whose argument list goes on at `after`.
function callAt(text, name, after, line) {
  const rest = /^\s*\{/.exec(text.slice(after, after + 200));
  const entries = rest ? objectEntries(text, after + rest[0].length - 1) : null;
  const action = entries?.find((e) => e.key === "action");
  return {
    name,
    keys: entries ? entries.map((e) => e.key) : null,
    // The action names the object may carry: [] without an "action" key, null when unknown.
    actions: entries ? (action ? literalValues(action.value) : []) : null,
    line,
  };
}

// Every command name in `text`, with the keys of the object literal that follows it (null
// when no literal follows or its keys cannot be known). `senders` name the functions that
// pass their object on to one command (`{ call: "this.#audio", command: "desktop_audio" }`):
// their calls count as calls of that command.
export function commandCalls(text, senders = []) {
  const calls = [];
  for (const m of text.matchAll(NAME)) {
    // An error the page raises itself names a code, not a command.
    if (/\bError\(\s*$/.test(text.slice(Math.max(0, m.index - 40), m.index))) continue;
    const after = m.index + m[0].length;
    const comma = /^\s*,/.exec(text.slice(after, after + 200));
    const line = lineAt(text, m.index);
    calls.push(comma ? callAt(text, m[2], after + comma[0].length, line)
      : { name: m[2], keys: null, actions: null, line });
  }
  for (const { call, command } of senders) {
    let at = text.indexOf(`${call}(`);
    while (at >= 0) {
      calls.push(callAt(text, command, at + call.length + 1, lineAt(text, at)));
      at = text.indexOf(`${call}(`, at + 1);
    }
  }
  return calls;
}

// Problems of one file against the table: unknown commands and undeclared argument keys, and
// for a command that passes actions, unknown actions and keys its action does not read.
export function checkCalls(text, table, file = "page", senders = []) {
  const byName = new Map(table.map((c) => [c.name, c]));
  const problems = [];
  for (const call of commandCalls(text, senders)) {
    const command = byName.get(call.name);
    if (!command) {
      problems.push(`${file}:${call.line}: unknown command ${call.name}`);
      continue;
    }
    const declared = new Set(command.args.map((a) => a.key));
    for (const key of call.keys ?? []) {
      if (!declared.has(key)) problems.push(`${file}:${call.line}: ${call.name} does not declare the argument ${key}`);
    }
    if (!command.actions || call.keys === null) continue;
    if (call.actions?.length === 0) problems.push(`${file}:${call.line}: ${call.name} without an action`);
    for (const name of call.actions ?? []) {
      const action = command.actions.find((a) => a.name === name);
      if (!action) {
        problems.push(`${file}:${call.line}: ${call.name} has no action ${name}`);
        continue;
      }
      for (const key of call.keys) {
        if (key !== "action" && !action.keys.includes(key)) {
          problems.push(`${file}:${call.line}: the action ${name} of ${call.name} does not read the argument ${key}`);
        }
      }
    }
  }
  return problems;
}
