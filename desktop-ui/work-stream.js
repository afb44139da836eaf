// The Engineer's live run for the open task: one run stream at a time, its live state (output
// text, commentary, tool rows, files, stage) and its reconnection. The end of a run only asks
// the work view to read the task again; the task's status decides what follows.
import { eventAttachments } from "./chat-media.js";
import { openRunStream, runStreamUrl, sessionLost, signedOutError } from "./run-stream.js";
import { collaborators } from "./page-utils.js";

export const WORK_STREAM_EVENTS = Object.freeze([
  "task.activity", "artifact.added", "run.started", "run.phase", "thinking.started", "thinking.delta",
  "thinking.ended", "thinking_start", "thinking_delta", "thinking_end", "analysis", "thinking",
  "task.progress.delta", "output.delta", "token", "assistant_delta", "run.final", "final", "tool.started",
  "tool.progress", "tool.completed", "tool.failed", "activity.started", "activity.updated", "activity.completed",
  "activity.failed", "trace.clear", "run.completed", "done", "run.cancelled", "run.interrupted", "run.error",
  "desktop.stream.error", "desktop.auth_expired",
]);

export const TEXT_LIMIT = 4194304;
export const ROW_LIMIT = 240;
export const RECONNECT_MS = 1500;
export const SEEN_LIMIT = 10000;
export const SEEN_KEEP = 5000;
const RECONNECTING = "Восстанавливаем соединение…";
const SESSION_ENDED = "Сессия завершилась. Войдите в аккаунт снова.";
const OUTPUT_TYPES = new Set(["output.delta", "token", "assistant_delta"]);
const ENDING_STAGES = new Map([
  ["run.error", "Ошибка"],
  ["run.interrupted", "Ожидает продолжения"],
  ["run.cancelled", "Остановлен"],
  ["run.completed", "Завершает проверку"],
  ["done", "Завершает проверку"],
]);
const TOOL_LABELS = new Map([
  ["local.read_file", "Читает файл"],
  ["local.patch", "Изменяет файл"],
  ["local.run", "Выполняет команду"],
  ["local.browser", "Работает в браузере"],
  ["local.search", "Ищет в файлах"],
]);

const isObject = (value) => value !== null && typeof value === "object" && !Array.isArray(value);
const filled = (value) => value !== undefined && value !== null && value !== "";
const words = (...values) => {
  for (const value of values) if (filled(value) && typeof value !== "object") return String(value);
  return "";
};
const newest = (list) => (list.length > ROW_LIMIT ? list.slice(list.length - ROW_LIMIT) : list);

// Only the local service's run stream is opened (see run-stream.js).
export const workStreamUrl = runStreamUrl;

const freshState = (stage = "") => ({
  text: "",
  final: false,
  thinkingActive: false,
  stage,
  activities: [],
  entries: [],
  error: "",
  assistantId: "",
});

// The list with the entry updated in place or appended, the oldest dropped past the bound.
// One copy per event: at 200 events a second two copies of a full list fed the collector.
function upsert(list, entry) {
  const at = list.findIndex((item) => item.id === entry.id);
  if (at >= 0) {
    const next = list.slice();
    next[at] = { ...list[at], ...entry };
    return newest(next);
  }
  const next = list.slice(Math.max(0, list.length + 1 - ROW_LIMIT));
  next.push(entry);
  return next;
}

export function createWorkStream(given) {
  const {
    invoke,
    render,
    finish,
    onActivity,
    onTeam,
    refreshAuth,
    showLogin,
    EventSource: Source,
    timers,
    frame,
  } = collaborators("createWorkStream", given, {
    required: ["invoke", "render", "finish", "onActivity", "onTeam", "refreshAuth", "showLogin"],
    optional: {
      EventSource: globalThis.EventSource,
      timers: globalThis,
      frame: (step) => globalThis.requestAnimationFrame(step),
    },
  });
  let task = "";
  let run = "";
  let opening = false;
  let checkingAuth = false;
  let epoch = 0;
  let ended = "";
  let segment = "";
  let live = freshState();
  let framePending = false;
  let anonymous = 0;

  const stream = openRunStream({
    invoke,
    Source,
    timers,
    events: WORK_STREAM_EVENTS,
    seenLimit: SEEN_LIMIT,
    seenKeep: SEEN_KEEP,
    onOpen: () => {
      live.error = "";
      draw();
    },
    onEvent: (event) => handle(event),
    onBroken: () => reconnect(),
  });

  // Events arrive far faster than frames; the view is drawn once per frame from the state.
  function draw() {
    if (framePending) return;
    framePending = true;
    frame(() => {
      framePending = false;
      render({
        ...live,
        activities: live.activities.slice(),
        entries: live.entries.slice(),
        task,
        run,
        running: stream.connected && run !== "" && ended !== run,
      });
    });
  }

  function disconnect() {
    stream.close();
    stream.cancelRetry();
    opening = false;
    epoch += 1;
  }

  function reconnect() {
    stream.close();
    live.error = RECONNECTING;
    draw();
    stream.retry(open, RECONNECT_MS);
  }

  // An expired sign-in is not a broken connection: retrying would only fetch refused tickets.
  async function signInLost() {
    stream.close();
    checkingAuth = true;
    const started = epoch;
    const lost = await sessionLost(refreshAuth);
    checkingAuth = false;
    if (lost) {
      reset();
      showLogin(SESSION_ENDED);
      return;
    }
    if (epoch === started) reconnect();
  }

  async function open() {
    if (!task || !run || stream.connected || opening || checkingAuth || ended === run) return;
    opening = true;
    const started = epoch;
    const runId = run;
    try {
      await stream.open(runId, () => epoch === started && run === runId);
    } catch (error) {
      if (epoch !== started) return;
      opening = false;
      if (signedOutError(error)) signInLost();
      else reconnect();
    } finally {
      if (epoch === started) opening = false;
    }
  }

  function parse(raw) {
    if (raw === undefined || raw === null || raw === "") return {};
    let value;
    try {
      value = JSON.parse(raw);
    } catch {
      return null;
    }
    if (!isObject(value)) return {};
    if ("data" in value && "type" in value) return isObject(value.data) ? value.data : {};
    return value;
  }

  function addArtifacts(data) {
    for (const attachment of eventAttachments(data)) {
      const id = `artifact:${attachment.artifact_id}`;
      const at = live.entries.findIndex((entry) => entry.id === id);
      if (at < 0) {
        live.entries = [...live.entries, { id, kind: "artifact", attachment }];
        continue;
      }
      const merged = { ...live.entries[at].attachment };
      for (const [key, value] of Object.entries(attachment)) if (filled(value)) merged[key] = value;
      live.entries = live.entries.slice();
      live.entries[at] = { ...live.entries[at], attachment: merged };
    }
  }

  function addActivity(type, data) {
    const label =
      words(data.title, data.ui, data.message) || TOOL_LABELS.get(data.tool) || "Работает с инструментом";
    const row = {
      id: words(data.activity_id, data.tool) || label,
      kind: "activity",
      label,
      text: label,
      status: words(data.state) || type.split(".").pop(),
    };
    if (filled(data.tool)) row.tool = String(data.tool);
    live.activities = upsert(live.activities, row);
    if (data.show_in_activity !== false) live.entries = upsert(live.entries, row);
    live.thinkingActive = false;
    live.stage = label;
    onActivity(data);
  }

  function appendOutput(data, text) {
    const named = words(data.segment_id);
    // Separate segments read as paragraphs; nothing goes before the first one.
    if (named && named !== segment && live.text) live.text += "\n\n";
    if (named) segment = named;
    live.text += text;
    if (live.text.length > TEXT_LIMIT) live.text = live.text.slice(live.text.length - TEXT_LIMIT);
    live.thinkingActive = false;
    live.stage = "Пишет";
  }

  function handle(event) {
    const key = stream.remember(event, event.type);
    if (key === false) return;
    const data = parse(event.data);
    if (data === null) return;
    if (filled(data.run_id) && String(data.run_id) !== run) return;
    const type = String(event.type ?? "message");
    const text = words(data.text, data.t);
    live.error = "";
    if (filled(data.assistant_id)) live.assistantId = String(data.assistant_id);

    if (type === "artifact.added") {
      addArtifacts(data);
      draw();
      return;
    }
    if (type === "task.activity") {
      onTeam(data, task);
      return;
    }
    if (type.startsWith("thinking") || type === "analysis") {
      live.thinkingActive = !/(ended|end|done)$/.test(type);
      live.stage = live.thinkingActive ? "Думает" : "Работает";
    } else if (type === "task.progress.delta" && data.channel === "commentary") {
      const id = words(data.segment_id) || (typeof key === "string" ? key : `commentary:${++anonymous}`);
      live.entries = upsert(live.entries, { id, kind: "commentary", text, status: "completed" });
      live.thinkingActive = false;
      live.stage = "Работает";
    } else if (type === "task.progress.delta" || OUTPUT_TYPES.has(type)) {
      appendOutput(data, text);
    } else if (type === "final" || type === "run.final") {
      if (text) live.text = text.length > TEXT_LIMIT ? text.slice(text.length - TEXT_LIMIT) : text;
      live.final = true;
      live.thinkingActive = false;
    } else if (type.startsWith("tool.") || type.startsWith("activity.")) {
      addActivity(type, data);
    } else if (type === "run.phase") {
      live.stage = words(data.text, data.message) || "Выполняется";
    } else if (type === "trace.clear") {
      live.thinkingActive = false;
    } else if (ENDING_STAGES.has(type)) {
      live.thinkingActive = false;
      live.stage = ENDING_STAGES.get(type);
      if (type === "run.error") live.error = words(data.message, data.error) || "Не удалось завершить задачу";
      ended = run;
      disconnect();
      draw();
      finish(task);
      return;
    } else if (type === "desktop.auth_expired") {
      signInLost();
      return;
    } else if (type === "desktop.stream.error") {
      reconnect();
      return;
    }
    draw();
  }

  function reset() {
    disconnect();
    task = "";
    run = "";
    stream.forget();
    ended = "";
    segment = "";
    live = freshState();
    draw();
  }

  function follow(taskId, runId, active) {
    const nextTask = String(taskId ?? "");
    const nextRun = String(runId ?? "");
    if (nextTask !== task) {
      reset();
      task = nextTask;
    }
    if (nextRun && nextRun !== run) {
      disconnect();
      run = nextRun;
      stream.forget();
      ended = "";
      segment = "";
      live = freshState("Начинает работу");
      draw();
    }
    if (active && nextRun) {
      open();
    } else if (stream.connected) {
      disconnect();
      draw();
    }
  }

  return {
    follow,
    reset,
    hasOutput: (taskId) => task !== "" && task === String(taskId ?? "") && live.text !== "",
  };
}
