// The MCP pane, the access menu and the connections and projects panes on the page's own
// markup, with a bridge the test answers by hand.
import { test } from "node:test";
import assert from "node:assert/strict";
import { readFileSync } from "node:fs";
import { installDom } from "./dom.mjs";
import { setupMcpSettings } from "../../desktop-ui/mcp-settings.js";
import { setupAccessControls } from "../../desktop-ui/access-controls.js";
import { installIntegrationsView } from "../../desktop-ui/integrations-view.js";
import { installProjectsView } from "../../desktop-ui/projects-view.js";

const html = readFileSync(new URL("../../desktop-ui/index.html", import.meta.url), "utf8");
const settle = async (rounds = 6) => {
  for (let i = 0; i < rounds; i++) await new Promise((resolve) => setImmediate(resolve));
};
const tr = (key, values = []) => String(key).replace(/\{(\d+)\}/g, (_, i) => String(values[Number(i)]));
const GENERAL = "general failure";
const errorText = (error) => `text:${String((error && error.message) || error)}`;

// Answers by command; a handler may return a promise the test settles later.
function bridge(handlers) {
  const calls = [];
  const invoke = (name, args) => {
    calls.push({ name, args: args === undefined ? undefined : JSON.parse(JSON.stringify(args)) });
    const handler = handlers[name];
    if (!handler) return Promise.reject(new Error(`unexpected ${name}`));
    try {
      return Promise.resolve(handler(args));
    } catch (error) {
      return Promise.reject(error);
    }
  };
  return { invoke, calls, named: (name) => calls.filter((call) => call.name === name) };
}

function deferred() {
  let resolve;
  let reject;
  const promise = new Promise((res, rej) => {
    resolve = res;
    reject = rej;
  });
  return { promise, resolve, reject };
}

function withPage(run) {
  return async () => {
    const dom = installDom({ html });
    try {
      await run(dom.document, dom.window);
    } finally {
      dom.close();
    }
  };
}

const submit = (document, id) =>
  document.getElementById(id).dispatchEvent(new document.defaultView.Event("submit", { cancelable: true }));
const click = (node) => node.dispatchEvent(new node.ownerDocument.defaultView.MouseEvent("click", { bubbles: true }));
const byText = (root, text) => [...root.querySelectorAll("button")].find((b) => b.textContent === text);

// ---- MCP connections ------------------------------------------------------------------------

const tracker = { id: "mcp-tracker", name: "Tracker", url: "https://t.example/mcp", enabled: true, allow_local: false, has_token: true };

function mcpBridge(extra = {}) {
  const answers = { list: () => ({ servers: [tracker] }), ...extra };
  return bridge({
    desktop_mcp_connections: ({ action, payload }) => answers[action](payload),
  });
}

function fillMcpForm(document, { name = "Docs", url = "https://d.example/mcp", token = "" } = {}) {
  document.getElementById("mcp-name").value = name;
  document.getElementById("mcp-url").value = url;
  document.getElementById("mcp-token").value = token;
}

test("an MCP save sends the form once with its token, then forgets the token", withPage(async (document) => {
  const saved = deferred();
  let sent = null;
  const b = mcpBridge({ save: (payload) => ((sent = payload), saved.promise) });
  const pane = setupMcpSettings({ invoke: b.invoke, tr });
  await pane.refresh();
  fillMcpForm(document, { name: "  Docs  ", url: " https://d.example/mcp ", token: "s3cret" });
  submit(document, "mcp-connection-form");
  assert.equal(document.getElementById("mcp-token").value, "");
  const [save] = b.named("desktop_mcp_connections").filter((c) => c.args.action === "save");
  assert.deepEqual(save.args.payload, {
    server_id: "", name: "Docs", url: "https://d.example/mcp", token: "s3cret",
    clear_token: false, enabled: true, allow_local: false,
  });
  // While the save runs the pane is busy: a second save and a test send nothing.
  assert.equal(document.getElementById("mcp-status").textContent, "Подождите…");
  assert.ok(document.getElementById("mcp-name").disabled);
  submit(document, "mcp-connection-form");
  click(byText(document.getElementById("mcp-connections"), "Проверить"));
  assert.equal(b.calls.length, 2);
  assert.equal(sent.token, "s3cret");
  // Reset works while busy.
  document.getElementById("mcp-name").value = "half typed";
  click(document.getElementById("mcp-reset"));
  assert.equal(document.getElementById("mcp-name").value, "");
  saved.resolve({ id: "new" });
  await settle();
  assert.equal(document.getElementById("mcp-status").textContent,
    "Сохранено. Нажмите «Проверить», чтобы подключиться к серверу.");
  assert.equal(document.getElementById("mcp-name").disabled, false);
  assert.equal(sent.token, null, "the payload lets go of the token once the call ends");
  const storage = document.defaultView.localStorage;
  for (let i = 0; i < storage.length; i++) assert.doesNotMatch(storage.getItem(storage.key(i)), /s3cret/);
  assert.doesNotMatch(document.body.textContent, /s3cret/);
}));

test("an empty token goes as null; a failed save keeps the fields but the token", withPage(async (document) => {
  const b = mcpBridge({ save: () => Promise.reject(new Error("desktop_mcp_https_required")) });
  setupMcpSettings({ invoke: b.invoke, tr });
  fillMcpForm(document, { url: "http://d.example/mcp" });
  submit(document, "mcp-connection-form");
  await settle();
  fillMcpForm(document, { url: "http://d.example/mcp", token: "typed" });
  submit(document, "mcp-connection-form");
  await settle();
  const saves = b.calls.filter((c) => c.args.action === "save").map((c) => c.args.payload.token);
  assert.deepEqual(saves, [null, "typed"]);
  assert.equal(document.getElementById("mcp-token").value, "");
  assert.equal(document.getElementById("mcp-name").value, "Docs");
  assert.equal(document.getElementById("mcp-url").value, "http://d.example/mcp");
  assert.equal(document.getElementById("mcp-error").textContent,
    "Используйте HTTPS. Для localhost включите локальное подключение.");
  assert.equal(document.getElementById("mcp-status").textContent, "");
}));

test("the MCP pane edits, tests and removes a connection", withPage(async (document) => {
  const b = mcpBridge({
    test: () => ({ tools: [{ name: "search", description: "Finds" }, { name: "open" }] }),
    remove: () => ({ ok: true }),
    enabled: () => ({ ...tracker, enabled: false }),
  });
  setupMcpSettings({ invoke: b.invoke, tr }).refresh();
  await settle();
  const list = document.getElementById("mcp-connections");
  click(byText(list, "Изменить"));
  assert.equal(document.getElementById("mcp-editor-title").textContent, "Изменить подключение");
  assert.match(document.getElementById("mcp-token-note").textContent, /^Токен сохранён/);
  assert.equal(document.getElementById("mcp-name").value, "Tracker");
  click(byText(list, "Проверить"));
  await settle();
  assert.equal(document.getElementById("mcp-status").textContent, "Соединение установлено. Инструментов: 2");
  assert.deepEqual([...document.querySelectorAll("#mcp-tools strong")].map((n) => n.textContent), ["search", "open"]);
  // Closing the dialog empties a typed token.
  document.getElementById("mcp-token").value = "typed";
  document.getElementById("settings-dialog").close();
  assert.equal(document.getElementById("mcp-token").value, "");
  // Removing the connection open in the form and inspected resets both.
  click(byText(list, "Удалить"));
  await settle();
  assert.deepEqual(b.calls.at(-2).args, { action: "remove", payload: { server_id: "mcp-tracker" } });
  assert.equal(document.getElementById("mcp-editor-title").textContent, "Новое подключение");
  assert.equal(document.getElementById("mcp-name").value, "");
  assert.equal(document.getElementById("mcp-tools").textContent, "Выберите «Проверить» рядом с сервером.");
  assert.equal(document.getElementById("mcp-status").textContent, "Подключение удалено.");
}));

test("opening the MCP tab while an action runs does not reload the list", withPage(async (document) => {
  const tested = deferred();
  const b = mcpBridge({ test: () => tested.promise });
  const pane = setupMcpSettings({ invoke: b.invoke, tr });
  await pane.refresh();
  click(byText(document.getElementById("mcp-connections"), "Проверить"));
  await pane.refresh();
  assert.deepEqual(b.calls.map((c) => c.args.action), ["list", "test"]);
  tested.resolve({ tools: [] });
  await settle();
  assert.equal(document.getElementById("mcp-tools").textContent, "Сервер подключён, список инструментов пуст.");
  assert.equal(document.getElementById("mcp-status").textContent, "Соединение установлено. Инструментов: 0");
}));

// ---- Access menu ----------------------------------------------------------------------------

function accessBridge({ preferences, workspaces = [{ workspace_id: "ws-a", display_name: "A" }], patch } = {}) {
  let current = { mode: "ask", workspace_id: "ws-a", protected_paths: [], ...preferences };
  const b = bridge({
    desktop_access_preferences: () => current,
    desktop_workspaces: () => (workspaces instanceof Error ? Promise.reject(workspaces) : { workspaces }),
    desktop_set_access_preferences: ({ preferences: change }) =>
      (patch ? patch(change) : (current = { ...current, ...change })),
    desktop_pick_workspace_and_add: () => ({ cancelled: true, ok: true }),
  });
  return { ...b, current: () => current };
}

const accessOptions = (b, extra = {}) => ({
  invoke: b.invoke, tr, errorText, getChat: () => "", authenticated: () => true,
  refreshProjects: async () => {},
  // The approval poll's interval would keep the test process alive.
  timers: { setInterval: () => 0, clearInterval: () => {} },
  ...extra,
});

test("a protected path sent during a mode change sends nothing and shows the busy failure", withPage(async (document) => {
  const changed = deferred();
  const b = accessBridge({ patch: () => changed.promise });
  setupAccessControls(accessOptions(b, { errorText: () => GENERAL }));
  await settle();
  click(document.querySelector('[data-mode="full"]'));
  await settle();
  assert.ok(document.querySelector('[data-mode="ask"]').disabled);
  document.getElementById("access-protected-path").value = "/etc";
  submit(document, "access-protection-form");
  await settle();
  assert.equal(b.named("desktop_set_access_preferences").length, 1);
  assert.equal(document.getElementById("access-protection-error").textContent, GENERAL);
  changed.resolve({ mode: "full", workspace_id: "ws-a", protected_paths: [] });
  await settle();
  assert.equal(document.getElementById("access-label").textContent, "Полный доступ");
  assert.equal(document.querySelector('[data-mode="full"]').getAttribute("aria-checked"), "true");
  assert.equal(document.querySelector('[data-mode="ask"]').disabled, false);
}));

test("protected paths: blanks send nothing, spaces are trimmed, a repeated path goes at once", withPage(async (document) => {
  const b = accessBridge({ preferences: { protected_paths: ["/a", "/b", "/a"] } });
  setupAccessControls(accessOptions(b));
  await settle();
  const input = document.getElementById("access-protected-path");
  input.value = "   ";
  submit(document, "access-protection-form");
  await settle();
  assert.equal(b.named("desktop_set_access_preferences").length, 0);
  input.value = "  /c  ";
  submit(document, "access-protection-form");
  await settle();
  assert.deepEqual(b.named("desktop_set_access_preferences")[0].args, { preferences: { protected_paths: ["/a", "/b", "/a", "/c"] } });
  assert.equal(input.value, "");
  const items = [...document.querySelectorAll("#access-protected-list li")];
  assert.deepEqual(items.map((li) => li.firstChild.textContent), ["/a", "/b", "/a", "/c"]);
  click(items[0].querySelector("button"));
  await settle();
  assert.deepEqual(b.named("desktop_set_access_preferences")[1].args, { preferences: { protected_paths: ["/b", "/c"] } });
  assert.equal(document.querySelectorAll("#access-protected-list li").length, 2);
}));

test("a missing working folder shows as unavailable in both selects until another is chosen", withPage(async (document) => {
  const b = accessBridge({ preferences: { workspace_id: "ws-gone" } });
  setupAccessControls(accessOptions(b));
  await settle();
  const marked = (id) => [...document.getElementById(id).options].filter((o) => o.dataset.unavailable === "true");
  for (const id of ["access-workspace", "task-workspace"]) {
    const [option] = marked(id);
    assert.ok(option && option.disabled && option.value === "ws-gone" && option.textContent === "Недоступная папка", id);
  }
  assert.match(document.getElementById("access-error").textContent, /workspace|Рабочая папка/);
  const select = document.getElementById("access-workspace");
  select.value = "";
  select.dispatchEvent(new document.defaultView.Event("change"));
  await settle();
  assert.deepEqual(b.named("desktop_set_access_preferences")[0].args, { preferences: { workspace_id: "" } });
  assert.equal(marked("access-workspace").length + marked("task-workspace").length, 0);
  assert.equal(document.getElementById("access-error").textContent, "");
  assert.equal(select.options[0].textContent, "Без локальной папки");
}));

test("a refused mode change shows the service's mode; a failed list reads as empty", withPage(async (document) => {
  const b = accessBridge({
    workspaces: new Error("desktop_daemon_unavailable"),
    preferences: { workspace_id: "" },
    patch: () => Promise.reject(new Error("access_mode_refused")),
  });
  const task = document.getElementById("task-workspace");
  task.dataset.handoff = "hf";
  task.append(Object.assign(document.createElement("option"), { value: "ws-x", textContent: "X" }));
  task.value = "ws-x";
  setupAccessControls(accessOptions(b));
  await settle();
  click(document.querySelector('[data-mode="auto"]'));
  await settle();
  assert.equal(document.querySelector('[data-mode="ask"]').getAttribute("aria-checked"), "true");
  assert.equal(document.querySelector('[data-mode="auto"]').getAttribute("aria-checked"), "false");
  assert.equal(document.getElementById("access-error").textContent, "text:access_mode_refused");
  assert.equal(b.named("desktop_access_preferences").length, 2);
  assert.equal(document.getElementById("access-workspace").options.length, 1);
  assert.equal(task.value, "ws-x", "a hand-off keeps the work view's project");
}));

// ---- Connections ----------------------------------------------------------------------------

test("switching projects during a slow read shows only the new project's lists", withPage(async (document) => {
  const slow = deferred();
  const b = bridge({
    desktop_workspaces: () => ({ workspaces: [{ workspace_id: "ws-a", display_name: "A" }, { workspace_id: "ws-b", display_name: "B" }] }),
    desktop_workspace_integrations: ({ workspaceId }) =>
      workspaceId === "ws-a" ? slow.promise : { origins: ["https://b.example"], servers: [{ server_id: "b-tools" }] },
  });
  const view = installIntegrationsView({ invoke: b.invoke, tr, errorText, element: (id) => document.getElementById(id), confirm: () => true });
  await view.refreshIntegrations();
  const select = document.getElementById("integration-workspace");
  assert.equal(document.getElementById("integrations-note").textContent, "Выберите уже разрешённый проект в списке.");
  // Without a project the forms send nothing.
  submit(document, "integration-mcp-http-form");
  submit(document, "windows-origin-form");
  click(document.getElementById("integration-mcp-pick"));
  await settle();
  assert.equal(b.named("desktop_workspace_integrations").length, 0);
  assert.equal(b.calls.length, 1);

  select.value = "ws-a";
  select.dispatchEvent(new document.defaultView.Event("change"));
  select.value = "ws-b";
  select.dispatchEvent(new document.defaultView.Event("change"));
  await settle();
  slow.resolve({ origins: ["https://a.example"], servers: [{ server_id: "a-tools" }] });
  await settle();
  const texts = (id) => [...document.querySelectorAll(`#${id} .integration-item .mono`)].map((n) => n.textContent);
  assert.deepEqual(texts("windows-origin-list"), ["https://b.example"]);
  assert.deepEqual(texts("integration-mcp-list"), ["b-tools"]);
}));

test("a program is added only after the user agrees, with its non-blank argument lines", withPage(async (document) => {
  let agree = false;
  const asked = [];
  const b = bridge({
    desktop_workspaces: () => ({ workspaces: [{ workspace_id: "ws-a", display_name: "A" }] }),
    desktop_workspace_integrations: () => ({ origins: [], servers: [] }),
    desktop_pick_mcp_executable: () => ({ selection_id: "pick-1", name: "tool", ok: true }),
    desktop_add_mcp_stdio: () => ({}),
  });
  const view = installIntegrationsView({
    invoke: b.invoke, tr, errorText, element: (id) => document.getElementById(id),
    confirm: (text) => (asked.push(text), agree),
  });
  await view.refreshIntegrations();
  const select = document.getElementById("integration-workspace");
  select.value = "ws-a";
  select.dispatchEvent(new document.defaultView.Event("change"));
  await settle();
  click(document.getElementById("integration-mcp-pick"));
  await settle();
  assert.equal(document.getElementById("integration-mcp-picked").textContent, "tool");
  document.getElementById("integration-mcp-stdio-name").value = " local_tools ";
  document.getElementById("integration-mcp-args").value = "--stdio\n\n  \n --port 1 ";
  submit(document, "integration-mcp-stdio-form");
  await settle();
  assert.equal(b.named("desktop_add_mcp_stdio").length, 0);
  assert.equal(document.getElementById("integration-mcp-picked").textContent, "tool");
  agree = true;
  submit(document, "integration-mcp-stdio-form");
  await settle();
  assert.deepEqual(b.named("desktop_add_mcp_stdio")[0].args,
    { workspaceId: "ws-a", serverId: "local_tools", selectionId: "pick-1", args: ["--stdio", " --port 1 "] });
  assert.equal(document.getElementById("integration-mcp-picked").textContent, "Не выбран");
  assert.equal(asked.length, 2);
  assert.match(asked[0], /^Запустить выбранную программу/);
}));

// ---- Projects -------------------------------------------------------------------------------

function fakeTimers() {
  const waiting = [];
  return {
    waiting,
    setTimeout(step, ms) {
      waiting.push({ step, ms });
      return waiting.length;
    },
  };
}

function projectsView(document, b, extra = {}) {
  return installProjectsView({
    invoke: b.invoke, tr, errorText, element: (id) => document.getElementById(id),
    isAuthenticated: () => true, confirm: () => true, timers: fakeTimers(),
    access: () => ({ selectWorkspace: async () => {} }),
    refreshWorkWorkspaceOptions: async () => {}, workReadyWorkspaces: () => [],
    openSettings: () => {}, closeSettings: () => {}, showWorkView: () => {}, newTask: () => {},
    ...extra,
  });
}

const onlineDevice = { lifecycle_state: "online", running: true, configured: true, configuration_valid: true, supported: true };
const project = { workspace_id: "ws-a", display_name: "A", registration_sha256: "h", capabilities: ["local.read", "local.mcp_call"] };

test("a picked folder refreshes after 450 ms; a dismissed pick neither waits nor refreshes", withPage(async (document) => {
  let picked = { cancelled: true, ok: true };
  const b = bridge({
    desktop_local_device_status: () => onlineDevice,
    desktop_local_device_pairing: () => ({ paired: true, workspaces: [] }),
    desktop_workspaces: () => ({ workspaces: [project] }),
    desktop_pick_workspace_and_add: () => picked,
  });
  const timers = fakeTimers();
  const view = projectsView(document, b, { timers });
  await view.refreshProjects();
  const add = document.getElementById("add-project");
  assert.equal(add.disabled, false);
  click(add);
  await settle();
  assert.equal(timers.waiting.length, 0);
  assert.equal(b.named("desktop_local_device_status").length, 1);
  picked = { workspace_id: "ws-new" };
  click(add);
  await settle();
  assert.deepEqual(timers.waiting.map((t) => t.ms), [450]);
  assert.equal(b.named("desktop_local_device_status").length, 1);
  assert.ok(add.disabled);
  timers.waiting[0].step();
  await settle();
  assert.equal(b.named("desktop_local_device_status").length, 2);
  assert.equal(add.disabled, false);
}));

test("unpairing asks first; with both reads failed the card offers pairing only", withPage(async (document) => {
  let agree = false;
  let fail = false;
  const b = bridge({
    desktop_local_device_status: () => (fail ? Promise.reject(new Error("desktop_daemon_unavailable")) : onlineDevice),
    desktop_local_device_pairing: () => (fail ? Promise.reject(new Error("x")) : { paired: true, workspaces: [] }),
    desktop_workspaces: () => ({ workspaces: [project] }),
    desktop_unpair_local_device: () => ({ ok: true }),
  });
  const view = projectsView(document, b, { confirm: () => agree });
  await view.refreshProjects();
  const card = document.getElementById("endpoint-card");
  assert.equal(card.querySelector("strong").textContent, "Компьютер подключён");
  assert.equal(document.querySelectorAll("#projects-list .project-card").length, 1);
  assert.equal(document.querySelector(".trust-state").className, "trust-state neutral");
  click(byText(card, "Отключить компьютер"));
  await settle();
  assert.equal(b.named("desktop_unpair_local_device").length, 0);
  agree = true;
  fail = true;
  click(byText(card, "Отключить компьютер"));
  await settle();
  assert.equal(b.named("desktop_unpair_local_device").length, 1);
  assert.deepEqual([...card.querySelectorAll("strong, small")].map((n) => n.textContent),
    ["Этот компьютер", "Подключите компьютер, чтобы добавить папки для работы."]);
  assert.deepEqual([...card.querySelectorAll("button")].map((n) => n.textContent), ["Подключить компьютер"]);
  assert.ok(document.getElementById("add-project").disabled);
  assert.equal(document.querySelectorAll("#projects-list > *").length, 0);
  assert.deepEqual([...document.querySelectorAll("#sidebar-project-list button")].map((n) => n.textContent), ["Добавить проект"]);
}));

test("a permission save with only the browser switch sends the one integrations change", withPage(async (document) => {
  const b = bridge({
    desktop_local_device_status: () => onlineDevice,
    desktop_local_device_pairing: () => ({ paired: true, workspaces: [] }),
    desktop_workspaces: () => ({ workspaces: [project] }),
    desktop_set_workspace_integrations: () => ({}),
  });
  const view = projectsView(document, b);
  await view.refreshProjects();
  const select = document.getElementById("windows-permission-workspace");
  select.value = "ws-a";
  select.dispatchEvent(new document.defaultView.Event("change"));
  assert.equal(document.getElementById("windows-project-mcp").checked, true);
  document.getElementById("windows-project-browser").checked = true;
  click(document.getElementById("windows-project-save"));
  await settle();
  assert.deepEqual(b.calls.filter((c) => c.name.startsWith("desktop_set_")),
    [{ name: "desktop_set_workspace_integrations", args: { workspaceId: "ws-a", browser: true, mcp: true } }]);
  assert.equal(select.value, "ws-a", "the choice survives the refresh");
}));
