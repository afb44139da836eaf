import assert from "node:assert/strict";
import { afterEach, test } from "node:test";
import { onboardingAutostartWarning, onboardingErrorMessage } from "../../desktop-ui/onboarding-errors.js";
import { readableError } from "../../desktop-ui/readable-error.js";
import { loadLocalePage } from "./page-harness.mjs";

const GENERAL = "Не удалось выполнить действие. Попробуйте ещё раз.";
const PERMISSION = "Для этого действия нет разрешения. Проверьте доступ к проекту.";
const CONNECT = "Не удалось подключиться. Попробуйте ещё раз чуть позже.";
const WORKING_FOLDER = "Рабочая папка недоступна или была заменена. Выберите её заново в меню разрешений.";
const PROJECT = "Проект пока недоступен. Проверьте подключение и разрешения в настройках.";
const CHANGED = "Данные изменились. Обновите их и повторите действие.";
const SIZE = "Превышен допустимый размер. Уменьшите объём и попробуйте снова.";

afterEach(() => {
  delete globalThis.YuvoLocale;
});

test("error codes and texts become fixed texts, in pattern order", () => {
  const cases = [
    ["desktop_daemon_path_denied", PERMISSION],
    ["desktop_method_denied", PERMISSION],
    ["desktop_daemon_unavailable", CONNECT],
    ["desktop_daemon_start_timeout", CONNECT],
    ["desktop_daemon_start_failed", CONNECT],
    ["desktop_daemon_sidecar_unavailable", CONNECT],
    ["desktop_daemon_response_invalid", CONNECT],
    ["desktop_daemon_request_failed", CONNECT],
    ["desktop_http_client_failed", GENERAL],
    ["desktop_credentials_invalid", GENERAL],
    ["workspace_not_found", WORKING_FOLDER],
    ["workspace_root_identity_changed", WORKING_FOLDER],
    ["read_snapshot_changed", "Не удалось обновить снимок проекта на сервере. Повторите запуск задачи; если ошибка повторяется, требуется исправление сервера."],
    ["engineer_model_selection_stale", "Выбранная модель недоступна для этой задачи. Выберите другую модель или обновите список моделей."],
    ["desktop_device_update_waiting_for_operation", "Дождитесь завершения текущей команды. Затем обновлённый Инженер подключится автоматически."],
    ["WORKSPACE_NOT_FOUND", PROJECT],
    ["desktop_task_revision_invalid", CHANGED],
    ["chat_active_run", "Сначала дождитесь ответа или остановите его, затем архивируйте чат."],
    ["CHAT_ACTIVE_RUN", GENERAL],
    ["ConnectError: 127.0.0.1:8080 refused", "Модель сейчас недоступна. Попробуйте позже."],
    ["Error: bad credentials", "Неверный логин или пароль."],
    ["auth failed\nstatus 401", "Неверный логин или пароль."],
    [{ message: "Session expired" }, "Сессия завершилась. Войдите в аккаунт снова."],
    [new Error("protected_path_requires_approval"), "Изменение защищённого пути требует вашего разрешения."],
    ["response_publication_failed", "Не удалось сохранить ответ на сервере. Попробуйте отправить сообщение ещё раз."],
    // Not a connection fault to try again later: another program holds the stop shortcut.
    ["screen_stop_shortcut_unavailable",
      "Сочетание Ctrl+Alt+Esc, которое останавливает управление, занято другой программой. Освободите его в той программе и повторите."],
    ["HTTP 413 payload", SIZE],
    ["http_404", "Не удалось найти запрошенный файл или запись."],
    [{ message: "" }, GENERAL],
    [null, GENERAL],
    [undefined, GENERAL],
  ];
  for (const [error, expected] of cases) assert.equal(readableError(error), expected, JSON.stringify(error));
});

test("a short Russian service text without technical words is shown as it is", () => {
  const russian = (length) => "Ошибка сервиса, ".padEnd(length, "ж");
  const cases = [
    ["Сервер занят, попробуйте позже", "Сервер занят, попробуйте позже"],
    ["Error: Сервер занят", "Сервер занят"],
    [russian(199), russian(199)],
    [russian(200), GENERAL],
    ["Сервис вернул limit", SIZE],
    ["Не удалось: Run остановлен", GENERAL],
    ["Не удалось: run остановлен", GENERAL],
    ["Ответ { сломан", GENERAL],
    ["Смотрите https://example.org/help", GENERAL],
    ["Смотрите http://127.0.0.1/", GENERAL],
    ["Неверная подпись SHA", GENERAL],
    ["Ошибка в Core", GENERAL],
    ["Ошибка Device", GENERAL],
    ["Ошибка endpoint", GENERAL],
    ["Something went wrong", GENERAL],
  ];
  for (const [error, expected] of cases) assert.equal(readableError(error), expected, error);
});

test("an English interface shows catalog texts in English and service texts untouched", () => {
  globalThis.YuvoLocale = loadLocalePage({ language: "en-US" }).locale;
  assert.equal(readableError("desktop_daemon_path_denied"), "This action is not permitted. Check project access.");
  assert.equal(readableError("desktop_http_client_failed"), "Could not complete this action. Please try again.");
  assert.equal(readableError("Сервер занят"), "Сервер занят");
});

test("start-up messages append a bare local code only", () => {
  const F = "Не удалось подключиться. Попробуйте позже.";
  const code96 = `desktop_${"a".repeat(96)}`;
  const cases = [
    ["Error: desktop_daemon_start_timeout", `${F} [desktop_daemon_start_timeout]`],
    ["  desktop_daemon_unavailable \n", `${F} [desktop_daemon_unavailable]`],
    [new Error("desktop_daemon_start_failed"), `${F} [desktop_daemon_start_failed]`],
    [{ message: "desktop_runtime_x" }, `${F} [desktop_runtime_x]`],
    [code96, `${F} [${code96}]`],
    [`${code96}a`, F],
    ["error: desktop_daemon_start_timeout", F],
    ["desktop_Daemon_start_timeout", F],
    ["desktop_", F],
    ["desktop_daemon token=abc", F],
    ["workspace_not_found", F],
    [{ message: "", code: "desktop_x" }, F],
    [null, F],
  ];
  for (const [error, expected] of cases) assert.equal(onboardingErrorMessage(error, F), expected, JSON.stringify(error));
});

test("the autostart warning names only an autostart code", () => {
  const M = "Автозапуск Windows не настроен. Dov доступна; изменить автозапуск можно позже в настройках.";
  const cases = [
    ["desktop_autostart_enable_failed", `${M} [desktop_autostart_enable_failed]`],
    [true, M],
    ["desktop_daemon_unavailable", M],
    ["desktop_autostart_", M],
    ["", ""],
    [null, ""],
    [undefined, ""],
    [false, ""],
  ];
  for (const [code, expected] of cases) assert.equal(onboardingAutostartWarning(code, M), expected, String(code));
});
