// The call window's one line of failure: every error of a control, of the conversation or of
// screen sharing becomes one readable text, so the user never sees a bare code except as the
// bracketed suffix that lets support find it.

export const SCREEN_FALLBACK =
  "Демонстрация остановлена. Подключите источник снова; голосовой разговор продолжается.";
export const PERMISSION_TEXT = "Доступ к устройству не разрешён. Разрешите его в настройках системы.";
export const NOT_FOUND_TEXT = "Устройство не найдено. Подключите микрофон или камеру и выберите их в настройках.";
export const UNREADABLE_TEXT =
  "Не удалось прочитать выбранное устройство. Выберите источник снова; голосовой разговор продолжается.";
export const VOICE_MODEL_TEXT =
  "Голосовая модель недоступна. Проверьте, что голосовой сервер запущен, и переподключите звонок.";
export const GENERIC_TEXT = "Не удалось выполнить действие. Проверьте соединение и повторите попытку.";
export const SIGNED_OUT_TEXT = "Вы вышли из аккаунта. Войдите снова в главном окне и начните звонок заново.";

// Codes beginning "screen_" are reached only through the screen rule, which adds the code.
export const ERROR_TEXTS = new Map([
  ["native_omni_generation_order", "Нарушен порядок звуковых ответов. Переподключите звонок."],
  ["audio_queue_overflow", "Не удалось вовремя передать звук на воспроизведение. Переподключите звонок."],
  ["teacher_turn_failed", "Не удалось подготовить ответ. Звонок остаётся подключённым; повторите вопрос."],
  ["teacher_tts_failed", "Озвучка прервалась. Звонок остаётся подключённым; попросите продолжить."],
  ["teacher_audio_generation_limit", "Не удалось озвучить фразу. Звонок остаётся подключённым; попросите продолжить."],
  ["teacher_answer_incomplete", "Модель не завершила ответ. Звонок остаётся подключённым; попросите продолжить."],
  ["native_omni_stream_incomplete", "Поток ответа прервался. Переподключите звонок."],
  ["teacher_active_model_required", "Сначала загрузите модель для видеозвонка."],
  ["teacher_active_model_no_vision", "Текущая модель не поддерживает изображения. Выберите модель с поддержкой экрана и камеры."],
  ["teacher_active_model_changed", "Активная модель изменилась. Подключите звонок заново."],
  ["teacher_intent_invalid", "Не удалось понять, что нужно показать или выполнить. Уточните просьбу."],
  ["select_primary_first", "Для видеозвонка нужна основная модель. Переподключите звонок."],
  ["screen_focus_required", "Выберите подключённое окно мышью, чтобы разрешить переключение фокуса, и повторите просьбу."],
  ["screen_frame_changed", "Интерфейс изменился. Dov запросит новый кадр перед следующим действием."],
  ["screen_control_stopped", "Управление остановлено. Голосовой разговор продолжается."],
  ["screen_permission_denied", "Доступ к экрану не предоставлен."],
  ["screen_session_busy", "Другой сеанс уже использует управление экраном. Сначала отключите его."],
  ["screen_stop_shortcut_unavailable", "Сочетание Ctrl+Alt+Esc, которое останавливает управление, занято другой программой. Освободите его в той программе и повторите."],
  ["voice_text_incomplete", "Исчерпан доступный контекст ответа. История сохранена; попробуйте уточнить вопрос."],
  ["voice_audio_incomplete", "Dov не закончила озвучивание. Повторите запрос — микрофон доступен."],
  ["voice_talker_context_exhausted", "Исчерпан контекст речевой модели. Продолжите разговор новым вопросом."],
  ["voice_storage_full", "Не хватает места для записи голоса. Освободите место и повторите запрос."],
  ["voice_transcription_failed", "Не удалось распознать реплику. Микрофон работает — повторите вопрос."],
  ["voice_speech_not_recognized", "Не удалось разобрать речь. Попробуйте сказать ещё раз."],
  ["voice_context_requires_compaction", "Не удалось подготовить историю разговора. Сообщения сохранены; попробуйте переподключиться."],
  ["voice_text_empty", "Модель завершила ответ без текста. Можно повторить вопрос или запросить ответ ещё раз."],
  ["native_omni_generation_failed", "Не удалось сгенерировать ответ. Микрофон доступен — попробуйте ещё раз."],
  ["voice_context_expired", "Контекст уточнения истёк. Переподключите звонок и повторите вопрос."],
  ["voice_context_limit", "Накопилось слишком много незавершённых уточнений. Переподключите звонок и повторите вопрос."],
  ["audio_output_unavailable", "Звуковой выход недоступен. Выберите другое устройство или системный выход."],
  ["audio_output_disconnected", "Выбранный выход отключён. Выберите устройство в настройках звонка."],
  ["audio_playback_failed", "Не удалось воспроизвести звук. Проверьте выбранный выход."],
  ["voice_audio_silent", "Модель вернула тишину. Текст ответа сохранён; попробуйте продолжить разговор."],
  ["microphone_silent", "Микрофон не уловил звук. Проверьте вход и уровень сигнала."],
  ["voice_detector_unavailable", "Не удалось подготовить распознавание речи."],
  ["voice_microphone_stalled", "Поток микрофона остановился. Проверьте микрофон и переподключите звонок."],
  ["voice_microphone_lost", "Микрофон отключён. Подключите его и возобновите разговор."],
  ["voice_audio_empty", "Модель не вернула звук. Попробуйте продолжить разговор."],
  ["voice_audio_invalid", "Звуковой ответ повреждён. Попробуйте ещё раз."],
  ["voice_gpu_memory", "Недостаточно видеопамяти для голосового ответа. Закройте другие приложения, использующие видеокарту."],
  ["voice_cancel_unsettled", "Не удалось подтвердить остановку ответа. Переподключите звонок."],
  ["screen_frame_unavailable", "Не удалось получить кадр выбранного окна. Выберите его снова; голосовой разговор продолжается."],
  ["screen_capture_unavailable", "Не удалось захватить выбранный источник. Подключите его снова; голосовой разговор продолжается."],
  ["screen_capture_process_failed", "Компонент захвата экрана остановился. Подключите источник снова; голосовой разговор продолжается."],
  ["screen_capture_timeout", "Источник экрана не ответил вовремя. Голосовой разговор продолжается."],
  ["screen_stop_window_unavailable", "Не удалось открыть кнопку остановки. Доступ к экрану отменён; голосовой разговор продолжается."],
  ["screen_session_closed", "Демонстрация завершена системой. Нажмите «Экран», чтобы выбрать источник снова."],
  ["screen_permission_timeout", "Ожидание выбора экрана истекло. Нажмите «Экран» и выберите окно или монитор."],
  ["screen_portal_unavailable", "Системный сервис демонстрации экрана недоступен. Попробуйте выбрать источник снова."],
  ["screen_helper_missing", "Не установлен компонент демонстрации экрана. Переустановите приложение."],
  ["video_frame_too_large", "Кадр слишком большой. Выберите отдельное окно или уменьшите его размер."],
  ["screen_busy", "Экран уже используется другим сеансом. Завершите его и повторите попытку."],
  ["screen_capture_unsupported", "Эта версия WebView не поддерживает демонстрацию экрана. Камера и голос доступны."],
  // Conditions of the session itself, each with a text of its own rather than a bare code.
  ["omni_call_closed", "Сервис завершил звонок. Переподключите звонок, чтобы продолжить."],
  ["omni_stream_invalid", "Поток ответа повреждён. Переподключите звонок."],
  ["native_omni_voice_timeout", "Звонок не подключился вовремя. Проверьте, что служба работает, и подключитесь снова."],
]);

const SCREEN_CODE = /\bscreen_[a-z_]+/;
const SIGNED_OUT = /\bnot_authenticated\b/;
// The engine rejects a capture with no device behind it (no microphone at all, or a chosen one
// that went away) as an unsatisfiable constraint, not as "not found".
const NOT_FOUND = /NotFound|Overconstrained/;
// Texts that tell the user to reconnect: a failed start with one of them offers that button.
const ASKS_RECONNECT = /Переподключите звонок/;
const CODE = /^[a-z][a-z0-9_]{0,95}$/;

function rawText(error) {
  if (error && typeof error === "object" && "message" in error) return String(error.message ?? "");
  return String(error ?? "");
}

// Answers the catalog key of the text (`key`) and what follows it untranslated (`suffix`: " [code]"
// where the code belongs on the line, else empty).
export function errorDisplay(error) {
  const raw = rawText(error);
  const name = error && typeof error === "object" && typeof error.name === "string" ? error.name : "";
  const kind = `${name} ${raw}`;
  const screen = raw.match(SCREEN_CODE)?.[0];
  if (screen) return { key: ERROR_TEXTS.get(screen) ?? SCREEN_FALLBACK, suffix: ` [${screen}]` };
  if (/NotAllowed|Permission|denied/i.test(kind)) return { key: PERMISSION_TEXT, suffix: "" };
  if (NOT_FOUND.test(kind)) return { key: NOT_FOUND_TEXT, suffix: "" };
  if (kind.includes("NotReadable") || kind.includes("AbortError")) return { key: UNREADABLE_TEXT, suffix: "" };
  // A code with its own text keeps it: "audio_output_disconnected" holds "connect" but is no
  // voice-model failure.
  if (ERROR_TEXTS.has(raw)) return { key: ERROR_TEXTS.get(raw), suffix: "" };
  if (SIGNED_OUT.test(raw)) return { key: SIGNED_OUT_TEXT, suffix: "" };
  if (/runtime_unavailable|connect|503|502/.test(raw)) return { key: VOICE_MODEL_TEXT, suffix: "" };
  return { key: GENERIC_TEXT, suffix: CODE.test(raw) ? ` [${raw}]` : "" };
}

// Whether the text shown for an error asks the user to reconnect the call.
export function asksReconnect(error) {
  return ASKS_RECONNECT.test(errorDisplay(error).key);
}
