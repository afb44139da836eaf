// Writes url-cases.json: what node's own URL makes of every input in url-inputs.json. The
// native URL tests read that file; tests/pages/url-fixture.test.mjs checks that it is still
// what node produces. Run: node tests/url/gen-url-cases.mjs
import { readFileSync, writeFileSync } from "node:fs";
import { resolve } from "node:path";
import { fileURLToPath } from "node:url";

export const inputsUrl = new URL("./url-inputs.json", import.meta.url);
export const fixtureUrl = new URL("./url-cases.json", import.meta.url);

export function readInputs() {
  return JSON.parse(readFileSync(inputsUrl, "utf8"));
}

export function describe(input) {
  let url;
  try {
    url = new URL(input);
  } catch {
    return { input, failure: true };
  }
  return {
    input,
    href: url.href,
    scheme: url.protocol.slice(0, -1),
    username: url.username,
    password: url.password,
    hostname: url.hostname,
    port: url.port,
    pathname: url.pathname,
    search: url.search,
    hash: url.hash,
    origin: url.origin,
  };
}

export function buildFixture(inputs) {
  const cases = [];
  for (const [group, list] of Object.entries(inputs.cases)) {
    for (const input of list) cases.push({ group, ...describe(input) });
  }
  // Hosts the client refuses on purpose although node accepts them; an entry that node
  // refuses as well belongs with the ordinary cases.
  const stricter = [];
  for (const [why, list] of Object.entries(inputs.stricter)) {
    for (const input of list) {
      const described = describe(input);
      if (described.failure) {
        throw new Error(`node refuses ${JSON.stringify(input)} too; list it under "cases"`);
      }
      stricter.push({ why, ...described });
    }
  }
  // Where node's URL is wrong by the URL Standard, the inputs file gives the right values; the
  // fixture keeps what node says beside them, so a node that gets it right shows up here.
  const corrected = [];
  for (const [why, list] of Object.entries(inputs.node_differs)) {
    for (const { input, ...standard } of list) {
      const described = describe(input);
      const node = {};
      for (const key of Object.keys(standard)) {
        if (described[key] !== standard[key]) node[key] = described[key];
      }
      if (Object.keys(node).length === 0) {
        throw new Error(`node now agrees on ${JSON.stringify(input)}; list it under "cases"`);
      }
      corrected.push({ why, ...described, ...standard, node });
    }
  }
  return { cases, stricter, corrected };
}

// Every character outside printable ASCII is written as a \u escape (surrogate pairs as two),
// so the file reads the same in any editor, terminal and diff.
export function renderFixture(fixture) {
  const text = JSON.stringify(fixture, null, 2);
  return (
    text.replace(/[\u007f-\uffff]/g, (c) => "\\u" + c.charCodeAt(0).toString(16).padStart(4, "0")) +
    "\n"
  );
}

if (process.argv[1] && resolve(process.argv[1]) === fileURLToPath(import.meta.url)) {
  writeFileSync(fixtureUrl, renderFixture(buildFixture(readInputs())));
}
