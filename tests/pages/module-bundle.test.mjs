// The build-time bundle that serves the call window's modules as one file: a bundle must
// behave as the modules did (order of evaluation, live bindings, URLs a module works out from
// its own place, the generated configuration), refuse what it cannot keep, and the served
// call.js must be the whole call page.
import { test } from "node:test";
import assert from "node:assert/strict";
import { spawnSync } from "node:child_process";
import { copyFileSync, existsSync, mkdtempSync, mkdirSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { dirname, join, relative } from "node:path";
import { fileURLToPath, pathToFileURL } from "node:url";
import { pageModules } from "../../tools/bundle-page.mjs";

const buildDir = process.env.YUVO_BUILD_DIR;
if (!buildDir) throw new Error("YUVO_BUILD_DIR must name the build directory (ctest sets it)");
const tool = fileURLToPath(new URL("../../tools/bundle-page.mjs", import.meta.url));
const uiDir = fileURLToPath(new URL("../../desktop-ui/", import.meta.url));

function tree(files) {
  const root = mkdtempSync(join(tmpdir(), "yuvo-bundle-"));
  for (const [path, text] of Object.entries(files)) {
    mkdirSync(dirname(join(root, path)), { recursive: true });
    writeFileSync(join(root, path), text);
  }
  return root;
}

function bundle(root, entry, out, config) {
  const args = [tool, "--root", root, "--entry", entry, "--out", out, ...(config ? ["--config", config] : [])];
  return spawnSync(process.execPath, args, { encoding: "utf8" });
}

// Each module logs its evaluation; `shared.js` is imported from three places, once renamed,
// once whole. The forms of the last lines of main.js (a live binding, a default export, a
// namespace, an import for its effect alone) are ones a copying bundler gets wrong.
const GRAPH = {
  "package.json": '{"type":"module"}',
  "build-config.js": 'export const serviceOrigin = "from the checkout";\n',
  "main.js": `import { first, SHARED_AGAIN as shared } from "./first.js";
import {
  second,
  Box,
  nested as deep,
  lazyNear,
} from "./dir/second.js";
import { count, bump } from "./counter.js";
import named, * as whole from "./shared.js";
import "./effect.js";
import { serviceOrigin } from "./build-config.js";
globalThis.bundleLog.push("main");
export const result = { first: first(), shared, second: second(), box: new Box().value, named, whole: Object.keys(whole).sort() };
export async function later() {
  return [(await import("./dir/lazy.js")).lazy, (await lazyNear()).lazy, await deep()];
}
export function bumped() {
  bump();
  return count;
}
export { serviceOrigin };
`,
  "first.js": `import { SHARED } from "./shared.js";
globalThis.bundleLog.push("first");
export function first() { return \`first+\${SHARED}\`; }
export const SHARED_AGAIN = SHARED;
`,
  "shared.js": `globalThis.bundleLog.push("shared");
export const SHARED = "s";
export default "named";
`,
  "counter.js": "export let count = 0;\nexport function bump() { count += 1; }\n",
  "effect.js": 'globalThis.bundleLog.push("effect");\n',
  "dir/second.js": `import { SHARED } from "../shared.js";
globalThis.bundleLog.push("second");
export function second() { return new URL("./asset.bin", import.meta.url).pathname.split("/").slice(-2).join("/"); }
export async function nested() { return \`deep+\${SHARED}\`; }
export class Box { constructor() { this.value = SHARED + "!"; } }
export const lazyNear = () => import("./lazy.js");
`,
  "dir/lazy.js": 'export const lazy = "lazy loaded from dir/";\n',
};

test("a bundle evaluates, binds and resolves URLs as its modules did, the configuration the build's", async () => {
  const root = tree(GRAPH);
  const config = join(root, "generated", "build-config.js");
  mkdirSync(dirname(config));
  writeFileSync(config, 'export const serviceOrigin = "generated";\n');
  const out = join(root, "bundle.js");
  const made = bundle(root, "main.js", out, config);
  assert.equal(made.status, 0, made.stderr);
  const meta = JSON.parse(readFileSync(`${out}.meta.json`, "utf8"));
  assert.deepEqual(meta.outputs["bundle.js"].imports.map((i) => i.kind), ["dynamic-import", "dynamic-import"],
    "only the lazy loads are left to the engine");

  globalThis.bundleLog = [];
  const modules = await import(pathToFileURL(join(root, "main.js")).href);
  const moduleLog = globalThis.bundleLog;
  globalThis.bundleLog = [];
  const bundled = await import(pathToFileURL(out).href);
  assert.deepEqual(globalThis.bundleLog, moduleLog);
  assert.deepEqual(moduleLog, ["shared", "first", "second", "effect", "main"]);
  assert.deepEqual(Object.keys(bundled).sort(), Object.keys(modules).sort());
  assert.deepEqual(bundled.result, modules.result);
  assert.equal(bundled.result.second, "dir/asset.bin");
  assert.deepEqual(await bundled.later(), await modules.later());
  assert.deepEqual([bundled.bumped(), bundled.bumped()], [modules.bumped(), modules.bumped()]);
  assert.deepEqual([modules.serviceOrigin, bundled.serviceOrigin], ["from the checkout", "generated"]);
  rmSync(root, { recursive: true });
});

test("what a bundle served from the root cannot keep stops the build, naming the place", () => {
  const cases = [
    ["package import", { "a.js": 'import { x } from "pkg";\n' }, /a\.js:1: import of 'pkg' is not relative/],
    ["import out of the root", { "a.js": 'import { x } from "../b.js";\n' }, /a\.js:1: import of '\.\.\/b\.js' leaves/],
    ["missing module", { "a.js": 'import { x } from "./b";\n', "b.js": "export const x = 1;\n" }, /a\.js:1: no module b /],
    ["missing export", { "a.js": 'import { y } from "./b.js";\ny;\n', "b.js": "export const x = 1;\n" },
      /a\.js:1: No matching export in "b\.js" for import "y"/],
    ["computed dynamic import", { "a.js": 'import { x } from "./b.js";\nx;\n', "b.js": "\nexport const x = (n) => import(n);\n" },
      /b\.js:2: import\(\) of a computed name/],
    ["import.meta other than its url", { "a.js": 'import { x } from "./b.js";\nx;\n', "b.js": 'export const x = import.meta.resolve("./c.js");\n' },
      /b\.js:1: only import\.meta\.url/],
  ];
  for (const [name, files, error] of cases) {
    const root = tree(files);
    const made = bundle(root, "a.js", join(root, "out", "bundle.js"));
    assert.equal(made.status, 1, `${name}: ${made.stderr}`);
    assert.match(made.stderr, error, name);
    assert.equal(existsSync(join(root, "out")), false, `${name}: a refused bundle is written`);
    rmSync(root, { recursive: true });
  }
});

const served = join(buildDir, "generated", "ui", "call.js");
const servedMeta = () => JSON.parse(readFileSync(`${served}.meta.json`, "utf8"));
// The modules the served call.js holds, by their paths under desktop-ui.
const bundledModules = () =>
  new Set(Object.keys(servedMeta().inputs).map((path) => relative(uiDir, join(uiDir, path))).filter((path) => !path.startsWith("..")));

test("the served call.js holds the whole call page, is not preloaded, and passes the call page's tests", () => {
  const text = readFileSync(served, "utf8");
  const meta = servedMeta();
  const output = Object.values(meta.outputs).find((o) => o.entryPoint === "call.js");
  // The engine loads nothing more before the page runs; what it loads later is there to load.
  for (const { path, kind } of output.imports) {
    assert.equal(kind, "dynamic-import", path);
    assert.ok(existsSync(join(uiDir, path)), `the bundle lazily loads ${path}, which is not served`);
  }
  // The configuration is the build's, never a copy in the checkout.
  assert.ok(Object.keys(meta.inputs).some((path) => join(uiDir, path) === join(buildDir, "generated", "ui", "build-config.js")));
  assert.ok(!existsSync(join(uiDir, "build-config.js")));
  // Each module's own URL is the one it had, or the detector's files are looked for at the root.
  const bundled = bundledModules();
  const uses = text.match(/\bimport\.meta\b/g) ?? [];
  const own = [...text.matchAll(/new URL\("\.\/([^"]+)",import\.meta\.url\)/g)].map((m) => m[1]);
  assert.ok(own.length > 0 && own.length === uses.length, "import.meta left as the bundle's own");
  for (const path of own) assert.ok(bundled.has(path), path);
  // The source map beside it names the modules by their served paths; the page never asks for it.
  const map = JSON.parse(readFileSync(`${served}.map`, "utf8"));
  assert.deepEqual(new Set(map.sources), new Set([...bundled, "build-config.js"]));
  assert.equal(map.sourcesContent.length, map.sources.length);
  assert.doesNotMatch(text, /sourceMappingURL/);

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

test("a module both bundled and lazily imported keeps no state, since it runs twice", async () => {
  const bundled = bundledModules();
  const reached = await pageModules(uiDir, ["call.js"]);
  const lazy = reached.filter((path) => !bundled.has(path));
  assert.ok(lazy.length > 0, "the call page lazily imports the portrait");
  const both = new Set((await pageModules(uiDir, lazy)).filter((path) => bundled.has(path)));
  for (const path of both) {
    const text = readFileSync(join(uiDir, path), "utf8");
    assert.doesNotMatch(text, /^(?:let|var) |^const \w+ = new (?:Map|Set|WeakMap|WeakSet)\b/m, `${path} holds state`);
  }
  assert.ok(both.has("ui-locale.js"));
});
