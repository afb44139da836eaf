// What the composer's voice buttons and status line show for a state of the voice entry. Pure,
// so every combination is checked without a page.

// These four show as written in both languages: they have no English catalog text.
export const CALL_OPEN_TITLE = "Открыть окно звонка";
const NOTES = {
  loading: "Подключаю микрофон…",
  recording: "Слушаю. Нажмите микрофон, чтобы закончить.",
  waiting: "Распознаю речь…",
};
export const MICROPHONE_DENIED = "Разрешите доступ к микрофону.";

// state: { canCall, hasRun, callOpen, opening, dictation, phase }. Titles come untranslated.
export function voiceButtons(state) {
  const { canCall, hasRun, callOpen, opening, dictation, phase } = state;
  const callsDisabled = !canCall || opening || dictation || (!callOpen && hasRun);
  return {
    mic: {
      disabled: hasRun || callOpen || opening || phase === "loading" || phase === "waiting",
      hidden: false,
      pressed: dictation && phase === "recording",
      title: "Голосовой ввод",
    },
    omni: {
      disabled: callsDisabled,
      hidden: !canCall,
      pressed: false,
      title: callOpen ? CALL_OPEN_TITLE : "Голосовой звонок",
    },
    video: {
      disabled: callsDisabled,
      hidden: !canCall,
      pressed: false,
      title: "Видеодиалог — камера и демонстрация экрана",
    },
  };
}

export function dictationNote(dictation, phase) {
  if (!dictation) return "";
  return NOTES[phase] ?? NOTES.loading;
}

export const MICROPHONE_MISSING = "Микрофон не найден. Подключите микрофон и попробуйте снова.";
export const MICROPHONE_UNREADABLE = "Не удалось прочитать микрофон: он занят другим приложением или отключён.";
export const NOTHING_HEARD = "Речь не распознана. Нажмите микрофон и скажите ещё раз.";
export const TOO_SHORT = "Запись слишком короткая. Нажмите микрофон, скажите фразу и нажмите ещё раз.";

function errorKind(error) {
  return error instanceof Error ? `${error.name} ${error.message}` : String(error ?? "");
}

// The dictation's own text for a failure of the microphone or of the recording, or null when
// the page's general error text applies. The engine reports a machine without a microphone as
// an unsatisfiable constraint, and one held by another program as unreadable.
export function dictationFailure(error) {
  const kind = errorKind(error);
  if (/NotAllowed|denied/i.test(kind)) return MICROPHONE_DENIED;
  if (/NotFound|Overconstrained/.test(kind)) return MICROPHONE_MISSING;
  if (/NotReadable/.test(kind)) return MICROPHONE_UNREADABLE;
  if (/\bvoice_empty\b/.test(kind)) return TOO_SHORT;
  return null;
}

// The message field with a transcript added: one space between, nothing added for no text.
export function appendedText(current, text) {
  if (!text) return current;
  return current ? `${current} ${text}` : text;
}
