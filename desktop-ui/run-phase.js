// The words for a run's phase or status, as the stage line and a message's state show them.

const PHASES = [
  [["waiting_agent"], "Агент выполняет задачу…"],
  [["waiting_review"], "Проверяет результат агента…"],
  [["synthesize"], "Готовит ответ по результату агента…"],
  [["queued", "queue"], "В очереди"],
  [
    ["preflight", "context", "context_build", "worker", "dispatch", "thinking_ended", "tool_finished", "activity_finished"],
    "Готовит ответ",
  ],
  [["model_load", "model_loading", "runtime_load"], "Запускает модель"],
  [["running"], "Работает над ответом"],
  [["thinking"], "Думает"],
  [["tool"], "Работает с инструментом"],
  [["activity"], "Выполняет действие"],
  [["output"], "Пишет ответ"],
  [["finalizing", "final_ready"], "Завершает ответ"],
  [["completed", "done"], "Готово"],
  [["error", "failed"], "Не удалось завершить ответ"],
  [["cancelled"], "Отменено"],
  [["interrupted"], "Прервано"],
  [["stopped"], "Остановлено"],
];
const LABELS = new Map(PHASES.flatMap(([keys, text]) => keys.map((key) => [key, text])));
// A phase the service already wrote in words for people is shown as it came.
const READABLE = /^[А-Яа-яЁё\s….,]+$/u;

export function humanRunPhase(raw, tr = (text) => text) {
  const value = raw === undefined || raw === null ? "" : String(raw);
  const key = value.trim().toLowerCase().replaceAll("-", "_");
  if (LABELS.has(key)) return tr(LABELS.get(key));
  if (value !== "" && READABLE.test(value)) return value;
  return tr("Работает над ответом");
}
