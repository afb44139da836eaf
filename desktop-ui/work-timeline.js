// The Engineer's work entries of one run, saved and live, merged so that nothing shows twice
// and a result the server has committed is never rolled back by a replayed event; the task's
// status line; and which message, if any, is the run's final report.

const KINDS = new Set(["commentary", "activity", "artifact"]);
const FINAL = new Set(["completed", "failed", "cancelled", "waiting_approval"]);
const PROGRESS = new Set(["started", "updated", "progress", "running"]);
const REPORT_REASONS = new Set([
  "completion_report_required",
  "model_reported_partial",
  "model_reported_blocked",
  "model_reported_failed",
]);
const PAUSED_PHASES = new Map([
  ["paused", "Работа приостановлена"],
  ["waiting_target", "Ожидаю подключения устройства"],
  ["waiting_model", "Ожидаю готовности модели"],
  ["waiting_review", "Ожидаю проверки"],
  ["blocked", "Нужно устранить препятствие"],
  ["reconciling", "Уточняю результат действия"],
]);
const ENDED_PHASES = new Set(["completed", "succeeded", "failed", "cancelled", "stopped"]);

const isObject = (value) => value !== null && typeof value === "object" && !Array.isArray(value);
const filled = (value) => value !== undefined && value !== null && value !== "";

// An entry is never changed in place (a change is a new entry), so each is normalised once: a
// live run's timeline is merged again on every frame, and copying all of it per frame kept the
// page's garbage collector pausing frames.
const normalised = new WeakMap();

function normalise(entry) {
  let made = normalised.get(entry);
  if (made) return made;
  const status = filled(entry.status) ? entry.status : filled(entry.state) ? entry.state : "";
  const text = filled(entry.text) ? entry.text : filled(entry.label) ? entry.label : "";
  made = Object.freeze({ ...entry, status: String(status), text: String(text) });
  normalised.set(entry, made);
  return made;
}

const usable = (entry) => isObject(entry) && filled(entry.id) && KINDS.has(entry.kind);

export function mergeWorkEntries(saved = [], live = []) {
  // Entry ids come from the service; a Map keeps "__proto__" or "constructor" ordinary keys.
  const merged = new Map();
  for (const entry of Array.isArray(saved) ? saved : []) {
    if (usable(entry)) merged.set(String(entry.id), normalise(entry));
  }
  for (const entry of Array.isArray(live) ? live : []) {
    if (!usable(entry)) continue;
    const next = normalise(entry);
    const key = String(entry.id);
    const held = merged.get(key);
    if (held && FINAL.has(held.status) && PROGRESS.has(next.status)) continue;
    merged.set(key, held ? { ...held, ...next } : next);
  }
  return [...merged.values()];
}

// A message read from the service is never changed in place either, and the running run's
// own message (a poll may read it mid-run) has its saved steps merged under the live ones on
// every frame: its entries are worked out once per message.
const savedByMessage = new WeakMap();

export function savedWorkEntries(message) {
  if (!isObject(message)) return [];
  let entries = savedByMessage.get(message);
  if (!entries) {
    entries = Object.freeze(readSavedEntries(message));
    savedByMessage.set(message, entries);
  }
  return entries;
}

function readSavedEntries(message) {
  const meta = isObject(message.response_meta) ? message.response_meta : {};
  const entries = mergeWorkEntries(meta.engineer_progress_v1, []);
  const last = entries.at(-1);
  if (
    meta.task_phase === "waiting_approval" &&
    message.lifecycle_status === "interrupted" &&
    last &&
    last.kind === "activity" &&
    last.status === "failed" &&
    String(last.tool ?? "").startsWith("local.")
  ) {
    // Older servers reported a tool failure where the turn in fact stopped for the user's
    // approval.
    entries[entries.length - 1] = { ...last, status: "waiting_approval", text: "Было запрошено ваше подтверждение." };
  }
  return entries;
}

export function workStatus(state, flow = {}) {
  const task = isObject(flow) ? flow : {};
  const phase = typeof task.phase === "string" ? task.phase : "";
  if ((Array.isArray(task.approvals) && task.approvals.length > 0) || phase === "waiting_approval") {
    return { text: "Нужно ваше подтверждение", animated: false };
  }
  if (PAUSED_PHASES.has(phase)) return { text: PAUSED_PHASES.get(phase), animated: false };
  if (ENDED_PHASES.has(phase) || !isObject(state) || state.running !== true) return { text: "", animated: false };
  const text = state.thinkingActive ? "Думаю…" : filled(state.stage) ? String(state.stage) : "Работаю…";
  return { text, animated: !state.error };
}

export function terminalWorkReport(messages = [], flow = {}) {
  const task = isObject(flow) ? flow : {};
  if (filled(task.active_run_id)) return null;
  const list = Array.isArray(messages) ? messages : [];
  for (let i = list.length - 1; i >= 0; i--) {
    const message = list[i];
    if (!isObject(message) || message.role !== "assistant") continue;
    const meta = isObject(message.response_meta) ? message.response_meta : {};
    if (filled(task.last_run_id) && meta.engineer_progress_run_id !== task.last_run_id) continue;
    // The newest message of the run decides alone.
    if (!String(message.content ?? "").trim()) return null;
    if (task.phase === "completed" || task.phase === "succeeded") {
      const done = message.lifecycle_status === "completed" || meta.verified === true || meta.task_phase === "completed";
      return done ? message : null;
    }
    if (task.phase === "blocked") {
      const reason = isObject(meta.control_payload) ? meta.control_payload.reason : undefined;
      return REPORT_REASONS.has(reason) && reason === task.reason ? message : null;
    }
    return null;
  }
  return null;
}
