// Progress rows of a live answer: the agent's steps and tool calls from the run stream,
// de-duplicated by step id, so a replayed or repeated event neither redraws nor reopens a step.

const MAX_ROWS = 100;
const STATES = new Set(["started", "updated", "completed", "failed", "cancelled", "interrupted", "waiting"]);
const TERMINAL = new Set(["completed", "failed", "cancelled", "interrupted"]);
const ACTIVE = new Set(["started", "updated", "waiting"]);
const RUNNING = new Set(["started", "updated"]);

const ALIASES = new Map([
  ["activity_start", "activity.started"],
  ["activity_update", "activity.updated"],
  ["activity_complete", "activity.completed"],
  ["activity_fail", "activity.failed"],
  ["tool_start", "tool.started"],
  ["tool_progress", "tool.progress"],
  ["tool_done", "tool.completed"],
  ["tool_error", "tool.failed"],
]);

// Looked up with outside keys, so only own entries count.
const COUNTER_LABELS = new Map([
  ["files", "файлов"],
  ["files_count", "файлов"],
  ["files_checked", "проверено файлов"],
  ["pages_count", "страниц"],
  ["sources_count", "источников"],
  ["items_count", "элементов"],
  ["results_count", "результатов"],
  ["steps_count", "этапов"],
  ["tests_count", "тестов"],
  ["errors_count", "ошибок"],
  ["warnings_count", "предупреждений"],
]);

const MARKS = {
  completed: ["✓", "Завершено"],
  failed: ["!", "Ошибка"],
  cancelled: ["■", "Отменено"],
  interrupted: ["■", "Прервано"],
  waiting: ["•", "Ожидание"],
};

const present = (value) => value !== undefined && value !== null && value !== "";
const cut = (value, limit) => String(value ?? "").trim().slice(0, limit);

function normalType(type, data) {
  const stage = typeof data.stage === "string" ? data.stage : "";
  if (ALIASES.has(stage)) return ALIASES.get(stage);
  const name = String(type ?? "");
  return ALIASES.get(name) ?? name;
}

function rowId(data) {
  if (present(data.activity_id)) return String(data.activity_id);
  if (present(data.dedupe_key)) return String(data.dedupe_key);
  return `tool:${present(data.hop) ? data.hop : 0}:${present(data.tool) ? data.tool : "step"}`;
}

function stateOf(type, data) {
  let state = present(data.state) ? String(data.state) : type.slice(type.indexOf(".") + 1).split(".")[0];
  if (state === "progress") state = "updated";
  return STATES.has(state) ? state : "updated";
}

function firstPresent(data, keys) {
  for (const key of keys) if (present(data[key])) return data[key];
  return undefined;
}

function sameText(a, b) {
  const norm = (text) => String(text ?? "").trim().replace(/[.…]+$/u, "").toLowerCase();
  return norm(a) === norm(b);
}

export function createChatProgress() {
  const rows = new Map();
  // Counts changes, so a drawing can tell that nothing changed without drawing the rows.
  let version = 0;

  function accept(type, data = {}) {
    const event = data && typeof data === "object" ? data : {};
    if (event.show_in_activity === false) return false;
    const kind = normalType(type, event);
    if (!kind.startsWith("activity.") && !kind.startsWith("tool.")) return false;
    if (kind.startsWith("tool.") && event.progress_source === "orchestrator") return false;
    const id = rowId(event);
    const stored = rows.get(id);
    const state = stateOf(kind, event);
    if (stored && TERMINAL.has(stored.state) && !TERMINAL.has(state)) return false;

    const title = firstPresent(event, ["title", "activity_title", "message", "text"]);
    const detailKey = ["detail", "activity_detail"].find((key) => event[key] !== undefined && event[key] !== null);
    const row = {
      id,
      title: cut(title ?? stored?.title ?? "Выполняет действие…", 600),
      detail: cut(detailKey ? event[detailKey] : (stored?.detail ?? ""), 800),
      state,
      parent: present(event.parent_activity_id) ? String(event.parent_activity_id) : (stored?.parent ?? ""),
      metrics: event.metrics !== undefined ? event.metrics : (stored?.metrics ?? null),
      step: event.step !== undefined ? event.step : (stored?.step ?? null),
      total: event.total !== undefined ? event.total : (stored?.total ?? null),
    };
    if (stored && JSON.stringify(stored) === JSON.stringify(row)) return false;
    rows.set(id, row);
    if (rows.size > MAX_ROWS) rows.delete(rows.keys().next().value);
    version += 1;
    return true;
  }

  function counters(metrics, tr) {
    if (!metrics || typeof metrics !== "object" || Array.isArray(metrics)) return [];
    const out = [];
    for (const [key, value] of Object.entries(metrics)) {
      if (out.length === 4) break;
      if (!COUNTER_LABELS.has(key) || typeof value !== "number" || !Number.isFinite(value)) continue;
      out.push(`${tr(COUNTER_LABELS.get(key))}: ${value}`);
    }
    return out;
  }

  function render(tr = (text) => text) {
    const locale = globalThis.YuvoLocale;
    const shown = (text, state, detail) =>
      locale && typeof locale.status === "function" ? locale.status(text, { state, detail }) : tr(text);
    const section = document.createElement("section");
    section.className = "chat-progress";
    section.setAttribute("aria-label", tr("Ход выполнения"));
    section.setAttribute("aria-live", "polite");
    const heading = document.createElement("div");
    heading.className = "chat-progress-heading";
    heading.textContent = tr("Ход выполнения");
    section.appendChild(heading);

    const list = [...rows.values()];
    const titles = new Map(list.map((row) => [row.id, shown(row.title, row.state, false)]));
    for (const row of list) {
      const title = titles.get(row.id);
      const parent = row.parent && rows.get(row.parent);
      const duplicate =
        Boolean(parent) &&
        sameText(titles.get(parent.id), title) &&
        (parent.state === row.state || (RUNNING.has(parent.state) && RUNNING.has(row.state)));
      const parts = [];
      if (row.detail) {
        const detail = shown(row.detail, row.state, true);
        if (detail && !sameText(detail, title)) parts.push(detail);
      }
      parts.push(...counters(row.metrics, tr));
      if (Number.isFinite(row.step) && Number.isFinite(row.total) && row.total > 0) parts.push(`${row.step}/${row.total}`);
      const detailLine = parts.filter(Boolean).join(" · ");
      if (duplicate && !detailLine) continue;

      const line = document.createElement("div");
      line.className = `chat-progress-row ${row.state}${row.parent ? " child" : ""}`;
      const [symbol, label] = MARKS[row.state] ?? ["•", "Выполняется"];
      const mark = document.createElement("span");
      mark.className = "chat-progress-mark";
      mark.textContent = symbol;
      mark.setAttribute("aria-label", tr(label));
      const body = document.createElement("div");
      body.className = `chat-progress-body${ACTIVE.has(row.state) ? " studio-shimmer" : ""}`;
      if (!duplicate) body.textContent = title;
      line.append(mark, body);
      if (detailLine) {
        const detail = document.createElement("div");
        detail.className = "chat-progress-detail";
        detail.textContent = detailLine;
        line.appendChild(detail);
      }
      section.appendChild(line);
    }
    return section;
  }

  return {
    get size() {
      return rows.size;
    },
    get version() {
      return version;
    },
    reset() {
      rows.clear();
      version += 1;
    },
    accept,
    render,
  };
}
