// The MCP servers pane: the account's MCP connections, edited, switched, removed and tested
// one action at a time. A typed token lives only in its field until the form is sent, then only
// in that one payload until the call ends; it never reaches web storage or the page's text.
import { el, clear, $, collaborators } from "./page-utils.js";
import { mcpErrorMessage } from "./settings-rules.js";

const TOKEN_STORED_NOTE = "Токен хранится в системном хранилище учётных данных.";

export function setupMcpSettings(given) {
  const { invoke, tr } = collaborators("setupMcpSettings", given, { required: ["invoke", "tr"] });
  const pane = $("settings-mcp");
  const status = $("mcp-status");
  const errorLine = $("mcp-error");
  const list = $("mcp-connections");
  const tools = $("mcp-tools");
  const form = $("mcp-connection-form");
  const token = $("mcp-token");

  let editing = "";
  let busy = false;
  let inspected = "";

  const call = (action, payload = {}) => invoke("desktop_mcp_connections", { action, payload });

  // The reset button stays usable: starting over must work even while a call hangs.
  function setControlsDisabled(disabled) {
    for (const control of pane.querySelectorAll("button, input")) {
      if (control.id !== "mcp-reset") control.disabled = disabled;
    }
  }

  // Answers false when another action was running and this one was dropped.
  async function runAction(step) {
    if (busy) return false;
    busy = true;
    errorLine.textContent = "";
    status.textContent = tr("Подождите…");
    setControlsDisabled(true);
    try {
      await step();
    } catch (error) {
      errorLine.textContent = tr(mcpErrorMessage(error));
      status.textContent = "";
    } finally {
      busy = false;
      setControlsDisabled(false);
    }
    return true;
  }

  function clearTools() {
    inspected = "";
    tools.replaceChildren(el("p", "subtle", tr("Выберите «Проверить» рядом с сервером.")));
  }

  function resetForm() {
    editing = "";
    form.reset();
    token.value = "";
    $("mcp-editor-title").textContent = tr("Новое подключение");
    $("mcp-token-note").textContent = tr(TOKEN_STORED_NOTE);
  }

  function openRecord(record) {
    $("mcp-name").value = record.name || "";
    $("mcp-url").value = record.url || "";
    token.value = "";
    $("mcp-clear-token").checked = false;
    $("mcp-local").checked = record.allow_local === true;
    $("mcp-enabled").checked = record.enabled === true;
    editing = record.id;
    $("mcp-editor-title").textContent = tr("Изменить подключение");
    $("mcp-token-note").textContent = tr(
      record.has_token === true
        ? "Токен сохранён. Пустое поле сохранит его; изменение адреса удалит старый токен."
        : TOKEN_STORED_NOTE,
    );
    $("mcp-name").focus();
  }

  function showTools(found) {
    if (found.length === 0) {
      tools.replaceChildren(el("p", "subtle", tr("Сервер подключён, список инструментов пуст.")));
      return;
    }
    clear(tools);
    for (const tool of found) {
      const card = el("div", "integration-card mcp-tool");
      card.append(el("strong", "", tool && tool.name), el("p", "subtle", (tool && tool.description) || ""));
      tools.append(card);
    }
  }

  function card(record) {
    const node = el("article", "integration-card");
    node.append(
      el("h3", "", record.name),
      el("p", "mono", record.url),
      el("p", "subtle", tr(record.enabled === true ? "Включено" : "Выключено")),
    );
    const actions = el("div", "head-actions");
    const button = (text, onClick) => {
      const b = el("button", "secondary", tr(text));
      b.type = "button";
      b.addEventListener("click", onClick);
      actions.append(b);
    };
    button("Проверить", () =>
      runAction(async () => {
        clearTools();
        const answer = await call("test", { server_id: record.id });
        inspected = record.id;
        const found = answer && Array.isArray(answer.tools) ? answer.tools : [];
        showTools(found);
        status.textContent = tr("Соединение установлено. Инструментов: {0}", [found.length]);
      }),
    );
    button("Изменить", () => openRecord(record));
    button(record.enabled === true ? "Выключить" : "Включить", () =>
      runAction(async () => {
        await call("enabled", { server_id: record.id, enabled: record.enabled !== true });
        if (record.id === inspected) clearTools();
        await showList();
        status.textContent = tr("Сохранено.");
      }),
    );
    button("Удалить", () =>
      runAction(async () => {
        await call("remove", { server_id: record.id });
        if (record.id === editing) resetForm();
        if (record.id === inspected) clearTools();
        await showList();
        status.textContent = tr("Подключение удалено.");
      }),
    );
    node.append(actions);
    return node;
  }

  async function showList() {
    const answer = await call("list");
    clear(list);
    const servers = answer && Array.isArray(answer.servers) ? answer.servers : [];
    if (servers.length === 0) {
      list.append(el("p", "subtle", tr("Подключений пока нет.")));
      return;
    }
    for (const record of servers) list.append(card(record));
  }

  async function refresh() {
    if (await runAction(showList)) status.textContent = "";
  }

  form.addEventListener("submit", (event) => {
    event.preventDefault();
    if (busy) return;
    const payload = {
      server_id: editing,
      name: $("mcp-name").value.trim(),
      url: $("mcp-url").value.trim(),
      token: token.value === "" ? null : token.value,
      clear_token: $("mcp-clear-token").checked,
      enabled: $("mcp-enabled").checked,
      allow_local: $("mcp-local").checked,
    };
    token.value = "";
    runAction(async () => {
      try {
        await call("save", payload);
      } finally {
        payload.token = null;
      }
      resetForm();
      clearTools();
      await showList();
      status.textContent = tr("Сохранено. Нажмите «Проверить», чтобы подключиться к серверу.");
    });
  });

  $("mcp-reset").addEventListener("click", resetForm);
  $("settings-dialog").addEventListener("close", () => {
    token.value = "";
  });

  return { refresh };
}
