// What an approval request asks, in words: a title naming the capability, the stated purpose,
// the key facts and, folded away, every argument as sent. It describes; it never judges.

const TITLES = new Map([
  ["local.run", "Запустить программу"],
  ["local.patch", "Изменить файл"],
  ["local.fs_write", "Записать файл"],
  ["local.delete", "Удалить файл"],
  ["local.browser", "Выполнить действие в браузере"],
  ["local.mcp_list", "Посмотреть доступные инструменты"],
  ["local.mcp_call", "Использовать подключённый инструмент"],
  ["local.git_prepare", "Подготовить изменения проекта"],
]);

const BROWSER_ACTIONS = new Map([
  ["navigate", "Открыть страницу"],
  ["click", "Нажать элемент страницы"],
  ["fill", "Заполнить поле"],
  ["type", "Ввести текст"],
  ["press", "Нажать клавишу"],
  ["screenshot", "Сделать снимок экрана"],
  ["snapshot", "Прочитать страницу"],
  ["scroll", "Прокрутить страницу"],
]);

const LABELS = new Map([
  ["action", "Действие"],
  ["url", "Адрес страницы"],
  ["origin", "Сайт"],
  ["selector", "Элемент страницы"],
  ["text", "Текст"],
  ["value", "Значение"],
  ["server_id", "Подключение"],
  ["server", "Подключение"],
  ["tool", "Инструмент"],
  ["tool_name", "Инструмент"],
  ["arguments", "Параметры"],
  ["path", "Файл"],
  ["cwd", "Рабочая папка"],
  ["command", "Команда"],
  ["argv", "Программа и аргументы"],
  ["args", "Аргументы"],
  ["script", "Код программы"],
  ["code", "Код программы"],
  ["profile", "Среда запуска"],
  ["interactive", "Интерактивный ввод"],
  ["output_bytes", "Лимит вывода (байт)"],
  ["stdin_text", "Текст на входе"],
  ["terminal", "Режим терминала"],
  ["timeout_seconds", "Время ожидания (сек.)"],
  ["timeout_ms", "Время ожидания (мс)"],
  ["toolchain_sha256", "Контрольная сумма среды запуска"],
  ["name", "Название"],
  ["button", "Кнопка"],
  ["key", "Клавиша"],
  ["resource", "Ресурс"],
]);

const PROGRAMS = new Map([
  ["python", "Python"],
  ["node", "Node.js"],
  ["shell", "Командная оболочка"],
  ["powershell", "PowerShell"],
  ["bash", "Bash"],
]);

const CONNECTED_PURPOSES = new Set([
  "Operate explicitly connected Ubuntu workspace",
  "Operate explicitly connected Windows Device-v2 workspace",
]);

// What a program run executes is the most important fact of its request, so it is shown with
// the other facts, whole, instead of only under the folded details.
const RUN_PROGRAM_KEYS = ["command", "argv", "args", "script", "code"];

const identity = (text) => text;
const filled = (value) => value !== undefined && value !== null && value !== "";
const isObject = (value) => value !== null && typeof value === "object" && !Array.isArray(value);
const labelOf = (key) => (LABELS.has(key) ? LABELS.get(key) : key);

function shownValue(value) {
  if (value === null || typeof value === "object") return JSON.stringify(value, null, 2);
  return String(value);
}

function firstText(request, keys) {
  for (const key of keys) if (filled(request[key])) return String(request[key]);
  return "";
}

export function describeApproval(request = {}, tr = identity) {
  const source = isObject(request) ? request : {};
  const args = isObject(source.arguments) ? source.arguments : {};
  const own = (key) => (Object.hasOwn(args, key) ? args[key] : undefined);
  const capability = firstText(source, ["capability_id", "tool_name", "tool"]);

  let title = TITLES.get(capability) ?? "Подтвердите действие";
  if (capability === "local.browser" && BROWSER_ACTIONS.has(String(own("action") ?? ""))) {
    title = BROWSER_ACTIONS.get(String(own("action")));
  }

  const facts = [];
  const fact = (label, value) => facts.push({ label: tr(label), value });
  if (filled(own("cwd"))) fact("Рабочая папка", String(own("cwd")));
  if (filled(own("path"))) fact("Файл", String(own("path")));
  if (filled(own("url"))) fact("Адрес страницы", String(own("url")));
  if (filled(own("profile"))) {
    const profile = String(own("profile"));
    fact("Программа", PROGRAMS.has(profile) ? tr(PROGRAMS.get(profile)) : profile);
  }
  if (capability === "local.mcp_call") {
    for (const key of ["server_id", "tool_name", "tool"]) if (filled(own(key))) fact(labelOf(key), String(own(key)));
  }
  if (capability === "local.run") {
    for (const key of RUN_PROGRAM_KEYS) {
      const value = own(key);
      if (!filled(value)) continue;
      if (Array.isArray(value) ? value.length === 0 : isObject(value) && Object.keys(value).length === 0) continue;
      fact(labelOf(key), shownValue(value));
    }
  }
  if (facts.length === 0 && filled(source.resource)) fact("Ресурс", String(source.resource));

  let purpose = firstText(source, ["purpose", "reason"]);
  if (CONNECTED_PURPOSES.has(purpose)) purpose = tr("Действие будет выполнено в подключённой папке на вашем компьютере.");

  return { title: tr(title), purpose, facts, args };
}

function argumentText(key, value, tr) {
  if (value === true) return tr("Да");
  if (value === false) return tr("Нет");
  if (key === "action" && typeof value !== "object") {
    const action = String(value ?? "");
    return tr(BROWSER_ACTIONS.get(action) ?? action);
  }
  if (key === "terminal" && value === "pipe") return tr("Без отдельного окна");
  if (value === null || typeof value === "object") return JSON.stringify(value, null, 2);
  const text = String(value);
  return text === "" ? tr("Не задано") : text;
}

function definitions(className, pairs) {
  const list = document.createElement("dl");
  list.className = className;
  for (const [term, definition] of pairs) {
    const dt = document.createElement("dt");
    dt.textContent = term;
    const dd = document.createElement("dd");
    dd.textContent = definition;
    list.append(dt, dd);
  }
  return list;
}

export function renderApproval(request, tr = identity) {
  const { title, purpose, facts, args } = describeApproval(request, tr);
  const root = document.createElement("div");
  root.className = "approval-description";
  const heading = document.createElement("h3");
  heading.textContent = title;
  root.appendChild(heading);
  if (purpose) {
    const paragraph = document.createElement("p");
    paragraph.className = "approval-purpose";
    paragraph.textContent = purpose;
    root.appendChild(paragraph);
  }
  if (facts.length) {
    root.appendChild(definitions("approval-arguments approval-facts", facts.map((f) => [f.label, f.value])));
  }
  const keys = Object.keys(args);
  if (keys.length) {
    const details = document.createElement("details");
    details.className = "approval-technical";
    const summary = document.createElement("summary");
    summary.textContent = tr("Команда и подробности");
    details.appendChild(summary);
    details.appendChild(
      definitions("approval-arguments", keys.map((key) => [tr(labelOf(key)), argumentText(key, args[key], tr)])),
    );
    root.appendChild(details);
  }
  return root;
}

// The row of an approval card: "Разрешить" for "approve", "Отклонить" for "deny", in that order.
export function decisionButtons(className, tr = identity) {
  const actions = document.createElement("div");
  actions.className = className;
  const allow = document.createElement("button");
  allow.type = "button";
  allow.textContent = tr("Разрешить");
  const decline = document.createElement("button");
  decline.type = "button";
  decline.className = "secondary";
  decline.textContent = tr("Отклонить");
  actions.append(allow, decline);
  return { actions, allow, decline };
}
