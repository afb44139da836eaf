// The screen source chooser on a real document: what it asks the command for, what it shows in
// each form and language, and what the caller receives for each way the user leaves it.
import { test } from "node:test";
import assert from "node:assert/strict";
import { installDom } from "./dom.mjs";
import { fakeBridge, loadLocalePage } from "./page-harness.mjs";
import { chooseScreenSource } from "../../desktop-ui/screen-source.js";

const settle = () => new Promise((resolve) => setTimeout(resolve, 0));

function setup({ language = "ru" } = {}) {
  // The localisation page first: it takes the Event class of node, which its fake document needs.
  const bridge = fakeBridge();
  const { locale } = loadLocalePage({ child: true, search: `?ui_locale=${language}`, bridge });
  const page = installDom();
  const saved = globalThis.YuvoLocale;
  globalThis.YuvoLocale = locale;
  const calls = [];
  let answer = { system_picker: false, sources: [] };
  const invoke = (name, args) => {
    calls.push({ name, args });
    return answer instanceof Error ? Promise.reject(answer) : Promise.resolve(answer);
  };
  const dialog = () => page.document.querySelector("dialog.screen-source-dialog");
  return {
    page,
    bridge,
    calls,
    invoke,
    dialog,
    answer: (value) => {
      answer = value;
    },
    // Opens the chooser and waits until its dialog is on the page (or it settled without one).
    async open(options) {
      let outcome = null;
      const promise = chooseScreenSource(invoke, options).then(
        (value) => { outcome = { value }; return value; },
        (error) => { outcome = { error }; throw error; },
      );
      promise.catch(() => {});
      await settle();
      return { promise, outcome: () => outcome };
    },
    rows: () => [...dialog().querySelectorAll(".screen-source-item")],
    accept: () => dialog().querySelector(".screen-source-actions button:not(.secondary)"),
    cancel: () => dialog().querySelector(".screen-source-actions button.secondary"),
    close() {
      globalThis.YuvoLocale = saved;
      page.close();
    },
  };
}

test("outside a call the system's own picker shows nothing and control always takes the monitor", async () => {
  const t = setup();
  try {
    t.answer({ system_picker: true, sources: [{ id: "a".repeat(32), type: "window", title: "Editor" }] });
    // [options, choice]
    const cases = [
      [{ mode: "control", sourceType: "window" }, { sourceType: "monitor", mode: "control" }],
      [{ mode: "view", sourceType: "window" }, { sourceType: "window", mode: "view" }],
      [{}, { sourceType: "window", mode: "view" }],
    ];
    for (const [options, choice] of cases) {
      assert.deepEqual(await chooseScreenSource(t.invoke, options), choice, JSON.stringify(options));
    }
    assert.deepEqual(t.calls.map((call) => call.args), cases.map(() => ({ action: "sources" })));
    assert.equal(t.page.document.querySelector("dialog"), null);
    assert.equal(t.page.document.querySelector("link[data-screen-source]"), null);
  } finally {
    t.close();
  }
});

test("in a call the system picker's dialog accepts at once, and the box decides the mode", async () => {
  const t = setup();
  try {
    t.answer({ system_picker: true, sources: [] });
    for (const [ticked, choice, label, stop] of [
      [true, { sourceType: "monitor", mode: "control" }, "Подключить и разрешить",
        "Чтобы остановить управление, нажмите Ctrl+Alt+Esc или «Остановить» в окне звонка. Плашка сверху пропускает нажатия."],
      // Only viewing: no control to stop and no bar; the share ends with the call's own button.
      [false, { sourceType: "window", mode: "view" }, "Подключить только просмотр",
        "Показ экрана завершает кнопка «Экран» в окне звонка."],
    ]) {
      const chooser = await t.open({ call: true, mode: "control", sourceType: "window" });
      assert.equal(t.calls.at(-1).args.action, "call_sources");
      assert.equal(t.dialog().querySelector(".screen-source-list").textContent,
        "Источник выбирается в следующем системном окне. Для управления система запросит доступ к экрану, мыши и клавиатуре.");
      assert.equal(t.accept().disabled, false);
      const box = t.dialog().querySelector(".screen-source-permission input");
      assert.equal(box.checked, true);
      box.checked = ticked;
      box.dispatchEvent(new t.page.window.Event("change"));
      assert.equal(t.accept().textContent, label);
      assert.equal(t.dialog().querySelector(".screen-source-stop").textContent, stop);
      t.accept().click();
      assert.deepEqual(await chooser.promise, choice);
      assert.equal(t.dialog(), null);
    }
  } finally {
    t.close();
  }
});

test("rows name monitors and windows in the page's language but never translate a title", async () => {
  const t = setup({ language: "en" });
  try {
    const id = (n) => String(n).repeat(32);
    t.answer({
      system_picker: false,
      sources: [
        { id: id(1), type: "monitor", title: "Экран 2 · HDMI-1" },
        { id: id(2), type: "window", title: "Экран 2 · HDMI-1" },
        { id: id(3), type: "monitor", title: "Экран 10" },
        { id: id(4), type: "monitor", title: "Экран 3x · Dell" },
        { id: id(5), type: "monitor", title: "Отмена" },
        { id: id(6), type: "tab", title: "Закрыть" },
        null,
      ],
    });
    const chooser = await t.open({ mode: "view" });
    const labels = () => t.rows().map((row) => row.textContent);
    assert.deepEqual(labels(), [
      "Screen 2 · HDMI-1",
      "Window · Экран 2 · HDMI-1",
      "Screen 10",
      "Экран 3x · Dell",
      "Отмена",
      "Закрыть",
    ]);
    assert.equal(t.dialog().querySelector("h2").textContent, "What should Yuvo see?");
    assert.equal(t.accept().textContent, "Show selected");
    assert.equal(t.accept().disabled, true);
    // A language change re-renders the catalog's parts and leaves the titles alone.
    t.bridge.emit("desktop-language-changed", { language: "ru" });
    assert.deepEqual(labels().slice(0, 2), ["Экран 2 · HDMI-1", "Окно · Экран 2 · HDMI-1"]);
    assert.equal(t.accept().textContent, "Показать выбранное");

    t.rows()[1].click();
    t.rows()[0].click();
    assert.deepEqual(t.rows().map((row) => row.getAttribute("aria-pressed")),
      ["true", "false", "false", "false", "false", "false"]);
    assert.equal(t.accept().disabled, false);
    t.accept().click();
    assert.deepEqual(await chooser.promise, { sourceId: id(1), sourceType: "monitor", mode: "view" });
  } finally {
    t.close();
  }
});

test("each form has its title, hint and accept text, and a stop hint true where it is shown", async () => {
  const t = setup();
  try {
    t.answer({ system_picker: false, sources: [{ id: "c".repeat(32), type: "window", title: "Editor" }] });
    const cases = [
      [{ call: true }, "Подключить экран к разговору",
        "Выберите окно или экран. После подключения попросите Юву показать или продемонстрировать нужное действие.",
        "Подключить и разрешить", true,
        "Чтобы остановить управление, нажмите Ctrl+Alt+Esc или «Остановить» в окне звонка. Плашка сверху пропускает нажатия."],
      [{ mode: "control" }, "Выберите источник для управления",
        "Dov сможет перемещать мышь, нажимать и вводить текст в выбранном источнике.", "Выбрать и разрешить управление", false,
        "Чтобы остановить управление, нажмите Ctrl+Alt+Esc или «Отключить доступ» в окне YuvoAI. Плашка сверху пропускает нажатия."],
      [{ mode: "view" }, "Что показать Юве?", "Передаётся только выбранное окно или экран.", "Показать выбранное", false,
        "Показ экрана завершает кнопка «Отключить доступ» в окне YuvoAI."],
    ];
    for (const [options, title, hint, accept, box, stop] of cases) {
      const chooser = await t.open(options);
      const dialog = t.dialog();
      assert.equal(dialog.querySelector("h2").textContent, title);
      assert.equal(dialog.querySelector(".screen-source-hint").textContent, hint);
      assert.equal(t.accept().textContent, accept);
      assert.equal(Boolean(dialog.querySelector(".screen-source-permission")), box);
      // Outside a call nothing points to the call window; the bar is never promised to stay out
      // of the shared picture, which X11 cannot do.
      assert.equal(dialog.querySelector(".screen-source-stop").textContent, stop);
      assert.deepEqual([...dialog.children].map((child) => child.className || child.tagName),
        ["H2", "screen-source-hint", "screen-source-list", ...(box ? ["screen-source-permission"] : []),
          "screen-source-stop", "screen-source-actions"]);
      assert.equal(dialog.hasAttribute("open"), true);
      assert.equal(t.page.document.activeElement, t.cancel());
      t.rows()[0].click();
      t.accept().click();
      assert.deepEqual(await chooser.promise, { sourceId: "c".repeat(32), sourceType: "window", mode: options.call ? "control" : options.mode });
    }
    // The sheet is added once, however often the chooser opens.
    assert.equal(t.page.document.querySelectorAll("link[data-screen-source]").length, 1);
    assert.equal(t.page.document.querySelector("link[data-screen-source]").getAttribute("href"), "screen-source.css");
  } finally {
    t.close();
  }
});

test("with nothing to pick only cancelling ends the chooser; Escape and a failed list refuse too", async () => {
  const t = setup();
  try {
    t.answer({ system_picker: false, sources: [] });
    const chooser = await t.open({ mode: "control" });
    assert.equal(t.dialog().querySelector(".screen-source-empty").textContent,
      "Нет доступных окон. Откройте нужное приложение и повторите выбор.");
    assert.equal(t.accept().disabled, true);
    t.accept().dispatchEvent(new t.page.window.MouseEvent("click"));
    await settle();
    assert.equal(chooser.outcome(), null, "a disabled accept ends nothing");
    t.cancel().click();
    await assert.rejects(chooser.promise, { message: "screen_permission_denied" });
    assert.equal(t.dialog(), null);

    // Escape: the dialog's cancel event, whose default is prevented, refuses and removes it.
    t.answer({ system_picker: false, sources: [{ id: "d".repeat(32), type: "window", title: "Editor" }] });
    const escaped = await t.open({});
    const escape = new t.page.window.Event("cancel", { cancelable: true });
    t.dialog().dispatchEvent(escape);
    assert.equal(escape.defaultPrevented, true);
    await assert.rejects(escaped.promise, { message: "screen_permission_denied" });
    assert.equal(t.page.document.querySelector("dialog"), null);

    t.answer(new Error("desktop_daemon_unavailable"));
    await assert.rejects(chooseScreenSource(t.invoke, { call: true }), { message: "desktop_daemon_unavailable" });
    assert.equal(t.page.document.querySelector("dialog"), null);
  } finally {
    t.close();
  }
});
