import { test } from "node:test";
import assert from "node:assert/strict";
import {
  deviceActions,
  deviceState,
  mcpErrorMessage,
  mcpToolsText,
  menuPlacement,
  permissionPlan,
  projectTrust,
  stdioArgLines,
} from "../../desktop-ui/settings-rules.js";

test("the device card's state word, title and detail", () => {
  const cases = [
    [{ lifecycle_state: "degraded" }, "Нет соединения", "Проверьте соединение с сервером."],
    [{ supported: false }, "Подключение недоступно", ""],
    [{ supported: true, connected: true }, "Компьютер подключён", "Можно работать с выбранными папками."],
    [{ supported: true, connected: false }, "Компьютер отключён", "Подключитесь для работы с файлами."],
    [null, "Подключение недоступно", ""],
    [undefined, "Подключение недоступно", ""],
    [{ lifecycle_state: "weird" }, "Нет соединения", "Попробуйте подключиться ещё раз."],
    // A word that names an inherited property of a plain object is still an unknown word.
    [{ lifecycle_state: "constructor" }, "Нет соединения", "Попробуйте подключиться ещё раз."],
    [{ lifecycle_state: "", supported: true, connected: true }, "Компьютер подключён", "Можно работать с выбранными папками."],
    [{ lifecycle_state: "restarting" }, "Переподключение…", ""],
  ];
  for (const [status, title, detail] of cases) {
    const state = deviceState(status);
    assert.deepEqual([state.title, state.detail], [title, detail], JSON.stringify(status));
  }
  assert.deepEqual(
    ["starting", "stopping", "restarting", "online", "weird"].map((word) => deviceState({ lifecycle_state: word }).busy),
    [true, true, true, false, false],
  );
});

test("the device card offers the actions of its state", () => {
  const summary = (status, pairing, authenticated = true) => {
    const plan = deviceActions({ status, pairing, authenticated });
    return [plan.actions.map((a) => `${a.label}${a.disabled ? " (disabled)" : ""}`), plan.canAddProject];
  };
  const stopped = { lifecycle_state: "offline", running: false, configured: true, configuration_valid: true };
  const running = { lifecycle_state: "online", running: true, configured: true, configuration_valid: true };
  const paired = { paired: true, workspaces: [] };
  const cases = [
    ["not paired", [stopped, { paired: false }], [["Подключить компьютер"], false]],
    ["nothing known", [null, null], [["Подключить компьютер"], false]],
    ["signed out", [null, null, false], [["Подключить компьютер (disabled)"], false]],
    ["stopped and valid", [stopped, paired], [["Подключиться", "Отключить компьютер"], false]],
    ["stopped, invalid", [{ ...stopped, configuration_valid: false }, paired], [["Отключить компьютер"], false]],
    ["stopped, unconfigured", [{ ...stopped, configured: false }, paired], [["Отключить компьютер"], false]],
    ["running", [running, paired], [["Переподключиться", "Отключить компьютер"], true]],
    ["running, invalid", [{ ...running, configuration_valid: false }, paired],
      [["Переподключиться (disabled)", "Отключить компьютер"], true]],
    ["busy starting", [{ ...stopped, lifecycle_state: "starting" }, paired],
      [["Подключиться (disabled)", "Отключить компьютер (disabled)"], false]],
    ["busy restarting", [{ ...running, lifecycle_state: "restarting" }, paired],
      [["Переподключиться (disabled)", "Отключить компьютер (disabled)"], true]],
  ];
  for (const [name, args, expected] of cases) assert.deepEqual(summary(...args), expected, name);
  const [first] = deviceActions({ status: null, pairing: null, authenticated: true }).actions;
  assert.equal(first.secondary, false);
});

test("a project's trust comes from the remote record of the same registration", () => {
  const local = { workspace_id: "ws-1", registration_sha256: "aaa" };
  const remote = (fields) => ({ paired: true, workspaces: [{ workspace_id: "ws-1", registration_sha256: "aaa", ...fields }] });
  const cases = [
    ["no pairing", null, "Ожидает подключения", "neutral"],
    ["no remote record", { paired: true, workspaces: [] }, "Ожидает подключения", "neutral"],
    ["another registration", remote({ registration_sha256: "bbb", qualified: true, release_admitted: true }),
      "Ожидает подключения", "neutral"],
    ["not qualified", remote({ qualified: false, release_admitted: true }), "Нужно подтвердить доступ", "warn"],
    ["qualified missing", remote({ release_admitted: true }), "Нужно подтвердить доступ", "warn"],
    ["not admitted", remote({ qualified: true, release_admitted: false }), "Ожидает допуска к работе", "warn"],
    ["ready", remote({ qualified: true, release_admitted: true }), "Готов к работе", "ok"],
  ];
  for (const [name, pairing, label, tone] of cases) {
    assert.deepEqual(projectTrust(local, pairing), { label, tone }, name);
  }
});

test("a permission save sends only the commands whose switches changed", () => {
  const caps = ["local.read", "local.mcp_call"];
  const cases = [
    ["browser only", { run: false, browser: true, mcp: true },
      [["desktop_set_workspace_integrations", { workspaceId: "w", browser: true, mcp: true }]]],
    ["run only", { run: true, browser: false, mcp: true },
      [["desktop_set_workspace_execution", { workspaceId: "w", enabled: true }]]],
    ["both", { run: true, browser: false, mcp: false }, [
      ["desktop_set_workspace_execution", { workspaceId: "w", enabled: true }],
      ["desktop_set_workspace_integrations", { workspaceId: "w", browser: false, mcp: false }],
    ]],
    ["none", { run: false, browser: false, mcp: true }, []],
  ];
  for (const [name, switches, calls] of cases) assert.deepEqual(permissionPlan("w", caps, switches), calls, name);
  assert.deepEqual(permissionPlan("w", undefined, { run: false, browser: false, mcp: false }), []);
});

test("tools read as name and description blocks", () => {
  const cases = [
    [{ tools: [{ name: "a", description: "first" }, { name: "b" }] }, "a\nfirst\n\nb"],
    [{ result: { tools: [{ name: "", description: "no name" }] } }, "Инструмент\nno name"],
    [{}, "Инструменты не найдены."],
    [null, "Инструменты не найдены."],
    [{ tools: [] }, "Инструменты не найдены."],
    [{ tools: "a list in name only" }, "Инструменты не найдены."],
    [{ tools: { name: "x" } }, "Инструменты не найдены."],
  ];
  for (const [answer, text] of cases) assert.equal(mcpToolsText(answer), text, JSON.stringify(answer));
  assert.equal(mcpToolsText({}, (key) => `[${key}]`), "[Инструменты не найдены.]");
});

test("launch arguments keep their non-blank lines as typed", () => {
  assert.deepEqual(stdioArgLines("a\n\n  \n b "), ["a", " b "]);
  assert.deepEqual(stdioArgLines(""), []);
  assert.deepEqual(stdioArgLines("--stdio\n--port=1"), ["--stdio", "--port=1"]);
});

test("the access menu opens towards the larger room, within 120 to 640 pixels", () => {
  const cases = [
    [300, 500, { down: true, maxHeight: 500 }],
    [700, 50, { down: false, maxHeight: 640 }],
    [60, 40, { down: false, maxHeight: 120 }],
    [200, 200, { down: false, maxHeight: 200 }],
  ];
  for (const [above, below, expected] of cases) assert.deepEqual(menuPlacement(above, below), expected, `${above}/${below}`);
});

test("an MCP failure reads as the pane's own message", () => {
  const cases = [
    ["desktop_mcp_token_missing: vault locked", "Сохранённый токен недоступен. Введите его заново."],
    ["http_status:403", "Сервер отклонил авторизацию. Проверьте токен."],
    ["upstream http_status:401 unauthorized", "Сервер отклонил авторизацию. Проверьте токен."],
    ["http_status:404", "Не удалось выполнить действие. Проверьте адрес, токен и доступность MCP-сервера."],
    ["vault", "Системное хранилище недоступно. Подключение с токеном не сохранено."],
    [new Error("desktop_mcp_https_required"), "Используйте HTTPS. Для localhost включите локальное подключение."],
    ["desktop_mcp_connection_limit", "Можно сохранить до 32 подключений."],
    ["", "Не удалось выполнить действие. Проверьте адрес, токен и доступность MCP-сервера."],
  ];
  for (const [error, message] of cases) assert.equal(mcpErrorMessage(error), message, String(error));
});
