// The build-time bundler that serves the call window's modules as one file: a bundle must
// behave as the modules did (order of evaluation, bindings, URLs a module works out from its
// own place), refuse what it cannot keep, and the served call.js must be the whole call page.
import { test } from "node:test";
import assert from "node:assert/strict";
import { spawnSync } from "node:child_process";
import { copyFileSync, mkdtempSync, mkdirSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { dirname, join } from "node:path";
import { fileURLToPath, pathToFileURL } from "node:url";

const buildDir = process.env.YUVO_BUILD_DIR;
if (!buildDir) throw new Error("YUVO_BUILD_DIR must name the build directory (ctest sets it)");
const tool = join(buildDir, "yuvo_bundle_modules");
const uiDir = fileURLToPath(new URL("../../desktop-ui/", import.meta.url));

function tree(files) {
  const root = mkdtempSync(join(tmpdir(), "yuvo-bundle-"));
  for (const [path, text] of Object.entries(files)) {
    mkdirSync(dirname(join(root, path)), { recursive: true });
    writeFileSync(join(root, path), text);
  }
  return root;
}

function bundle(root, entry, out) {
  return spawnSync(tool, ["--root", root, "--entry", entry, "--out", out], { encoding: "utf8" });
}

// Each module logs its evaluation; `shared.js` is imported from two places, once renamed.
const GRAPH = {
  "package.json": '{"type":"module"}',
  "main.js": `import { first, SHARED_AGAIN as shared } from "./first.js";
import {
  second,
  Box,
  nested as deep,
} from "./dir/second.js";
globalThis.bundleLog.push("main");
export const result = { first: first(), shared, second: second(), deep: deep(), box: new Box().value };
export async function later() {
  return (await import("./dir/lazy.js")).lazy;
}
`,
  "first.js": `import { SHARED } from "./shared.js";
globalThis.bundleLog.push("first");
export function first() { return \`first+\${SHARED}\`; }
export const SHARED_AGAIN = SHARED;
`,
  "shared.js": `globalThis.bundleLog.push("shared");
export const SHARED = "s";
`,
  "dir/second.js": `import { SHARED } from "../shared.js";
globalThis.bundleLog.push("second");
export function second() { return new URL("./asset.bin", import.meta.url).pathname.split("/").slice(-2).join("/"); }
export async function nested() { return \`deep+\${SHARED}\`; }
export class Box { constructor() { this.value = SHARED + "!"; } }
export const lazyPath = () => import("./lazy.js");
`,
  "dir/lazy.js": 'export const lazy = "lazy loaded from dir/";\n',
};

test("a bundle evaluates, binds and resolves URLs as its modules did", async () => {
  const root = tree(GRAPH);
  const out = join(root, "bundle.js");
  const made = bundle(root, "main.js", out);
  assert.equal(made.status, 0, made.stderr);
  const text = readFileSync(out, "utf8");
  assert.doesNotMatch(text, /^import /m, "a static import is left in the bundle");

  globalThis.bundleLog = [];
  const modules = await import(pathToFileURL(join(root, "main.js")).href);
  const moduleLog = globalThis.bundleLog;
  globalThis.bundleLog = [];
  const bundled = await import(pathToFileURL(out).href);
  assert.deepEqual(globalThis.bundleLog, moduleLog);
  assert.deepEqual(moduleLog, ["shared", "first", "second", "main"]);
  assert.deepEqual(Object.keys(bundled).sort(), Object.keys(modules).sort());
  assert.deepEqual({ ...bundled.result, deep: await bundled.result.deep }, { ...modules.result, deep: await modules.result.deep });
  assert.equal(bundled.result.second, "dir/asset.bin");
  assert.equal(await bundled.later(), await modules.later());
  rmSync(root, { recursive: true });
});

test("forms a bundle cannot keep stop the build, naming the place", () => {
  const cases = [
    ["export default", { "a.js": "export default 1;\n" }, /a\.js:1: unsupported export/],
    ["export let (not live once copied)", { "a.js": "export let n = 1;\n" }, /a\.js:1: unsupported export/],
    ["export list", { "a.js": "const n = 1;\nexport { n };\n" }, /a\.js:2: unsupported export/],
    ["namespace import", { "a.js": 'import * as b from "./b.js";\n', "b.js": "" }, /a\.js:1: unsupported import/],
    ["bare side-effect import", { "a.js": 'import "./b.js";\n', "b.js": "" }, /a\.js:1: unsupported import/],
    ["package import", { "a.js": 'import { x } from "pkg";\n' }, /a\.js:1: import of 'pkg' is not relative/],
    ["import out of the root", { "a.js": 'import { x } from "../b.js";\n' }, /is not relative/],
    ["missing module", { "a.js": 'import { x } from "./b.js";\n' }, /no module b\.js/],
    ["missing export", { "a.js": 'import { y } from "./b.js";\n', "b.js": "export const x = 1;\n" },
      /a\.js:1: b\.js does not export y/],
    ["cycle", { "a.js": 'import { b } from "./b.js";\nexport const a = 1;\n',
      "b.js": 'import { a } from "./a.js";\nexport const b = 2;\n' }, /import cycle: a\.js -> b\.js -> a\.js/],
    ["computed dynamic import", { "a.js": 'import { x } from "./b.js";\n', "b.js": "export const x = (n) => import(n);\n" },
      /b\.js:1: import\(\) of a computed name/],
    ["import.meta other than its url", { "a.js": 'import { x } from "./b.js";\n', "b.js": 'export const x = import.meta.resolve("./c.js");\n' },
      /b\.js:1: only import\.meta\.url/],
  ];
  for (const [name, files, error] of cases) {
    const root = tree(files);
    const made = bundle(root, "a.js", join(root, "out", "bundle.js"));
    assert.equal(made.status, 1, `${name}: ${made.stderr}`);
    assert.match(made.stderr, error, name);
    rmSync(root, { recursive: true });
  }
});

// Every module call.js imports, at any depth, by its path under desktop-ui; with `lazy`, also
// those its literal dynamic imports reach.
function staticModuleGraph(entry, { lazy = false } = {}) {
  const root = pathToFileURL(uiDir);
  const seen = new Set();
  const visit = (url) => {
    const path = url.href.slice(root.href.length);
    if (seen.has(path)) return;
    seen.add(path);
    const text = readFileSync(url, "utf8");
    for (const [, from] of text.matchAll(/^import\s[^;]*?from\s+"(\.[^"]+)"/gm)) visit(new URL(from, url));
    if (lazy) for (const [, from] of text.matchAll(/\bimport\(\s*"(\.[^"]+)"\s*\)/g)) visit(new URL(from, url));
  };
  visit(new URL(entry, root));
  return seen;
}

test("the served call.js holds the whole call page, is not preloaded, and passes the call page's tests", () => {
  const served = join(buildDir, "generated", "ui", "call.js");
  const text = readFileSync(served, "utf8");
  const bundled = new Set(["call.js", ...[...text.matchAll(/^const \$bundled\d+ = \(\(\) => \{ \/\/ (\S+)$/gm)].map((m) => m[1])]);
  assert.deepEqual(bundled, staticModuleGraph("call.js"));

  const markup = readFileSync(join(uiDir, "call.html"), "utf8");
  const preloaded = [...markup.matchAll(/<link rel="modulepreload" href="([^"]+)">/g)].map((m) => m[1]);
  assert.deepEqual(preloaded, [], "a preload of the bundle slows the parse");
  assert.match(markup, /<script type="module" src="call.js"><\/script>/);

  // The bundle outside the checkout must still load as a module, whatever package.json is near.
  const dir = mkdtempSync(join(tmpdir(), "yuvo-call-bundle-"));
  copyFileSync(served, join(dir, "call.mjs"));
  const pageTests = fileURLToPath(new URL("./call-page.test.mjs", import.meta.url));
  const hook = fileURLToPath(new URL("./vendor-hook.mjs", import.meta.url));
  const run = spawnSync(process.execPath, ["--import", hook, "--test", "--test-reporter=dot", pageTests], {
    encoding: "utf8",
    env: { ...process.env, YUVO_CALL_MODULE: pathToFileURL(join(dir, "call.mjs")).href },
  });
  rmSync(dir, { recursive: true });
  assert.equal(run.status, 0, `the call page's tests fail against the bundle:\n${run.stdout}${run.stderr}`);
});

test("a module both bundled and lazily imported keeps no state, since it runs twice", () => {
  const bundled = staticModuleGraph("call.js");
  const reached = staticModuleGraph("call.js", { lazy: true });
  const lazy = new Set([...reached].filter((path) => !bundled.has(path)));
  assert.ok(lazy.size > 0, "the call page lazily imports the portrait");
  const both = new Set();
  for (const path of lazy) for (const shared of staticModuleGraph(path)) if (bundled.has(shared)) both.add(shared);
  for (const path of both) {
    const text = readFileSync(join(uiDir, path), "utf8");
    assert.doesNotMatch(text, /^(?:let|var) |^const \w+ = new (?:Map|Set|WeakMap|WeakSet)\b/m, `${path} holds state`);
  }
  assert.ok(both.has("ui-locale.js"));
});
