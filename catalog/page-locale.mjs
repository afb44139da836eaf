// Writes the locale script of one child page: desktop-ui/locale.js with its catalog cut down to
// the entries that page can show.
//
// A child window starts a web process of its own and parses every byte of its locale script
// before its modules may run; the whole catalog is ten times what the call window shows. The
// main page keeps the whole catalog: it also translates progress phrases the service sends.
//
//   node catalog/page-locale.mjs --page call.html --out FILE
//
// A page's texts are read the way the page itself reads them: the trimmed text nodes and four
// attributes of its markup (as locale.js translates the markup), and the quoted strings and
// fixed pieces of template strings of every module its module scripts import, statically or
// through import("./literal"), as esbuild's metafile lists them. An entry is kept when its
// Russian key, or its English text (the way back of uiTr), is one of those texts; it keeps its
// place and its text.

import { readFileSync, writeFileSync } from "node:fs";
import { dirname, join } from "node:path";
import { fileURLToPath, pathToFileURL } from "node:url";
import {
  BEGIN_MARK,
  END_MARK,
  localePath,
  parseCatalog,
  resolveCatalog,
  spliceBlock,
  tsvPath,
} from "./build-locale.mjs";
import { pageModules } from "../tools/bundle-page.mjs";

const root = join(dirname(fileURLToPath(import.meta.url)), "..");
export const uiDir = join(root, "desktop-ui");

export const TRANSLATED_ATTRIBUTES = ["title", "aria-label", "placeholder", "alt"];

const NAMED_ENTITIES = { amp: "&", lt: "<", gt: ">", quot: '"', apos: "'", nbsp: "\u00a0" };

function decodeEntities(text) {
  return text.replace(/&(#x[0-9a-f]+|#\d+|[a-z]+);/gi, (whole, name) => {
    if (name[0] === "#") {
      const code = name[1] === "x" || name[1] === "X" ? parseInt(name.slice(2), 16) : Number(name.slice(1));
      return String.fromCodePoint(code);
    }
    return NAMED_ENTITIES[name.toLowerCase()] ?? whole;
  });
}

// The markup as locale.js reads it: `texts` are the trimmed text nodes outside scripts and
// styles and the translated attributes as written; `modules` the sources of the module
// scripts. Enough HTML for the pages' own files, which a test holds against a real DOM.
export function readMarkup(html) {
  const texts = [];
  const modules = [];
  const tag = /<(\/?)([a-zA-Z][\w-]*)((?:[^>"']|"[^"]*"|'[^']*')*)>/g;
  const attribute = /([^\s=/>]+)(?:\s*=\s*("[^"]*"|'[^']*'|[^\s>]+))?/g;
  let at = 0;
  const addText = (raw) => {
    const text = decodeEntities(raw).trim();
    if (text) texts.push(text);
  };
  // Comments and the doctype are no text.
  const body = html.replace(/<!--[\s\S]*?-->|<![^>]*>/g, (skipped) => " ".repeat(skipped.length));
  for (let match = tag.exec(body); match; match = tag.exec(body)) {
    addText(body.slice(at, match.index));
    at = tag.lastIndex;
    const [, closing, rawName, rest] = match;
    if (closing) continue;
    const name = rawName.toLowerCase();
    const attributes = new Map();
    for (const [, key, value] of rest.matchAll(attribute)) {
      const unquoted = value === undefined ? "" : /^["']/.test(value) ? value.slice(1, -1) : value;
      attributes.set(key.toLowerCase(), decodeEntities(unquoted));
    }
    for (const key of TRANSLATED_ATTRIBUTES) if (attributes.has(key)) texts.push(attributes.get(key));
    if (name === "script" && attributes.get("type") === "module" && attributes.has("src")) {
      modules.push(attributes.get("src"));
    }
    if (name === "script" || name === "style") {
      // Raw text up to the element's end tag: never markup, never translated.
      const end = body.toLowerCase().indexOf(`</${name}`, at);
      at = end < 0 ? body.length : end;
      tag.lastIndex = at;
    }
  }
  addText(body.slice(at));
  return { texts, modules };
}

// The texts of a module's source: quoted strings and the fixed pieces of template strings,
// outside comments and regular expressions.
export function sourceTexts(source) {
  const out = [];
  let i = 0;
  const escaped = { n: "\n", t: "\t", r: "\r" };
  while (i < source.length) {
    const c = source[i];
    if (c === "/" && source[i + 1] === "/") {
      const end = source.indexOf("\n", i);
      i = end < 0 ? source.length : end;
    } else if (c === "/" && source[i + 1] === "*") {
      i = source.indexOf("*/", i + 2) + 2;
    } else if (c === "/" && /[(,=:[!&|?{};]/.test(source.slice(0, i).trimEnd().slice(-1) || ";")) {
      let j = i + 1;
      for (let inClass = false; j < source.length && source[j] !== "\n"; j++) {
        if (source[j] === "\\") j++;
        else if (source[j] === "[") inClass = true;
        else if (source[j] === "]") inClass = false;
        else if (source[j] === "/" && !inClass) break;
      }
      i = j + 1;
    } else if (c === '"' || c === "'" || c === "`") {
      let j = i + 1;
      let text = "";
      for (; j < source.length && source[j] !== c; j++) {
        if (source[j] === "\\") {
          text += escaped[source[j + 1]] ?? source[j + 1];
          j++;
        } else if (c === "`" && source.startsWith("${", j)) {
          out.push(text);
          text = "";
          const from = j + 2;
          let depth = 1;
          for (j = from; depth > 0 && j < source.length; j++) depth += source[j] === "{" ? 1 : source[j] === "}" ? -1 : 0;
          out.push(...sourceTexts(source.slice(from, j - 1)));
          j--;
        } else {
          text += source[j];
        }
      }
      out.push(text);
      i = j + 1;
    } else {
      i++;
    }
  }
  return out;
}

// Every text the page can show or hand to the translation: its markup's and its modules'. The
// modules are those esbuild resolves from the page's module scripts, as the call page's bundle
// is made, with the lazily imported ones too.
export async function pageTexts(page, root = uiDir) {
  const read = (path) => readFileSync(join(root, path), "utf8");
  const { texts, modules } = readMarkup(read(page));
  const graph = modules.length > 0 ? await pageModules(root, modules) : [];
  return { texts: [...texts, ...graph.flatMap((path) => sourceTexts(read(path)))], modules: graph };
}

// The page's share of the catalog, in catalog order.
export function pageCatalog(catalog, texts) {
  const wanted = new Set(texts);
  return new Map([...catalog].filter(([key, english]) => wanted.has(key) || wanted.has(english)));
}

export function renderPageLocale(localeSource, entries) {
  const body = [...entries].map(([key, english]) => `  ${JSON.stringify(key)}: ${JSON.stringify(english)},`);
  const block = [BEGIN_MARK, "const english = {", ...body, "};", END_MARK].join("\n");
  return spliceBlock(localeSource, block);
}

export async function pageLocaleSource(page, root = uiDir) {
  const catalog = resolveCatalog(parseCatalog(readFileSync(tsvPath, "utf8")));
  return renderPageLocale(readFileSync(localePath, "utf8"), pageCatalog(catalog, (await pageTexts(page, root)).texts));
}

async function main(argv) {
  const option = (name) => {
    const at = argv.indexOf(name);
    return at >= 0 ? argv[at + 1] : undefined;
  };
  const page = option("--page");
  const out = option("--out");
  if (!page || !out) {
    console.error("usage: node catalog/page-locale.mjs --page PAGE.html --out FILE");
    return 2;
  }
  writeFileSync(out, await pageLocaleSource(page));
  return 0;
}

if (process.argv[1] && import.meta.url === pathToFileURL(process.argv[1]).href) {
  process.exitCode = await main(process.argv.slice(2));
}
