import assert from "node:assert/strict";
import { mkdirSync, mkdtempSync, readdirSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { dirname, join } from "node:path";
import { JSDOM } from "jsdom";
import vm from "node:vm";
import { test } from "node:test";
import {
  expectedLocaleSource,
  localePath,
  parseCatalog,
  resolveCatalog,
  tsvPath,
} from "../../catalog/build-locale.mjs";
import {
  pageCatalog,
  pageLocaleSource,
  pageTexts,
  readMarkup,
  renderPageLocale,
  sourceTexts,
} from "../../catalog/page-locale.mjs";
import { loadCatalog, loadLocalePage } from "./page-harness.mjs";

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
  assert.equal(keys.length, 1682);
  assert.deepEqual(keys, [...resolved.keys()]);
  assert.deepEqual(Object.values(english), [...resolved.values()]);
  assert.equal(writings.length, 24);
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
  return domTexts(document).filter((text) => /[А-яЁё]/.test(text) && !Object.hasOwn(english, text) && !BILINGUAL.has(text));
}

// The same reading as the page's translation of its markup: trimmed text nodes outside
// scripts and styles, and four attributes as written.
function domTexts(document) {
  const texts = [];
  const walk = (parent) => {
    for (const node of parent.childNodes) {
      if (node.nodeType === 3 && !["SCRIPT", "STYLE"].includes(node.parentNode.nodeName)) texts.push(node.data.trim());
      if (node.nodeType !== 1) continue;
      for (const name of ["title", "aria-label", "placeholder", "alt"]) texts.push(node.getAttribute(name) ?? "");
      walk(node);
    }
  };
  walk(document);
  return texts.filter((text) => text !== "");
}

// Words the pages compare what the service sent, or a camera's label, with; never shown on
// their own.
const COMPARED = new Set(["новый чат", "нет речи", "расшифровка", "недоступна", "видео", "аудио",
  "фронт", "перед", "зад", "основ"]);
// Texts shown in Russian in both languages on purpose, so they have no English: the screen
// permission dialog's titles, descriptions and session labels, and the voice entry's status
// texts and its call-window title.
const RUSSIAN_ONLY = new Set([
  "Разрешить работу с экраном?",
  "Разрешить просмотр экрана?",
  "Dov сможет видеть выбранное окно или экран, нажимать мышью и вводить текст.",
  "Dov сможет видеть выбранное окно или экран и показывать нужные элементы.",
  "Dov управляет выбранным экраном",
  "Dov видит выбранный экран",
  "Открыть окно звонка",
  "Подключаю микрофон…",
  "Слушаю. Нажмите микрофон, чтобы закончить.",
  "Распознаю речь…",
]);

// Modules whose texts are never shown: the warm-up's sample is laid out out of sight and taken
// away before anything is painted.
const NEVER_SHOWN = new Set(["message-warmup.js"]);

test("every Russian text the pages' modules write has its English", () => {
  const dir = new URL("../../desktop-ui/", import.meta.url);
  const untranslated = [];
  for (const name of readdirSync(dir).filter((file) => file.endsWith(".js") && file !== "locale.js" && !NEVER_SHOWN.has(file))) {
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

// The child windows load locale.js cut down to the entries their own markup and modules can
// show; the main page keeps the whole catalog (it also translates the service's progress).
const CHILD_PAGES = [["call.html", 197], ["screen-stop.html", 4]];
// The call page's title names the call's kind, which only its script knows: it is replaced
// before the window shows.
const SET_BY_SCRIPT = new Set(["Голосовой звонок · YuvoAI"]);

test("a child page's catalog holds every Russian text its markup and modules write", async () => {
  const whole = resolveCatalog(writings);
  for (const [page, count] of CHILD_PAGES) {
    const { texts } = await pageTexts(page);
    const own = pageCatalog(whole, texts);
    assert.equal(own.size, count, page);
    assert.deepEqual([...own.keys()], keys.filter((key) => own.has(key)), `${page}: the whole catalog's order`);
    for (const [key, text] of own) assert.equal(text, english[key], key);
    const untranslated = texts.filter((text) => /[А-яЁё]/.test(text) && !own.has(text) && !COMPARED.has(text)
      && !RUSSIAN_ONLY.has(text) && !BILINGUAL.has(text) && !SET_BY_SCRIPT.has(text));
    assert.deepEqual([...new Set(untranslated)], [], page);
  }
});

test("the tooling reads a page's markup as the DOM does, and its modules to any depth", async () => {
  for (const page of ["index.html", "call.html", "screen-stop.html"]) {
    const html = readFileSync(new URL(`../../desktop-ui/${page}`, import.meta.url), "utf8");
    assert.deepEqual(readMarkup(html).texts.filter((text) => text !== ""), domTexts(new JSDOM(html).window.document), page);
  }
  const html = '<p title="a &amp; b">x&nbsp;<b>y</b></p><!-- <i>no</i> --><script>"z"</script>'
    + '<style>p{}</style><img alt=\'w\'><script type="module" src="m.js"></script>';
  assert.deepEqual(readMarkup(html), { texts: ["a & b", "x", "y", "w"], modules: ["m.js"] });
  assert.deepEqual(domTexts(new JSDOM(html).window.document), ["a & b", "x", "y", "w"]);

  // Every way a module reaches another, the lazy one included; the generated configuration is
  // no module of the page's own.
  const files = {
    "m.html": '<p>страница</p><script type="module" src="m.js"></script>',
    "m.js": 'import { a } from "./a/a.js";\nexport { b } from "./b.js";\nimport "./c.js";\nconst d = () => import("./d.js");',
    "a/a.js": 'import { b } from "../b.js";\nimport { version } from "../build-config.js";\nexport const a = "из a";',
    "b.js": 'export const b = "из b";',
    "c.js": '"из c";',
    "d.js": 'import { a } from "./a/a.js";\nexport const d = `из d ${a}`;',
  };
  const root = mkdtempSync(join(tmpdir(), "yuvo-page-texts-"));
  for (const [path, text] of Object.entries(files)) {
    mkdirSync(dirname(join(root, path)), { recursive: true });
    writeFileSync(join(root, path), text);
  }
  const fixture = await pageTexts("m.html", root);
  rmSync(root, { recursive: true });
  assert.deepEqual(fixture.modules.sort(), ["a/a.js", "b.js", "c.js", "d.js", "m.js"]);
  for (const text of ["страница", "из a", "из b", "из c", "из d "]) assert.ok(fixture.texts.includes(text), text);

  const call = new Set((await pageTexts("call.html")).modules);
  for (const path of ["call.js", "ui-locale.js", "avatar/avatar-renderer.js", "avatar/portrait-renderer.js"]) {
    assert.ok(call.has(path), path);
  }
});

test("a child page's locale script translates its own texts and no others", async () => {
  const whole = resolveCatalog(writings);
  const cut = pageCatalog(whole, ["Завершить", "Stopped.", "нет такого"]);
  // A key is kept for its Russian text or for its English one, which uiTr maps back.
  assert.deepEqual([...cut.keys()].filter((key) => key === "Завершить").length, 1);
  assert.ok([...cut.values()].includes("Stopped.") || ![...whole.values()].includes("Stopped."));
  assert.equal(cut.has("нет такого"), false);
  assert.equal(renderPageLocale(readFileSync(localePath, "utf8"), whole), expectedWholeAsOneLiteral(whole));

  const call = loadLocalePage({ child: true, search: "?ui_locale=en", script: await pageLocaleSource("call.html") });
  assert.equal(call.locale.tr("Завершить"), english["Завершить"]);
  assert.equal(call.locale.uiTr(english["Завершить"]), english["Завершить"]);
  // A text of the main page only stays as written.
  assert.equal(call.locale.tr("Цветовая тема"), "Цветовая тема");
  const bar = loadLocalePage({ child: true, search: "?ui_locale=en", script: await pageLocaleSource("screen-stop.html") });
  assert.equal(bar.locale.tr("— остановить"), english["— остановить"]);
  assert.equal(bar.locale.tr("Завершить"), "Завершить");
});

// The whole catalog rendered by the page tool: one literal in the first-written order, with the
// last texts, which the runtime reads exactly as the writings of locale.js.
function expectedWholeAsOneLiteral(whole) {
  const loaded = loadLocalePage({ script: renderPageLocale(readFileSync(localePath, "utf8"), whole) });
  assert.deepEqual(Object.entries(vm.runInContext("english", loaded.page)), Object.entries(english));
  return renderPageLocale(readFileSync(localePath, "utf8"), whole);
}
