// Reading the service's task rows and task status records, which name the same things under
// several keys depending on the service's age, and the phase groups that decide what the work
// view offers: following the run, stopping it, resuming the task or sending at all.

const PHASE_LABELS = new Map([
  ["draft", "Черновик"],
  ["planning", "Составляет план"],
  ["ready", "Готова к работе"],
  ["running", "Выполняется"],
  ["executing", "Выполняется"],
  ["waiting_approval", "Нужно подтверждение"],
  ["waiting_input", "Нужен ваш ответ"],
  ["waiting", "Ожидает продолжения"],
  ["blocked", "Нужно ваше внимание"],
  ["paused", "Приостановлена"],
  ["completed", "Завершена"],
  ["succeeded", "Завершена"],
  ["failed", "Не удалось завершить"],
  ["cancelled", "Отменена"],
  ["stopped", "Остановлена"],
  ["reviewing", "Проверяет результат"],
  ["waiting_review", "Проверяет результат"],
  ["waiting_target", "Ожидает подключение"],
  ["waiting_model", "Загружает модель"],
]);
export const TERMINAL_PHASES = new Set(["completed", "succeeded", "failed", "cancelled", "stopped"]);
export const WAITING_PHASES = new Set(["paused", "blocked", "waiting_target", "waiting_model", "waiting_approval", "ready"]);

const isObject = (value) => value !== null && typeof value === "object" && !Array.isArray(value);
const filled = (value) => value !== undefined && value !== null && value !== "";
const first = (row, keys, fallback) => {
  const source = isObject(row) ? row : {};
  for (const key of keys) if (filled(source[key])) return String(source[key]);
  return fallback;
};

export function taskRows(payload) {
  if (Array.isArray(payload)) return payload;
  if (!isObject(payload)) return [];
  if (Array.isArray(payload.tasks)) return payload.tasks;
  if (Array.isArray(payload.items)) return payload.items;
  return [];
}

export const taskIdentifier = (row) => first(row, ["task_id", "id"], "");
export const taskPhase = (row) => first(row, ["phase", "state", "status"], "unknown");
export const taskLabel = (row) => first(row, ["goal", "title", "summary"], "Задача");
export const humanTaskPhase = (phase) => PHASE_LABELS.get(String(phase ?? "").toLowerCase()) ?? "В работе";

export const terminalTaskPhase = (phase) => TERMINAL_PHASES.has(String(phase ?? "").toLowerCase());

// A waiting task without a run of its own is continued by the user's next message.
export function resumableTask(flow, phase) {
  if (!isObject(flow) || filled(flow.active_run_id)) return false;
  return WAITING_PHASES.has(String(phase ?? "").toLowerCase());
}

// The window title's task name: the chat's title first, then the task's own words.
export function taskTitle(row, flow) {
  const text = first(row, ["chat_title"], "") || first(flow, ["title", "goal"], "") || "Задача";
  const chars = [...text];
  return chars.length > 90 ? `${chars.slice(0, 89).join("")}…` : text;
}
