// The one way a failure reaches the main window's screen: an error string or error object
// becomes a fixed catalog text, a short Russian service text, or the general failure text.
// Codes, payloads, paths and addresses never show.

import { tr } from "./ui-locale.js";

const GENERAL_FAILURE = "Не удалось выполнить действие. Попробуйте ещё раз.";

// Order matters: the first pattern found anywhere in the text decides. The "s" flag lets a dot
// stand for any character, line breaks included.
const PATTERNS = [
  [/chat_active_run/s, "Сначала дождитесь ответа или остановите его, затем архивируйте чат."],
  [/runtime_unavailable|model.*(unavailable|offline)|ConnectError.*8080/is,
    "Модель сейчас недоступна. Попробуйте позже."],
  [/bad.credentials|invalid.password|auth.*401|login.*401/is, "Неверный логин или пароль."],
  [/unauthorized|session.*expired|auth.*required|http_401/is,
    "Сессия завершилась. Войдите в аккаунт снова."],
  [/desktop_device_update_waiting_for_operation/s,
    "Дождитесь завершения текущей команды. Затем обновлённый Инженер подключится автоматически."],
  [/protected_path_requires_approval/s, "Изменение защищённого пути требует вашего разрешения."],
  [/workspace_root_identity_changed|workspace_root_missing|workspace_not_found/s,
    "Рабочая папка недоступна или была заменена. Выберите её заново в меню разрешений."],
  [/workspace_source_changed|read_snapshot_changed/s,
    "Не удалось обновить снимок проекта на сервере. Повторите запуск задачи; если ошибка повторяется, требуется исправление сервера."],
  [/engineer_model_not_admitted|engineer_model_selection_stale/s,
    "Выбранная модель недоступна для этой задачи. Выберите другую модель или обновите список моделей."],
  [/not_ready|not_admitted|release_unavailable|not_qualified|not_paired|not_configured|not_running|workspace_not_found/is,
    "Проект пока недоступен. Проверьте подключение и разрешения в настройках."],
  [/changed|stale|revision|conflict/is, "Данные изменились. Обновите их и повторите действие."],
  [/forbidden|denied|http_403|permission/is,
    "Для этого действия нет разрешения. Проверьте доступ к проекту."],
  // The service could not take the stop shortcut: another program holds it, and trying again
  // changes nothing until that program lets it go.
  [/screen_stop_shortcut_unavailable/s,
    "Сочетание Ctrl+Alt+Esc, которое останавливает управление, занято другой программой. Освободите его в той программе и повторите."],
  [/response_publication_/s,
    "Не удалось сохранить ответ на сервере. Попробуйте отправить сообщение ещё раз."],
  [/timeout|unavailable|network|connect|fetch|offline|502|503|daemon|sidecar/is,
    "Не удалось подключиться. Попробуйте ещё раз чуть позже."],
  [/too.large|limit|413/is, "Превышен допустимый размер. Уменьшите объём и попробуйте снова."],
  [/not.found|http_404/is, "Не удалось найти запрошенный файл или запись."],
];

// A service text may be shown as it is only when it is plainly a message for people.
const CYRILLIC = /[а-яёА-ЯЁ]/;
const TECHNICAL_CASED = /[{}]|https?:/;
const TECHNICAL_WORDS = /sha|core|device|run|endpoint/i;
const MAX_SERVICE_TEXT = 200;

export function readableError(error) {
  const raw = String((error && error.message) || error || "").replace(/^Error:\s*/, "");
  for (const [pattern, text] of PATTERNS) {
    if (pattern.test(raw)) return tr(text);
  }
  if (CYRILLIC.test(raw) && !TECHNICAL_CASED.test(raw) && !TECHNICAL_WORDS.test(raw)
      && raw.length < MAX_SERVICE_TEXT) {
    return raw;
  }
  return tr(GENERAL_FAILURE);
}
