// Rules of the projects, connections and MCP panes that need no document: what the device card
// says and offers, how a project's trust reads, which permission commands a save sends, how
// tools and launch arguments are read, where the access menu opens and what an MCP failure
// tells the user. Texts are Russian catalog keys; the panes translate them.

const DEVICE_STATES = Object.freeze({
  online: ["Компьютер подключён", "Можно работать с выбранными папками."],
  degraded: ["Нет соединения", "Проверьте соединение с сервером."],
  starting: ["Подключение…", ""],
  stopping: ["Остановка…", ""],
  restarting: ["Переподключение…", ""],
  offline: ["Компьютер отключён", "Подключитесь для работы с файлами."],
  unconfigured: ["Этот компьютер", "Подключите компьютер и выберите папки для работы."],
  unsupported: ["Подключение недоступно", ""],
});
const UNKNOWN_STATE = ["Нет соединения", "Попробуйте подключиться ещё раз."];
const BUSY_STATES = new Set(["starting", "stopping", "restarting"]);

export function deviceStateWord(status) {
  if (status && typeof status.lifecycle_state === "string" && status.lifecycle_state !== "") {
    return status.lifecycle_state;
  }
  if (!status || status.supported === false) return "unsupported";
  return status.connected === true ? "online" : "offline";
}

export function deviceState(status) {
  const word = deviceStateWord(status);
  const [title, detail] = Object.hasOwn(DEVICE_STATES, word) ? DEVICE_STATES[word] : UNKNOWN_STATE;
  return { word, title, detail, busy: BUSY_STATES.has(word) };
}

// The card's buttons in their order. `action` names what a button does: "pair", "start",
// "restart" or "unpair".
export function deviceActions({ status, pairing, authenticated }) {
  const paired = Boolean(pairing && pairing.paired === true);
  const running = Boolean(status && status.running === true);
  const { busy } = deviceState(status);
  const configured = Boolean(status && status.configured === true);
  const valid = Boolean(status && status.configuration_valid === true);
  const actions = [];
  if (!paired) {
    actions.push({ action: "pair", label: "Подключить компьютер", secondary: false, disabled: !authenticated });
  } else {
    if (!running && configured && valid) {
      actions.push({ action: "start", label: "Подключиться", secondary: true, disabled: busy });
    }
    if (running) {
      actions.push({ action: "restart", label: "Переподключиться", secondary: true, disabled: busy || !valid });
    }
    actions.push({ action: "unpair", label: "Отключить компьютер", secondary: true, disabled: busy });
  }
  return { paired, running, actions, canAddProject: paired && running };
}

// A remote record counts only while it describes the same folder registration.
export function projectTrust(record, pairing) {
  const remote = ((pairing && Array.isArray(pairing.workspaces)) ? pairing.workspaces : []).find(
    (entry) =>
      entry &&
      entry.workspace_id === record.workspace_id &&
      entry.registration_sha256 === record.registration_sha256,
  );
  if (!remote) return { label: "Ожидает подключения", tone: "neutral" };
  if (remote.qualified !== true) return { label: "Нужно подтвердить доступ", tone: "warn" };
  if (remote.release_admitted !== true) return { label: "Ожидает допуска к работе", tone: "warn" };
  return { label: "Готов к работе", tone: "ok" };
}

export const CAPABILITY = Object.freeze({ run: "local.run", browser: "local.browser", mcp: "local.mcp_call" });

// The commands a permission save sends, in order; switches the record already matches send
// nothing.
export function permissionPlan(workspaceId, capabilities, switches) {
  const has = (capability) => Array.isArray(capabilities) && capabilities.includes(capability);
  const calls = [];
  if (switches.run !== has(CAPABILITY.run)) {
    calls.push(["desktop_set_workspace_execution", { workspaceId, enabled: switches.run }]);
  }
  if (switches.browser !== has(CAPABILITY.browser) || switches.mcp !== has(CAPABILITY.mcp)) {
    calls.push([
      "desktop_set_workspace_integrations",
      { workspaceId, browser: switches.browser, mcp: switches.mcp },
    ]);
  }
  return calls;
}

// Tools of a server as plain text; `tr` translates the fallback texts.
export function mcpToolsText(output, tr = (key) => key) {
  let tools = output && output.tools;
  if (tools === undefined && output && output.result) tools = output.result.tools;
  if (!Array.isArray(tools) || tools.length === 0) return tr("Инструменты не найдены.");
  return tools
    .map((tool) => {
      const name = tool && tool.name ? String(tool.name) : tr("Инструмент");
      return tool && tool.description ? `${name}\n${tool.description}` : name;
    })
    .join("\n\n");
}

// Launch arguments keep their spaces: a program may need them.
export function stdioArgLines(text) {
  return String(text ?? "")
    .split("\n")
    .filter((line) => line.trim() !== "");
}

export function menuPlacement(above, below) {
  const down = below > above;
  return { down, maxHeight: Math.max(120, Math.min(640, down ? below : above)) };
}

// Codes as patterns, like the page's general error mapping: the first one found decides.
const MCP_ERRORS = [
  [/desktop_mcp_https_required/, "Используйте HTTPS. Для localhost включите локальное подключение."],
  [/desktop_mcp_private_network_denied/, "Этот адрес недоступен. Поддерживаются публичный HTTPS и разрешённый localhost."],
  [/desktop_mcp_url_invalid/, "Укажите адрес MCP без пароля, токена в URL и параметров запроса."],
  [/desktop_mcp_dns_failed/, "Не удалось найти сервер. Проверьте адрес и подключение к сети."],
  [/desktop_mcp_disabled/, "Сначала включите подключение."],
  [/desktop_mcp_token_missing/, "Сохранённый токен недоступен. Введите его заново."],
  [/desktop_mcp_token_invalid/, "Токен содержит недопустимые символы."],
  [/desktop_mcp_connection_limit/, "Можно сохранить до 32 подключений."],
];

export function mcpErrorMessage(error) {
  const text = String((error && error.message) || error || "");
  for (const [code, message] of MCP_ERRORS) if (code.test(text)) return message;
  if (/http_status:40[13]/.test(text)) return "Сервер отклонил авторизацию. Проверьте токен.";
  if (text.includes("vault")) return "Системное хранилище недоступно. Подключение с токеном не сохранено.";
  return "Не удалось выполнить действие. Проверьте адрес, токен и доступность MCP-сервера.";
}
