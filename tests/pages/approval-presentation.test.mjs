import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { installDom } from "./dom.mjs";

let page;
let describeApproval;
let renderApproval;
before(async () => {
  page = installDom();
  ({ describeApproval, renderApproval } = await import("../../desktop-ui/approval-presentation.js"));
});
after(() => page.close());

const facts = (d) => d.facts.map((f) => [f.label, f.value]);

test("titles, facts and purposes", () => {
  const cases = [
    [{ tool_name: "local.run" }, "Запустить программу", []],
    [{ capability_id: "local.browser", arguments: { action: "click" } }, "Нажать элемент страницы", []],
    [{ capability_id: "local.browser", arguments: { action: "hover" } }, "Выполнить действие в браузере", []],
    [{ capability_id: "local.browser", arguments: { action: "constructor" } }, "Выполнить действие в браузере", []],
    [{ capability_id: "constructor" }, "Подтвердите действие", []],
    [{ capability_id: "__proto__" }, "Подтвердите действие", []],
    [{}, "Подтвердите действие", []],
    [{ tool: "local.patch", arguments: { timeout_ms: 0 } }, "Изменить файл", []],
    [{ capability_id: "local.fs_write", arguments: { path: "/a", cwd: "/p", url: "https://e" }, resource: "r" }, "Записать файл",
      [["Рабочая папка", "/p"], ["Файл", "/a"], ["Адрес страницы", "https://e"]]],
    [{ capability_id: "local.delete", arguments: { path: "" }, resource: "res-1" }, "Удалить файл", [["Ресурс", "res-1"]]],
    [{ capability_id: "local.mcp_call", arguments: { tool: "search", server_id: "srv", profile: "python" } },
      "Использовать подключённый инструмент", [["Программа", "Python"], ["Подключение", "srv"], ["Инструмент", "search"]]],
    [{ capability_id: "local.run", arguments: { profile: "zsh" } }, "Запустить программу", [["Программа", "zsh"]]],
  ];
  for (const [request, title, expected] of cases) {
    const description = describeApproval(request);
    assert.equal(description.title, title, JSON.stringify(request));
    assert.deepEqual(facts(description), expected, JSON.stringify(request));
  }
  const purposes = [
    [{ purpose: "Operate explicitly connected Ubuntu workspace" }, "Действие будет выполнено в подключённой папке на вашем компьютере."],
    [{ reason: "Operate explicitly connected Windows Device-v2 workspace" }, "Действие будет выполнено в подключённой папке на вашем компьютере."],
    [{ purpose: "Operate explicitly connected Ubuntu workspace." }, "Operate explicitly connected Ubuntu workspace."],
    [{ purpose: "", reason: "why" }, "why"],
    [{}, ""],
  ];
  for (const [request, purpose] of purposes) assert.equal(describeApproval(request).purpose, purpose);
  assert.equal(describeApproval({ tool_name: "local.run" }, (t) => `en:${t}`).title, "en:Запустить программу");
});

test("a program run shows what it runs among the facts, whole", () => {
  const request = {
    capability_id: "local.run",
    arguments: { cwd: "/p", argv: ["rm", "-rf", "~"], profile: "shell", script: "", args: [], code: "x".repeat(5000) },
  };
  assert.deepEqual(facts(describeApproval(request)), [
    ["Рабочая папка", "/p"],
    ["Программа", "Командная оболочка"],
    ["Программа и аргументы", JSON.stringify(["rm", "-rf", "~"], null, 2)],
    ["Код программы", "x".repeat(5000)],
  ]);
  const root = renderApproval({ capability_id: "local.run", arguments: { command: "ls -la" } });
  assert.deepEqual([...root.querySelectorAll(".approval-facts dt")].map((n) => n.textContent), ["Команда"]);
  assert.deepEqual(facts(describeApproval({ capability_id: "local.patch", arguments: { argv: ["x"] } })), []);
});

test("rendering: every argument as plain text under its label", () => {
  const args = {
    interactive: false, terminal: "pipe", action: "navigate", text: "", toString: "t", __proto__: "p",
    value: "<b>x</b>", arguments: { a: [1] }, output_bytes: null, unknown_key: 7,
  };
  // A literal "__proto__" key would set the prototype; the service's JSON makes it an own key.
  const request = JSON.parse(JSON.stringify({ capability_id: "local.browser", purpose: "<i>p</i>", arguments: args }).replace('"toString":"t"', '"toString":"t","__proto__":"p"'));
  const root = renderApproval(request);
  assert.equal(root.className, "approval-description");
  assert.equal(root.querySelector("h3").textContent, "Открыть страницу");
  assert.equal(root.querySelector(".approval-purpose").textContent, "<i>p</i>");
  assert.equal(root.querySelector("b, i"), null);
  assert.equal(root.querySelector(".approval-technical summary").textContent, "Команда и подробности");
  const list = root.querySelector(".approval-technical dl.approval-arguments");
  const pairs = [...list.querySelectorAll("dt")].map((dt) => [dt.textContent, dt.nextElementSibling.textContent]);
  assert.deepEqual(pairs, [
    ["Интерактивный ввод", "Нет"],
    ["Режим терминала", "Без отдельного окна"],
    ["Действие", "Открыть страницу"],
    ["Текст", "Не задано"],
    ["toString", "t"],
    ["__proto__", "p"],
    ["Значение", "<b>x</b>"],
    ["Параметры", '{\n  "a": [\n    1\n  ]\n}'],
    ["Лимит вывода (байт)", "null"],
    ["unknown_key", "7"],
  ]);
  const bare = renderApproval({ capability_id: "local.delete", resource: "r" });
  assert.deepEqual([...bare.children].map((n) => n.tagName.toLowerCase()), ["h3", "dl"]);
  assert.equal(renderApproval({ arguments: { timeout_ms: 0 } }).querySelector(".approval-facts"), null);
});
