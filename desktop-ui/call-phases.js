// What the call window shows for each phase of a call, the call's clock and what the page
// address makes of a call. Pure: call.js applies it, the page tests read it directly.

export const PHASES = {
  loading: { title: "Подключаемся…", hint: "Подготавливаю микрофон и голосовую модель" },
  listening: {
    title: "Dov готова к разговору",
    hint: "Говорите свободно. Dov слышит вас и во время своего ответа.",
  },
  recording: { title: "Слушаю вас", hint: "Когда вы закончите мысль, я отвечу" },
  waiting: { title: "Обдумываю ответ", hint: "Можно уточнить вопрос — просто начните говорить" },
  speaking: { title: "Dov говорит", hint: "Слушаю вас и учитываю уточнения во время ответа" },
  "generation-error": {
    title: "Ответ не получен",
    hint: "Ответ прерван. Причина указана ниже; можно переподключить звонок.",
  },
  paused: { title: "Микрофон выключен", hint: "Нажмите микрофон, чтобы продолжить разговор" },
  error: { title: "Не удалось подключиться", hint: "Проверьте устройства и попробуйте снова" },
};

// An audio test pauses the call and holds the microphone button: "muted, press the microphone"
// would point at a button that cannot be pressed until the test ends.
export const TESTING_ROW = { title: "Идёт проверка звука", hint: "Разговор продолжится после проверки" };

export function phaseRow(phase, { testing = false } = {}) {
  if (testing && phase === "paused") return TESTING_ROW;
  return Object.hasOwn(PHASES, phase) ? PHASES[phase] : PHASES.listening;
}

// The controls a phase decides. `screenPending` and `testing` come from the visual session and
// the audio settings; everything else follows the phase alone.
export function phaseControls(phase, { screenPending = false, testing = false } = {}) {
  const starting = phase === "loading";
  const failedStart = phase === "error";
  const generationError = phase === "generation-error";
  const paused = phase === "paused";
  return {
    disabled: {
      "trainer-toggle": screenPending || starting || failedStart,
      "screen-toggle": screenPending || starting || failedStart,
      "mic-toggle": starting || failedStart,
      microphone: starting,
      "camera-toggle": failedStart,
      "test-speaker": starting || testing,
      "test-microphone": starting || testing,
    },
    shimmer: starting || phase === "waiting",
    reconnectShown: generationError,
    retryShown: generationError,
    retryLabel: generationError ? "Повторить ответ" : "Подключиться снова",
    clearsError: phase === "recording" || phase === "waiting",
    micPressed: !(paused || failedStart || generationError),
    micLabel: paused ? "Включить микрофон" : "Выключить микрофон",
  };
}

// Web progress of a reply the call waits for; other values change nothing (null).
export function webProgress(value) {
  if (value?.phase === "web_search") return "Проверяю в интернете…";
  if (value?.phase === "web_read") return "Читаю найденные страницы…";
  return null;
}

export const NOTICES = {
  "listening-while-speaking": "Слышу вас, пока говорю.",
  "updating-answer": "Учитываю уточнение в продолжении ответа.",
  yielding: "Договариваю фразу и слушаю вас.",
  "question-queued": "Вернусь к вашему вопросу после этой мысли.",
  "speech-not-recognized": "Не удалось разобрать речь. Микрофон работает — попробуйте ещё раз.",
  idle: "Микрофон выключен после паузы в разговоре.",
};
export const ECHO_NOTICE = "Для перебивания без эха используйте наушники.";

export function noticeText(notice) {
  return Object.hasOwn(NOTICES, notice) ? NOTICES[notice] : ECHO_NOTICE;
}

export const OBSERVATIONS = {
  static: "Кадр не изменился",
  analyzing: "Смотрю на изменения…",
  updated: "Изменения учтены",
  waiting: "Сначала отвечу вам",
  unavailable: "Новый кадр отправится вместе с вашей репликой",
};

export function observationText(value) {
  const kind = value?.kind;
  return typeof kind === "string" && Object.hasOwn(OBSERVATIONS, kind) ? OBSERVATIONS[kind] : "";
}

// A long call keeps its hours: "MM:SS" under an hour, "H:MM:SS" from then on.
export function clockText(elapsedMs) {
  const total = Math.max(0, Math.floor(elapsedMs / 1000));
  const hours = Math.floor(total / 3600);
  const minutes = Math.floor((total % 3600) / 60);
  const seconds = total % 60;
  const two = (n) => String(n).padStart(2, "0");
  return hours > 0 ? `${hours}:${two(minutes)}:${two(seconds)}` : `${two(minutes)}:${two(seconds)}`;
}

// The call the page address describes. Screen sharing needs a video call outside a mobile
// host, whose own capture the page cannot drive.
export function callFeatures(search, { mobile = false } = {}) {
  const params = new URLSearchParams(search);
  const video = params.get("mode") === "video";
  return {
    chatId: params.get("chat") ?? "",
    callId: params.get("call_id") ?? "",
    mode: video ? "video" : "voice",
    camera: video,
    screenAvailable: video && !mobile,
  };
}

export function callKind(video, screenShared) {
  if (video) return "Видеозвонок";
  return screenShared ? "Голос и демонстрация экрана" : "Голосовой звонок";
}
