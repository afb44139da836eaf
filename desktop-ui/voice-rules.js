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

export function refusedMicrophone(error) {
  const text = error instanceof Error ? `${error.name} ${error.message}` : String(error ?? "");
  return /NotAllowed|denied/i.test(text);
}

// The message field with a transcript added: one space between, nothing added for no text.
export function appendedText(current, text) {
  if (!text) return current;
  return current ? `${current} ${text}` : text;
}
