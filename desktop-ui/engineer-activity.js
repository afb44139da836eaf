// The card of the sub-agents the Engineer started and the sources it consulted, for one task at
// a time. Reports of the run stream add to it; a status read replaces it. Whether the user left
// it open is remembered per task for the session.

const SCHEMA = "yuvo.engineer.activity.v1";
const STORAGE_PREFIX = "engineer-activity:";
const JOB_WORDS = new Map([
  ["queued", "В очереди"],
  ["running", "Работает"],
  ["checking", "Проверки"],
  ["repairing", "Исправляет"],
  ["ready", "На проверке у Инженера"],
  ["integrating", "Объединение"],
  ["integrated", "Принят"],
  ["blocked", "Нужна доработка"],
  ["interrupted", "Остановлен"],
]);
const KIND_MARKS = new Map([
  ["web", "↗"],
  ["document", "▤"],
]);

const isObject = (value) => value !== null && typeof value === "object" && !Array.isArray(value);
const part = (value) => (value === undefined || value === null ? "" : String(value));

// Only a plain web address opens; one carrying credentials could be made to look like another.
export function openableSource(source) {
  if (!isObject(source) || source.kind !== "web" || typeof source.url !== "string") return "";
  try {
    const url = new URL(source.url);
    if (url.protocol !== "http:" && url.protocol !== "https:") return "";
    if (url.username || url.password) return "";
    return source.url;
  } catch {
    return "";
  }
}

function node(tag, className, text) {
  const item = document.createElement(tag);
  if (className) item.className = className;
  if (text !== undefined) item.textContent = text;
  return item;
}

export function createEngineerActivity(
  host,
  { tr = (text) => text, openSource = () => {}, storage = globalThis.sessionStorage } = {},
) {
  let scope = "";
  let jobs = new Map();
  let refs = new Map();

  const card = node("details", "engineer-activity-card");
  const summary = node("summary");
  const label = node("span", "engineer-activity-label");
  const count = node("span", "engineer-activity-count");
  const hint = node("span", "engineer-activity-hint");
  summary.append(label, count, hint);
  const body = node("div", "engineer-activity-body");
  const agents = node("div", "engineer-agent-list");
  const sourcesHeading = node("h4", "engineer-sources-heading");
  const sources = node("div", "engineer-source-list");
  body.append(agents, sourcesHeading, sources);
  card.append(summary, body);
  host.replaceChildren(card);
  host.hidden = true;

  // Setting `open` from code fires "toggle" too; only a change away from what the code set is
  // the user's.
  let shown = false;
  card.addEventListener("toggle", () => {
    if (card.open === shown || !scope) return;
    shown = card.open;
    try {
      storage.setItem(STORAGE_PREFIX + scope, shown ? "1" : "0");
    } catch {
      // Storage may be unavailable; the card simply forgets.
    }
  });

  function storedOpen(id) {
    try {
      return storage.getItem(STORAGE_PREFIX + id) === "1";
    } catch {
      return false;
    }
  }

  function setOpen(open) {
    shown = open;
    card.open = open;
  }

  function jobRow(job) {
    const status = part(job.status);
    const row = node("div", "engineer-agent-row");
    row.dataset.status = status;
    const title = part(job.title) || tr("Субагент");
    row.append(
      node("span", "engineer-agent-dot"),
      node("span", "engineer-agent-title", title),
      node("span", "engineer-agent-status", tr(JOB_WORDS.get(status) ?? "В работе")),
    );
    return row;
  }

  function sourceRow(source) {
    const row = node("div", "engineer-source-row");
    row.append(node("span", "engineer-source-kind", KIND_MARKS.get(source.kind) ?? "⌘"));
    const url = openableSource(source);
    let name;
    if (url) {
      name = node("button", "engineer-source-link", source.label);
      name.type = "button";
      name.addEventListener("click", () => openSource(url));
    } else {
      name = node("span", "engineer-source-label", source.label);
    }
    name.title = source.label;
    row.append(name);
    return row;
  }

  // Every status read replaces the card; one that reads the same leaves it as drawn (no new
  // rows under the user's pointer, no repaint on every poll).
  let drawn = "";
  function draw() {
    const list = [...jobs.values()];
    const shownNow = JSON.stringify([
      tr("Субагенты"),
      list.map((job) => [part(job.title), part(job.status), Boolean(job.started)]),
      [...refs.values()].map((source) => [part(source.kind), source.label, openableSource(source)]),
    ]);
    if (shownNow === drawn) return;
    drawn = shownNow;
    const started = list.filter((job) => Boolean(job.started)).length;
    const running = list.filter((job) => job.status === "running").length;
    label.textContent = tr("Субагенты");
    // Nothing started and nothing read is said by the open card's empty lines, not by zeros.
    count.textContent = String(started);
    count.hidden = started === 0;
    hint.textContent =
      running > 0 ? `${running} ${tr("работает")}` : refs.size > 0 ? `${tr("Источники")} · ${refs.size}` : "";
    summary.setAttribute("aria-label", `${tr("Субагенты")}: ${started}. ${tr("Источники")}: ${refs.size}`);
    agents.replaceChildren(
      ...(list.length ? list.map(jobRow) : [node("p", "engineer-activity-empty", tr("Инженер работает самостоятельно"))]),
    );
    sourcesHeading.textContent = tr("Использованные источники");
    sources.replaceChildren(
      ...(refs.size
        ? [...refs.values()].map(sourceRow)
        : [node("p", "engineer-activity-empty", tr("Здесь появятся прочитанные файлы и страницы"))]),
    );
  }

  function update(value, id, { replace = false } = {}) {
    const task = part(id);
    if (!task) return;
    if (task !== scope) {
      scope = task;
      jobs = new Map();
      refs = new Map();
      setOpen(storedOpen(task));
    } else if (replace) {
      jobs = new Map();
      refs = new Map();
    }
    if (isObject(value) && value.schema === SCHEMA) {
      for (const job of Array.isArray(value.jobs) ? value.jobs : []) {
        if (isObject(job) && typeof job.id === "string") jobs.set(job.id, job);
      }
      for (const source of Array.isArray(value.sources) ? value.sources : []) {
        if (!isObject(source) || typeof source.label !== "string") continue;
        refs.set([part(source.kind), part(source.resource), source.label].join("\n"), source);
      }
    }
    if (host.hidden) host.hidden = false;
    draw();
  }

  function reset() {
    scope = "";
    jobs = new Map();
    refs = new Map();
    setOpen(false);
    // The chat's poll resets a card with no task every few seconds.
    if (!host.hidden) host.hidden = true;
  }

  return { update, reset };
}
