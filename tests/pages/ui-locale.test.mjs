import assert from "node:assert/strict";
import { afterEach, test } from "node:test";
import { attr, text, tr } from "../../desktop-ui/ui-locale.js";
import { h } from "./fake-dom.mjs";
import { fakeBridge, loadLocalePage } from "./page-harness.mjs";

afterEach(() => {
  delete globalThis.YuvoLocale;
});

test("without the page catalog the helpers still give texts", () => {
  assert.equal(tr("Открыть {0} и {1}", ["файл"]), "Открыть файл и {1}");
  assert.equal(tr("{0}", ["{0}"]), "{0}");
  const label = h("span");
  text(label, "Экран {0}", ["2"]);
  assert.equal(label.textContent, "Экран 2");
  text(label, () => "Готово");
  assert.equal(label.textContent, "Готово");
  const button = h("button");
  attr(button, "title", "Настройки");
  assert.equal(button.getAttribute("title"), "Настройки");
});

test("with the page catalog the helpers translate and stay bound", () => {
  const bridge = fakeBridge();
  const { locale, document } = loadLocalePage({ child: true, search: "?ui_locale=en", bridge });
  globalThis.YuvoLocale = locale;

  assert.equal(tr("Открыть {0}", ["Omni"]), "Open Omni");
  assert.equal(tr("Reading file…"), "Reading file…", "an English catalog text is accepted as a key");
  const label = document.body.appendChild(h("span"));
  const button = document.body.appendChild(h("button"));
  text(label, "Микрофон");
  attr(button, "aria-label", "Завершить звонок");
  assert.equal(label.textContent, "Microphone");
  assert.equal(button.getAttribute("aria-label"), "End call");

  bridge.emit("desktop-language-changed", { language: "ru" });
  assert.equal(label.textContent, "Микрофон");
  assert.equal(button.getAttribute("aria-label"), "Завершить звонок");
  assert.equal(tr("Reading file…"), "Читаю файл…");
});
