// Build-time bundle of a page's static module graph into one module, made by esbuild (pinned in
// package-lock.json). In a window's fresh web process the engine's module loader costs several
// milliseconds per module before any of the page's own code runs; the call page imports twenty,
// and one minified file of the same code is ready in a fraction of that time.
//
//   node tools/bundle-page.mjs --root DIR --entry NAME --out FILE [--config FILE]
//
// Writes FILE (minified), FILE.map and FILE.meta.json (esbuild's metafile: the modules FILE
// holds). The bundle is served at the entry's place, so what a module works out from its own
// place is kept: `import.meta.url` becomes the module's own URL, and a dynamic import stays a
// lazy load of the module's own file (the bundle does not hold it). `./build-config.js` at the
// root, which only the build generates, is taken from --config.
//
// The source map holds the modules' texts under their served paths and stays in the build
// folder: it reads a position of the minified bundle (an error's stack) back to its module.
// Nothing points the engine at it; the product has no inspector to use it.
//
// page-locale.mjs reads a page's modules through pageModules(), the same resolution with the
// dynamic imports followed instead.

import { existsSync, mkdirSync, statSync, writeFileSync } from "node:fs";
import { dirname, isAbsolute, join, relative, resolve, sep } from "node:path";
import { pathToFileURL } from "node:url";
import { readFile } from "node:fs/promises";
import { tmpdir } from "node:os";
import * as esbuild from "esbuild";

export const BUILD_CONFIG = "build-config.js";

// A path under the root as the relative specifier that reaches it from the root's own place.
const fromRoot = (root, path) => `./${relative(root, path).split(sep).join("/")}`;
const inside = (root, path) => {
  const rel = relative(root, path);
  return rel !== "" && !rel.startsWith("..") && !isAbsolute(rel);
};

// esbuild names the importing statement's place.
const refused = (text) => ({ errors: [{ text }] });

// A fault at `index` of a module's text, named by the module's path under the root and its line.
function refusedAt(root, path, contents, index, text) {
  const before = contents.slice(0, index);
  const line = before.split("\n").length;
  const column = index - before.lastIndexOf("\n") - 1;
  const lineText = contents.split("\n")[line - 1];
  return { errors: [{ text, location: { file: relative(root, path), line, column, lineText } }] };
}

// Resolves as the engine does for a page served from the root: relative specifiers naming an
// existing file exactly, nothing outside the root, no packages. `lazy` is "external" for the
// bundle and "follow" for the module list.
function servedModules({ root, config, lazy }) {
  return {
    name: "served-modules",
    setup(build) {
      build.onResolve({ filter: /.*/ }, (args) => {
        if (args.kind === "entry-point") return { path: resolve(root, args.path) };
        if (!args.path.startsWith("./") && !args.path.startsWith("../")) {
          return refused(`import of '${args.path}' is not relative (the page has no package resolution)`);
        }
        const path = resolve(args.resolveDir, args.path);
        if (path === join(root, BUILD_CONFIG)) {
          return config ? { path: resolve(config) } : { path: fromRoot(root, path), external: true };
        }
        if (!inside(root, path)) return refused(`import of '${args.path}' leaves ${root}`);
        if (!existsSync(path) || !statSync(path).isFile()) {
          return refused(`no module ${relative(root, path)} (imported as '${args.path}')`);
        }
        if (args.kind === "dynamic-import" && lazy === "external") return { path: fromRoot(root, path), external: true };
        return { path };
      });
      // Each module's own URL, which the bundle's would replace. Any other use of import.meta, and
      // a dynamic import of a computed name (which esbuild leaves be without a word), would
      // resolve against the bundle's place: stop the build naming it.
      build.onLoad({ filter: /\.m?js$/ }, async (args) => {
        const source = await readFile(args.path, "utf8");
        const own = `new URL(${JSON.stringify(fromRoot(root, args.path))}, import.meta.url).href`;
        const contents = source.replace(/\bimport\.meta\.url\b/g, own);
        const meta = contents.replaceAll(own, (kept) => " ".repeat(kept.length)).search(/\bimport\s*\.\s*meta\b/);
        if (meta >= 0) return refusedAt(root, args.path, contents, meta, "only import.meta.url can be bundled");
        const computed = contents.search(/\bimport\s*\(\s*(?!["'`])/);
        if (computed >= 0) return refusedAt(root, args.path, contents, computed, "import() of a computed name cannot be bundled");
        return { contents, loader: "js" };
      });
    },
  };
}

const COMMON = { bundle: true, format: "esm", platform: "browser", logLevel: "silent", charset: "utf8" };

function failure(error) {
  const messages = error.errors ?? [{ text: String(error.message ?? error) }];
  return new Error(messages.map((m) => (m.location ? `${m.location.file}:${m.location.line}: ${m.text}` : m.text)).join("\n"));
}

export async function bundlePage({ root, entry, out, config }) {
  root = resolve(root);
  out = resolve(out);
  let result;
  try {
    result = await esbuild.build({
      ...COMMON,
      absWorkingDir: root,
      entryPoints: [entry],
      outfile: out,
      minify: true,
      sourcemap: "external",
      metafile: true,
      write: false,
      plugins: [servedModules({ root, config, lazy: "external" })],
    });
  } catch (error) {
    throw failure(error);
  }
  // What esbuild doubts (a duplicate key, a comparison that is always false) is not shipped.
  if (result.warnings.length > 0) throw failure({ errors: result.warnings });
  const code = result.outputFiles.find((file) => file.path === out);
  const map = result.outputFiles.find((file) => file.path === `${out}.map`);
  // The map's sources as the modules' served paths.
  const sourceMap = JSON.parse(map.text);
  sourceMap.sources = sourceMap.sources.map((source) => {
    const path = resolve(dirname(out), source);
    if (config && path === resolve(config)) return BUILD_CONFIG;
    return inside(root, path) ? relative(root, path).split(sep).join("/") : source;
  });
  mkdirSync(dirname(out), { recursive: true });
  writeFileSync(out, code.text);
  writeFileSync(`${out}.map`, JSON.stringify(sourceMap));
  writeFileSync(`${out}.meta.json`, JSON.stringify(result.metafile, null, 1));
  return result.metafile;
}

// Every module the entries load, statically or through import("./literal"), by its path under
// the root; the generated configuration is not among them.
export async function pageModules(root, entries) {
  root = resolve(root);
  try {
    const { metafile } = await esbuild.build({
      ...COMMON,
      absWorkingDir: root,
      entryPoints: entries,
      outdir: join(tmpdir(), "yuvo-page-modules"), // never written
      metafile: true,
      write: false,
      plugins: [servedModules({ root, config: null, lazy: "follow" })],
    });
    return Object.keys(metafile.inputs);
  } catch (error) {
    throw failure(error);
  }
}

async function main(argv) {
  const option = (name) => {
    const at = argv.indexOf(name);
    return at >= 0 ? argv[at + 1] : undefined;
  };
  const [root, entry, out, config] = ["--root", "--entry", "--out", "--config"].map(option);
  if (!root || !entry || !out) {
    console.error("usage: node tools/bundle-page.mjs --root DIR --entry NAME --out FILE [--config FILE]");
    return 2;
  }
  try {
    await bundlePage({ root, entry, out, config });
    return 0;
  } catch (error) {
    console.error(`bundle-page: ${error.message}`);
    return 1;
  }
}

if (process.argv[1] && import.meta.url === pathToFileURL(process.argv[1]).href) {
  process.exitCode = await main(process.argv.slice(2));
}
