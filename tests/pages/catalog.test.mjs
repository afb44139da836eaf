import assert from "node:assert/strict";
import { readdirSync, readFileSync } from "node:fs";
import { JSDOM } from "jsdom";
import { test } from "node:test";
import {
  expectedLocaleSource,
  localePath,
  parseCatalog,
  resolveCatalog,
  tsvPath,
} from "../../catalog/build-locale.mjs";
import { loadCatalog } from "./page-harness.mjs";

const writings = parseCatalog(readFileSync(tsvPath, "utf8"));
const english = loadCatalog();
const keys = Object.keys(english);

const placeholders = (text) => (text.match(/\{\d+\}/g) || []).sort();
const outerBlanks = (text) => [text.match(/^\s*/)[0], text.match(/\s*$/)[0]];
const lineBreaks = (text) => (text.match(/\n/g) || []).length;

test("locale.js carries exactly the catalog of english.tsv", () => {
  assert.equal(readFileSync(localePath, "utf8"), expectedLocaleSource(),
    "run node catalog/build-locale.mjs");
});

test("the page sees every key once, in the order of its first writing, with its last text", () => {
  const resolved = resolveCatalog(writings);
  assert.equal(keys.length, 1667);
  assert.deepEqual(keys, [...resolved.keys()]);
  assert.deepEqual(Object.values(english), [...resolved.values()]);
  assert.equal(writings.length, 23);
});

test("a key written again keeps its first place and takes the later text", () => {
  const firstWriting = new Map();
  for (const { writing, pairs } of writings) {
    for (const [key] of pairs) if (!firstWriting.has(key)) firstWriting.set(key, writing);
  }
  for (const [key, first, last] of [
    ["Диалог", "Chat", "Dialogue"],
    ["Как в системе", "System", "System default"],
  ]) {
    const texts = writings.flatMap(({ pairs }) => pairs.filter(([k]) => k === key).map(([, text]) => text));
    assert.deepEqual(texts, [first, last], key);
    assert.equal(english[key], last);
    const laterKeys = keys.filter((k) => firstWriting.get(k) > firstWriting.get(key));
    assert.ok(laterKeys.length > 0);
    for (const later of laterKeys) assert.ok(keys.indexOf(key) < keys.indexOf(later), `${key} before ${later}`);
  }
});

test("every English text is written for its key", () => {
  for (const [key, text] of Object.entries(english)) {
    assert.ok(text.trim() !== "", `empty text for ${JSON.stringify(key)}`);
    assert.deepEqual(placeholders(text), placeholders(key), `placeholders of ${JSON.stringify(key)}`);
    assert.deepEqual(outerBlanks(text), outerBlanks(key), `outer blanks of ${JSON.stringify(key)}`);
    assert.equal(lineBreaks(text), lineBreaks(key), `line breaks of ${JSON.stringify(key)}`);
    if (key !== "Русский") assert.doesNotMatch(text, /[А-яЁё]/, `Russian left in ${JSON.stringify(key)}`);
  }
  assert.equal(english["Русский"], "Русский");
  assert.equal(english.English, "English");
});

test("texts fixed by the pages that show them are the catalog's", () => {
  const fixed = [
    ["Не удалось открыть приложение: {0}", "Could not open the app: {0}"],
    ["{0} КБ", "{0} KB"],
    ["Перейти к сообщению {0}: {1}", "Go to message {0}: {1}"],
    ["Звонок · YuvoAI", "Call · YuvoAI"],
    ["Читаю файл…", "Reading file…"],
    ["Не удалось выполнить действие. Попробуйте ещё раз.", "Could not complete this action. Please try again."],
    ["Не удалось подключиться. Попробуйте позже.", "Could not connect. Please try again later."],
    ["Автозапуск Windows не настроен. Dov доступна; изменить автозапуск можно позже в настройках.",
      "Windows autostart could not be configured. YuvoAI is still available; you can change autostart later in Settings."],
    ["Цветовая тема", "Color theme"],
    ["Светлая", "Light"],
    ["Тёмная", "Dark"],
    ["Тема оформления", "Appearance"],
    ["Оформление", "Appearance"],
    ["Просканировано файлов: {0}\nПросканировано: {1}\nРезультаты слева.",
      "Files scanned: {0}\nScanned: {1}\nResults are on the left."],
    ["Доступна версия ", "Version available: "],
    ["Участники и источники задачи", "Task participants and sources"],
    ["Код из чата", "Code from chat"],
    ["Загрузить задание", "Upload task"],
    ["Завершено", "Completed"],
    ["Управлять", "Take control"],
    ["Доступ Инженера", "Engineer access"],
    ["Dov управляет компьютером", "Yuvo is using your computer"],
  ];
  for (const [key, text] of fixed) assert.equal(english[key], text, key);
});

// The language switch's own label names both languages on purpose: it is read before either
// is chosen.
const BILINGUAL = new Set(["Language / Язык"]);

test("every Russian text of the main page's and the screen-stop bar's markup has its English", () => {
  const untranslated = [];
  for (const page of ["index.html", "screen-stop.html"]) {
    const html = readFileSync(new URL(`../../desktop-ui/${page}`, import.meta.url), "utf8");
    untranslated.push(...markupUntranslated(new JSDOM(html).window.document).map((text) => `${page}: ${text}`));
  }
  assert.deepEqual(untranslated, []);
});

function markupUntranslated(document) {
  const untranslated = [];
  const check = (text) => {
    if (/[А-яЁё]/.test(text) && !Object.hasOwn(english, text) && !BILINGUAL.has(text)) untranslated.push(text);
  };
  // The same reading as the page's translation of its markup: trimmed text nodes outside
  // scripts and styles, and four attributes as written.
  const walk = (parent) => {
    for (const node of parent.childNodes) {
      if (node.nodeType === 3 && !["SCRIPT", "STYLE"].includes(node.parentNode.nodeName)) check(node.data.trim());
      if (node.nodeType !== 1) continue;
      for (const name of ["title", "aria-label", "placeholder", "alt"]) check(node.getAttribute(name) ?? "");
      walk(node);
    }
  };
  walk(document);
  return untranslated;
}

// The texts of a module's source: quoted strings and the fixed pieces of template strings,
// outside comments and regular expressions.
function sourceTexts(source) {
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

// Words the pages compare what the service sent with; never shown on their own.
const COMPARED = new Set(["новый чат", "нет речи", "расшифровка", "недоступна", "видео", "аудио"]);
// The screen permission dialog's titles, descriptions and session labels are shown in Russian in
// both languages: they have no English on purpose.
const RUSSIAN_ONLY = new Set([
  "Разрешить работу с экраном?",
  "Разрешить просмотр экрана?",
  "Dov сможет видеть выбранное окно или экран, нажимать мышью и вводить текст.",
  "Dov сможет видеть выбранное окно или экран и показывать нужные элементы.",
  "Dov управляет выбранным экраном",
  "Dov видит выбранный экран",
]);

test("every Russian text the pages' modules write has its English", () => {
  const dir = new URL("../../desktop-ui/", import.meta.url);
  const untranslated = [];
  for (const name of readdirSync(dir).filter((file) => file.endsWith(".js") && file !== "locale.js")) {
    for (const text of sourceTexts(readFileSync(new URL(name, dir), "utf8"))) {
      if (/[А-яЁё]/.test(text) && !Object.hasOwn(english, text) && !COMPARED.has(text) && !RUSSIAN_ONLY.has(text)) untranslated.push(`${name}: ${text}`);
    }
  }
  assert.deepEqual(untranslated, []);
  for (const text of RUSSIAN_ONLY) assert.equal(Object.hasOwn(english, text), false, `${text} stays Russian`);
});

test("the source reading finds texts where the pages write them and nowhere else", () => {
  const source = [
    'const a = tr("Первый"); // "в комментарии"',
    "/* 'в блоке' */ const b = `Второй ${tr('Третий')} · ${n} Четвёртый`;",
    'const re = /"[а-я]+"/g; const c = "с \\"кавычкой\\"";',
  ].join("\n");
  assert.deepEqual(sourceTexts(source).filter((text) => /[А-яЁё]/.test(text)),
    ["Первый", "Второй ", "Третий", " Четвёртый", 'с "кавычкой"']);
});

test("a malformed catalog file is refused, not half read", () => {
  const header = "writing\tkey\tenglish\n";
  const cases = [
    ["missing header", "1\tДа\tYes\n"],
    ["two cells", `${header}1\tДа\n`],
    ["unknown escape", `${header}1\tДа\\x\tYes\n`],
    ["empty text", `${header}1\tДа\t\n`],
    ["writing skipped", `${header}1\tДа\tYes\n3\tНет\tNo\n`],
    ["writing going back", `${header}1\tДа\tYes\n2\tНет\tNo\n1\tОк\tOK\n`],
    ["key twice in one writing", `${header}1\tДа\tYes\n1\tДа\tSure\n`],
  ];
  for (const [name, text] of cases) assert.throws(() => parseCatalog(text), Error, name);

  const parsed = parseCatalog(`${header}1\tА\\nБ\\t\\\\\tA\\nB\\t\\\\\n2\tА\\nБ\\t\\\\\tlater\n`);
  assert.deepEqual(parsed, [
    { writing: 1, pairs: [["А\nБ\t\\", "A\nB\t\\"]] },
    { writing: 2, pairs: [["А\nБ\t\\", "later"]] },
  ]);
});
