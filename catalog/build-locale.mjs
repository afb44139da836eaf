// Writes the English catalog of catalog/english.tsv into desktop-ui/locale.js.
//
// The pages load locale.js as a classic script before any module runs, so the catalog has to
// live inside it; the TSV stays the place where texts are reviewed and edited. Only the block
// between the two marker lines is rewritten.
//
//   node catalog/build-locale.mjs          rewrite the block
//   node catalog/build-locale.mjs --check  exit 1 when locale.js is out of date
//
// TSV format: a header line, then one row per written pair: writing number, Russian key,
// English text. Writings are applied in order: the first is the object literal, every later
// one a merge into it, so a key written again keeps its first position and takes the later
// text. Inside a cell "\n" stands for a line break, "\t" for a tab and "\\" for a backslash.

import { readFileSync, writeFileSync } from "node:fs";
import { dirname, join } from "node:path";
import { fileURLToPath, pathToFileURL } from "node:url";

const root = join(dirname(fileURLToPath(import.meta.url)), "..");
export const tsvPath = join(root, "catalog", "english.tsv");
export const localePath = join(root, "desktop-ui", "locale.js");

export const BEGIN_MARK = "// BEGIN GENERATED CATALOG: edit catalog/english.tsv, then run node catalog/build-locale.mjs";
export const END_MARK = "// END GENERATED CATALOG";

const HEADER = "writing\tkey\tenglish";

function unescapeCell(cell, where) {
  return cell.replace(/\\(.?)/g, (whole, next) => {
    if (next === "n") return "\n";
    if (next === "t") return "\t";
    if (next === "\\") return "\\";
    throw new Error(`${where}: unknown escape ${JSON.stringify(whole)}`);
  });
}

// Returns the writings in order: [{ writing, pairs: [[key, english], ...] }, ...].
export function parseCatalog(text) {
  const lines = text.split("\n");
  if (lines[lines.length - 1] === "") lines.pop();
  if (lines[0] !== HEADER) throw new Error(`english.tsv: the first line must be ${JSON.stringify(HEADER)}`);
  const writings = [];
  for (let index = 1; index < lines.length; index += 1) {
    const where = `english.tsv:${index + 1}`;
    const cells = lines[index].split("\t");
    if (cells.length !== 3) throw new Error(`${where}: expected 3 cells, found ${cells.length}`);
    if (!/^[1-9]\d*$/.test(cells[0])) throw new Error(`${where}: bad writing number`);
    const writing = Number(cells[0]);
    const key = unescapeCell(cells[1], where);
    const english = unescapeCell(cells[2], where);
    if (key === "" || english === "") throw new Error(`${where}: empty key or text`);
    let current = writings[writings.length - 1];
    if (!current || current.writing !== writing) {
      const expected = current ? current.writing + 1 : 1;
      if (writing !== expected) throw new Error(`${where}: writing ${writing} follows writing ${expected - 1}`);
      current = { writing, pairs: [] };
      writings.push(current);
    }
    // An object literal cannot hold a key twice, and neither can one merge.
    if (current.pairs.some(([seen]) => seen === key)) throw new Error(`${where}: key written twice in one writing`);
    current.pairs.push([key, english]);
  }
  return writings;
}

// The catalog as the page sees it: first positions, last texts.
export function resolveCatalog(writings) {
  const catalog = new Map();
  for (const { pairs } of writings) for (const [key, english] of pairs) catalog.set(key, english);
  return catalog;
}

function objectBody(pairs) {
  return pairs.map(([key, english]) => `  ${JSON.stringify(key)}: ${JSON.stringify(english)},`).join("\n");
}

export function renderBlock(writings) {
  const [literal, ...merges] = writings;
  const parts = [BEGIN_MARK, "const english = {", objectBody(literal.pairs), "};"];
  for (const merge of merges) parts.push("Object.assign(english, {", objectBody(merge.pairs), "});");
  parts.push(END_MARK);
  return parts.join("\n");
}

export function spliceBlock(source, block) {
  const begin = source.indexOf(BEGIN_MARK);
  const endMark = source.indexOf(END_MARK);
  if (begin < 0 || endMark < begin) throw new Error("locale.js: catalog markers not found");
  return source.slice(0, begin) + block + source.slice(endMark + END_MARK.length);
}

export function expectedLocaleSource() {
  const block = renderBlock(parseCatalog(readFileSync(tsvPath, "utf8")));
  return spliceBlock(readFileSync(localePath, "utf8"), block);
}

function main(argv) {
  const current = readFileSync(localePath, "utf8");
  const expected = expectedLocaleSource();
  if (argv.includes("--check")) {
    if (current !== expected) {
      console.error("desktop-ui/locale.js is out of date: run node catalog/build-locale.mjs");
      return 1;
    }
    return 0;
  }
  if (current !== expected) writeFileSync(localePath, expected);
  return 0;
}

if (process.argv[1] && import.meta.url === pathToFileURL(process.argv[1]).href) {
  process.exitCode = main(process.argv.slice(2));
}
