// The connections pane of the settings: for one chosen project, the browser sites it may visit
// and the MCP servers it may call, over HTTP or as a local program. Every change is one command;
// the pane keeps only the chosen project and the picked program.
import { el, clear, collaborators } from "./page-utils.js";
import { mcpToolsText, stdioArgLines } from "./settings-rules.js";

export function installIntegrationsView(given) {
  const { invoke, tr, errorText, element, confirm } = collaborators("installIntegrationsView", given, {
    required: ["invoke", "tr", "errorText", "element", "confirm"],
  });
  let integrationWorkspace = "";
  let integrationWorkspaces = [];
  let integrationMcpSelected = null;
  const select = element("integration-workspace");
  const errorLine = element("integrations-error");
  const showError = (error) => {
    errorLine.textContent = errorText(error);
  };

  async function refreshIntegrations() {
    errorLine.textContent = "";
    try {
      const answer = await invoke("desktop_workspaces");
      integrationWorkspaces = answer && Array.isArray(answer.workspaces) ? answer.workspaces : [];
      const remembered = select.value || integrationWorkspace;
      const first = el("option", "", tr("Выберите проект"));
      first.value = "";
      select.replaceChildren(first);
      for (const record of integrationWorkspaces) {
        if (!record || !record.workspace_id) continue;
        const option = el("option", "", record.display_name || record.workspace_id);
        option.value = record.workspace_id;
        select.append(option);
      }
      const offered = [...select.options].some((option) => option.value === remembered);
      select.value = offered ? remembered : "";
      integrationWorkspace = select.value;
      await loadIntegrationState();
    } catch (error) {
      showError(error);
    }
  }

  // A button of a list entry: it stays disabled while its own request runs.
  function listButton(text, className, run) {
    const button = el("button", className, tr(text));
    button.type = "button";
    button.addEventListener("click", async () => {
      button.disabled = true;
      try {
        await run();
      } catch (error) {
        showError(error);
      } finally {
        button.disabled = false;
      }
    });
    return button;
  }

  async function loadIntegrationState() {
    const id = integrationWorkspace || select.value;
    const origins = element("windows-origin-list");
    const servers = element("integration-mcp-list");
    clear(origins);
    clear(servers);
    element("integration-mcp-tools").textContent = tr("Список инструментов появится после проверки сервера.");
    const note = element("integrations-note");
    if (!id) {
      note.textContent = tr("Выберите уже разрешённый проект в списке.");
      return;
    }
    let answer;
    try {
      answer = await invoke("desktop_workspace_integrations", { workspaceId: id });
    } catch (error) {
      if (id === integrationWorkspace) showError(error);
      return;
    }
    if (id !== integrationWorkspace) return;
    for (const origin of Array.isArray(answer.origins) ? answer.origins : []) {
      const item = el("div", "integration-item");
      item.append(
        el("span", "mono", origin),
        listButton("Удалить", "secondary", async () => {
          await invoke("desktop_remove_browser_origin", { workspaceId: id, origin });
          await loadIntegrationState();
        }),
      );
      origins.append(item);
    }
    const list = Array.isArray(answer.servers) ? answer.servers : [];
    for (const server of list) {
      const serverId = server.server_id;
      const item = el("div", "integration-item");
      item.append(
        el("span", "mono", serverId),
        listButton("Инструменты", "secondary", async () => {
          errorLine.textContent = "";
          renderMcpTools(await invoke("desktop_test_mcp", { workspaceId: id, serverId }));
        }),
        listButton("Удалить", "danger-soft", async () => {
          await invoke("desktop_remove_mcp", { workspaceId: id, serverId });
          await loadIntegrationState();
        }),
      );
      servers.append(item);
    }
    if (list.length === 0) servers.append(el("p", "subtle", tr("Подключений пока нет.")));
    note.textContent = tr("Подключённые инструменты доступны Инженеру. Подтверждения выбираются в чате.");
  }

  function renderMcpTools(output) {
    element("integration-mcp-tools").textContent = mcpToolsText(output, tr);
  }

  let pickedName = "";
  function showPicked() {
    element("integration-mcp-picked").textContent = integrationMcpSelected ? pickedName : tr("Не выбран");
  }

  select.addEventListener("change", () => {
    integrationWorkspace = select.value;
    integrationMcpSelected = null;
    loadIntegrationState();
  });

  element("integrations-refresh").addEventListener("click", () => refreshIntegrations());

  // Forms send only for a chosen project; their own constraints are checked before submit.
  function onSubmit(formId, send) {
    const form = element(formId);
    form.addEventListener("submit", async (event) => {
      event.preventDefault();
      if (!integrationWorkspace) return;
      try {
        await send(integrationWorkspace, form);
      } catch (error) {
        showError(error);
      }
    });
  }

  onSubmit("windows-origin-form", async (workspaceId, form) => {
    await invoke("desktop_add_browser_origin", {
      workspaceId,
      origin: element("windows-origin-url").value.trim(),
      allowLoopback: element("windows-origin-local").checked,
    });
    form.reset();
    await loadIntegrationState();
  });

  onSubmit("integration-mcp-http-form", async (workspaceId) => {
    await invoke("desktop_add_mcp_http", {
      workspaceId,
      serverId: element("integration-mcp-http-name").value.trim(),
      url: element("integration-mcp-http-url").value.trim(),
      allowLocal: element("integration-mcp-http-local").checked,
    });
    await loadIntegrationState();
  });

  element("integration-mcp-pick").addEventListener("click", async () => {
    if (!integrationWorkspace) return;
    try {
      const answer = await invoke("desktop_pick_mcp_executable", { workspaceId: integrationWorkspace });
      if (answer && answer.cancelled === true) {
        integrationMcpSelected = null;
      } else {
        integrationMcpSelected = (answer && answer.selection_id) || null;
        pickedName = (answer && answer.name) || tr("Выбран");
      }
      showPicked();
    } catch (error) {
      showError(error);
    }
  });

  onSubmit("integration-mcp-stdio-form", async (workspaceId) => {
    if (!integrationMcpSelected) return;
    const run = tr(
      "Запустить выбранную программу с правами вашего пользователя? Продолжайте, если доверяете этой программе.",
    );
    if (!confirm(run)) return;
    await invoke("desktop_add_mcp_stdio", {
      workspaceId,
      serverId: element("integration-mcp-stdio-name").value.trim(),
      selectionId: integrationMcpSelected,
      args: stdioArgLines(element("integration-mcp-args").value),
    });
    integrationMcpSelected = null;
    showPicked();
    await loadIntegrationState();
  });

  return { refreshIntegrations, loadIntegrationState, renderMcpTools };
}
