import assert from "node:assert/strict";
import { setImmediate as nextTurn } from "node:timers/promises";
import { test } from "node:test";
import { h, FakeText } from "./fake-dom.mjs";
import { FakeStorage, fakeBridge, loadLocalePage } from "./page-harness.mjs";

const STORAGE_KEY = "yuvoai.language.v1";
// Objects made inside the page's own global have other prototypes; compare their JSON form.
const plain = (value) => JSON.parse(JSON.stringify(value));
const stored = (language) => new FakeStorage(language === undefined ? {} : { [STORAGE_KEY]: language });

test("the page's language: web view, then stored choice, then a child's address", () => {
  const cases = [
    // [what, page options, expected]
    ["Russian of any region", { language: "ru-UA" }, "ru"],
    ["Russian in capitals", { language: "RU" }, "ru"],
    ["Ukrainian", { language: "uk" }, "en"],
    ["British English", { language: "en-GB" }, "en"],
    ["no language reported", { language: "", languages: [] }, "en"],
    ["only the language list", { language: "", languages: ["ru-RU", "en"] }, "ru"],
    ["stored en over a Russian web view", { language: "ru-RU", storage: stored("en") }, "en"],
    ["stored ru over an English web view", { language: "en-US", storage: stored("ru") }, "ru"],
    ["stored value of another language ignored", { language: "ru-RU", storage: stored("de") }, "ru"],
    ["stored value in capitals ignored", { language: "ru-RU", storage: stored("EN") }, "ru"],
    ["unreadable storage", { language: "ru-RU", storage: new FakeStorage({}, { failRead: true }) }, "ru"],
    ["child: address beats storage", { child: true, search: "?chat=1&ui_locale=en", storage: stored("ru") }, "en"],
    ["child: address of another language", { child: true, search: "?ui_locale=de", storage: stored("en") }, "en"],
    ["child: no address value", { child: true, language: "ru-RU", search: "?chat=1" }, "ru"],
    ["main page ignores the address", { search: "?ui_locale=en", storage: stored("ru") }, "ru"],
  ];
  for (const [what, options, expected] of cases) {
    const { locale, document } = loadLocalePage(options);
    assert.equal(locale.locale, expected, what);
    assert.equal(document.documentElement.getAttribute("lang"), expected, what);
  }
});

test("tr looks keys up exactly and fills placeholders once", () => {
  const en = loadLocalePage({ language: "en" }).locale;
  const ru = loadLocalePage({ language: "ru" }).locale;
  const cases = [
    [en, "Открыть {0}", [], "Open {0}"],
    [en, "Открыть {0}", ["a", "b"], "Open a"],
    [en, "Перейти к сообщению {0}: {1}", ["{1}", "B"], "Go to message {1}: B"],
    [en, "Нет такого текста {0}", ["x"], "Нет такого текста x"],
    [en, " Открыть {0}", [], " Открыть {0}"],
    [en, "Диалог", undefined, "Dialogue"],
    [en, "constructor", [], "constructor"],
    [en, "Reading file…", [], "Reading file…"],
    [ru, "Открыть {0}", ["x"], "Открыть x"],
    [ru, "Диалог", [], "Диалог"],
  ];
  for (const [locale, key, values, expected] of cases) {
    assert.equal(locale.tr(key, values), expected, `${locale.locale}: ${key}`);
  }
});

test("uiTr accepts an English catalog text in place of its key", () => {
  const en = loadLocalePage({ language: "en" }).locale;
  const ru = loadLocalePage({ language: "ru" }).locale;
  assert.equal(ru.uiTr("Reading file…"), "Читаю файл…");
  assert.equal(ru.uiTr("  Reading file...  "), "Читаю файл…");
  assert.equal(ru.tr("Reading file…"), "Reading file…");
  assert.equal(ru.uiTr("Could not open the app: {0}", ["x"]), "Не удалось открыть приложение: x");
  assert.equal(en.uiTr("Reading file…"), "Reading file…");
  assert.equal(en.uiTr("Читаю файл…"), "Reading file…");
  assert.equal(en.uiTr("Просто текст"), "Просто текст");
});

test("status maps progress phrases, their paths and their states", () => {
  const en = loadLocalePage({ language: "en" }).locale;
  const ru = loadLocalePage({ language: "ru" }).locale;
  const cases = [
    // [locale, value, options, expected]
    [en, "Читаю файл...", {}, "Reading file…"],
    [en, "  Читаю файл…\n", {}, "Reading file…"],
    [en, "Reading file…", {}, "Reading file…"],
    [en, "Читаю файл: C:\\Users\\Иван\\отчёт", {}, "Reading file: C:\\Users\\Иван\\отчёт"],
    [en, "Читаю файл: /home/иван/план", {}, "Reading file: /home/иван/план"],
    [en, "Читаю файл: отчёт.docx", {}, "Reading file: отчёт.docx"],
    [en, "Читаю файл: report", {}, "Reading file: report"],
    [en, "Читаю файл: важный документ", {}, "Working…"],
    [en, "Читаю файл: важный документ", { state: "queued" }, "Waiting to continue…"],
    [en, "Какая-то новая фраза", { state: "queued" }, "Waiting to continue…"],
    [en, "Какая-то новая фраза", { state: "failed" }, "Action failed."],
    [en, "Какая-то новая фраза", { state: "integrated" }, "Action completed."],
    [en, "Какая-то новая фраза", { state: "interrupted" }, "Stopped."],
    [en, "Какая-то новая фраза", { state: "whatever" }, "Working…"],
    [en, "Some phrase the catalog lacks", { state: "failed" }, "Some phrase the catalog lacks"],
    [en, "C:\\Проекты\\план", { detail: true }, "C:\\Проекты\\план"],
    [en, "\\\\сервер\\папка", { detail: true }, "\\\\сервер\\папка"],
    [en, "отчёт.pdf", { detail: true }, "отчёт.pdf"],
    [en, "первая строка\nвторая.txt", { detail: true }, ""],
    [en, "подробности работы", { detail: true, state: "failed" }, ""],
    [ru, "Reading file…", {}, "Читаю файл…"],
    [ru, "Читаю файл...", {}, "Читаю файл…"],
    [ru, "Какая-то новая фраза", { state: "failed" }, "Какая-то новая фраза"],
    [en, undefined, { state: "done" }, ""],
  ];
  for (const [locale, value, options, expected] of cases) {
    assert.equal(locale.status(value, options), expected, `${locale.locale}: ${JSON.stringify(value)}`);
  }
});

test("the markup is translated in place, blanks and all", () => {
  const version = new FakeText("Версия ");
  const settings = new FakeText("\n    Настройки\n  ");
  const unknown = new FakeText("Текст без перевода");
  const options = {
    language: "en",
    head: [h("title", {}, "Звонок · YuvoAI"), h("style", {}, "Настройки"), h("script", {}, "Настройки")],
    body: [
      h("p", {}, version, h("span", { id: "settings-version" }, "—")),
      h("nav", {}, settings, unknown),
      h("button", { title: "Настройки", "aria-label": " Настройки", "data-hint": "Настройки" }),
      h("textarea", { placeholder: "Напишите Юве…" }),
      h("img", { alt: "Изображение" }),
    ],
  };
  const { document } = loadLocalePage(options);
  const [title, style, script] = document.head.childNodes;
  assert.equal(title.textContent, "Call · YuvoAI");
  assert.equal(style.textContent, "Настройки");
  assert.equal(script.textContent, "Настройки");
  assert.equal(version.data, "Version ");
  assert.equal(settings.data, "\n    Settings\n  ");
  assert.equal(unknown.data, "Текст без перевода");
  const [, , button, textarea, img] = document.body.childNodes;
  assert.equal(button.getAttribute("title"), "Settings");
  assert.equal(button.getAttribute("aria-label"), " Настройки");
  assert.equal(button.getAttribute("data-hint"), "Настройки");
  assert.equal(textarea.getAttribute("placeholder"), "Message Yuvo…");
  assert.equal(img.getAttribute("alt"), "Image");
});

test("the main page pushes its language at load and `ready` carries the answer", async () => {
  const bridge = fakeBridge(() => ({ language: "en" }));
  const { locale } = loadLocalePage({ language: "en-US", bridge });
  assert.deepEqual(plain(bridge.calls), [{ name: "desktop_set_language", args: { language: "en" } }]);
  assert.deepEqual(plain(await locale.ready), { language: "en" });
  assert.equal(bridge.listeners.size, 0, "the main page switches by reloading, not by the event");
});

test("a failed push rejects `ready` without an unhandled rejection", async () => {
  const unhandled = [];
  const onUnhandled = (reason) => unhandled.push(reason);
  process.on("unhandledRejection", onUnhandled);
  try {
    const failing = loadLocalePage({ bridge: fakeBridge(() => { throw "desktop_preferences_unreadable"; }) });
    const bridgeless = loadLocalePage({ bridge: null });
    await nextTurn();
    await nextTurn();
    assert.deepEqual(unhandled, []);
    await assert.rejects(failing.locale.ready, (error) => error === "desktop_preferences_unreadable");
    await assert.rejects(bridgeless.locale.ready);
    assert.equal(bridgeless.locale.tr("Диалог"), "Диалог", "the page still has its texts");
  } finally {
    process.off("unhandledRejection", onUnhandled);
  }
});

test("a child page switches live on the native event", async () => {
  const label = new FakeText("Микрофон");
  const button = h("button", { title: "Завершить звонок" });
  const bound = h("p");
  const composed = h("p");
  const dropped = h("p");
  const attributed = h("div");
  const bridge = fakeBridge();
  const { locale, document } = loadLocalePage({
    child: true,
    search: "?ui_locale=ru",
    bridge,
    body: [h("span", {}, label), button, bound, composed, dropped, attributed],
  });
  await locale.ready;
  assert.deepEqual(bridge.calls, [], "a child never pushes the language");

  let screenKey = "Экран {0}";
  locale.text(bound, "Открыть {0}", ["Omni"]);
  locale.text(composed, () => screenKey, ["2"]);
  assert.equal(composed.textContent, "Экран 2");
  screenKey = "Весь экран";
  locale.text(dropped, "Микрофон");
  locale.attr(attributed, "aria-label", "Настройки звонка");
  dropped.remove();
  let changes = 0;
  document.addEventListener("language-changed", () => { changes += 1; });

  for (const ignored of ["ru", "de", undefined]) bridge.emit("desktop-language-changed", { language: ignored });
  assert.equal(changes, 0);
  assert.equal(label.data, "Микрофон");

  bridge.emit("desktop-language-changed", { language: "en" });
  assert.equal(changes, 1);
  assert.equal(locale.locale, "en");
  assert.equal(document.documentElement.getAttribute("lang"), "en");
  assert.equal(label.data, "Microphone");
  assert.equal(button.getAttribute("title"), "End call");
  assert.equal(bound.textContent, "Open Omni");
  assert.equal(composed.textContent, "Entire screen", "a function key is asked again");
  assert.equal(attributed.getAttribute("aria-label"), "Call settings");
  assert.equal(dropped.textContent, "Микрофон", "a detached node is left alone");

  // The detached binding was dropped: once back in the page it no longer follows the language.
  document.body.appendChild(dropped);
  bridge.emit("desktop-language-changed", { language: "ru" });
  assert.equal(changes, 2);
  assert.equal(label.data, "Микрофон");
  assert.equal(bound.textContent, "Открыть Omni");
  assert.equal(dropped.textContent, "Микрофон");
  assert.equal(attributed.getAttribute("aria-label"), "Настройки звонка");
  bridge.emit("desktop-language-changed", { language: "en" });
  assert.equal(changes, 3);
  assert.equal(label.data, "Microphone");
  assert.equal(dropped.textContent, "Микрофон");
});

test("a child page whose listener cannot be registered keeps its language", async () => {
  const bridge = fakeBridge();
  bridge.event.listen = () => { throw new Error("no events"); };
  const { locale } = loadLocalePage({ child: true, search: "?ui_locale=en", bridge });
  await locale.ready;
  assert.equal(locale.tr("Диалог"), "Dialogue");
});

test("set switches the main page only after the native side accepted", async () => {
  const bridge = fakeBridge();
  const storage = stored("ru");
  const { locale, page, document } = loadLocalePage({ bridge, storage });
  await locale.ready;
  bridge.calls.length = 0;

  for (const ignored of ["ru", "de", "EN"]) await locale.set(ignored);
  assert.deepEqual(bridge.calls, []);
  assert.equal(page.location.reloads, 0);

  const seen = [];
  document.addEventListener("language-will-change", () => {
    seen.push({ stored: storage.entries.get(STORAGE_KEY), reloads: page.location.reloads });
  });
  await locale.set("en");
  assert.deepEqual(plain(bridge.calls), [{ name: "desktop_set_language", args: { language: "en" } }]);
  assert.deepEqual(seen, [{ stored: "ru", reloads: 0 }], "the shell saves its draft before anything changes");
  assert.equal(storage.entries.get(STORAGE_KEY), "en");
  assert.equal(page.location.reloads, 1);
  assert.equal(locale.locale, "ru", "the page keeps its language until it reloads");
});

test("a refused switch alerts in the page's language and changes nothing", async () => {
  for (const [language, alert] of [
    ["ru-RU", "Не удалось выполнить действие. Попробуйте ещё раз."],
    ["en-US", "Could not complete this action. Please try again."],
  ]) {
    const bridge = fakeBridge((name, args) => {
      if (args.language !== language.slice(0, 2)) throw "desktop_preferences_unwritable";
      return args;
    });
    const storage = new FakeStorage();
    const { locale, page } = loadLocalePage({ language, bridge, storage });
    let willChange = 0;
    page.document.addEventListener("language-will-change", () => { willChange += 1; });
    await locale.set(language.startsWith("ru") ? "en" : "ru");
    assert.deepEqual(page.alerts, [alert]);
    assert.equal(willChange, 0);
    assert.equal(storage.entries.size, 0);
    assert.equal(page.location.reloads, 0);
  }
});

test("a storage that cannot be written still lets the page reload", async () => {
  const storage = new FakeStorage({}, { failWrite: true });
  const { locale, page } = loadLocalePage({ storage });
  await locale.set("en");
  assert.equal(page.location.reloads, 1);
});

test("language selects show the language and switch it", async () => {
  let refuse = true;
  const bridge = fakeBridge((name, args) => {
    if (refuse && bridge.calls.length > 1) throw "desktop_menu_unavailable";
    return args;
  });
  const select = h("select", { "data-language": "" });
  const other = h("select");
  const { page } = loadLocalePage({ language: "ru-RU", bridge, body: [select, other] });
  assert.equal(select.value, "ru");
  assert.equal(other.value, "", "only language selects are bound");

  select.value = "en";
  select.dispatchEvent(new Event("change"));
  await nextTurn();
  assert.equal(select.value, "ru", "a refused switch puts the select back");
  assert.equal(page.location.reloads, 0);

  refuse = false;
  select.value = "en";
  select.dispatchEvent(new Event("change"));
  await nextTurn();
  assert.equal(page.location.reloads, 1);
  assert.equal(bridge.calls.at(-1).args.language, "en");
});

test("a child page never stores or pushes a language", async () => {
  const bridge = fakeBridge();
  const storage = new FakeStorage();
  const { locale, page } = loadLocalePage({ child: true, bridge, storage });
  await locale.set(locale.locale === "ru" ? "en" : "ru");
  assert.deepEqual(bridge.calls, []);
  assert.equal(storage.entries.size, 0);
  assert.equal(page.location.reloads, 0);
});
