// Pure rules of the chat view: how answers of the local service are read into rows, how a chat
// is titled, which rows the sidebar lists in which order, and the texts of times and sizes.
// Nothing here touches the page, so the rules are tested on their own.
import { short } from "./page-utils.js";

const identity = (text) => text;
const DEFAULT_TITLES = new Set(["новый чат", "new chat", "untitled"]);
const TITLE_LIMIT = 80;
// Below this a number is too small to be milliseconds since 1970 in this service's lifetime.
const EPOCH_MS_FLOOR = 1e11;

export const SEARCH_LIMIT = 60;
export const SNIPPET_LIMIT = 120;
export const VOICE_MODEL = "yuvo_omni";

export function chatRows(answer) {
  if (Array.isArray(answer)) return answer;
  return answer && Array.isArray(answer.chats) ? answer.chats : [];
}

export function searchRows(answer) {
  return answer && Array.isArray(answer.items) ? answer.items : [];
}

export function messageRows(answer) {
  if (Array.isArray(answer)) return answer;
  return answer && Array.isArray(answer.messages) ? answer.messages : [];
}

// Cursor and more-history flag of a message page.
export function messagePaging(answer) {
  const cursor = answer && answer.next_cursor != null ? String(answer.next_cursor) : "";
  return { cursor, hasMore: Boolean(answer && answer.has_more === true) };
}

export function chatResultId(row) {
  if (!row || typeof row !== "object") return "";
  const id = row.id ?? row.chat_id;
  return id == null ? "" : String(id);
}

function firstPresent(row, keys) {
  for (const key of keys) {
    if (row[key] !== undefined && row[key] !== null) return String(row[key]);
  }
  return "";
}

export function storedTitle(row) {
  return row && typeof row === "object" ? firstPresent(row, ["title", "chat_title"]).trim() : "";
}

export function isDefaultTitle(title) {
  return DEFAULT_TITLES.has(String(title ?? "").trim().toLowerCase());
}

const oneLine = (text) => String(text ?? "").replace(/\s+/g, " ").trim();

export function uiLocaleTag(language) {
  return language === "en" ? "en-US" : "ru-RU";
}

export function formatWhen(value, language = "ru") {
  if (value === undefined || value === null || value === "") return "";
  const number = Number(value);
  const date = number > EPOCH_MS_FLOOR ? new Date(number) : new Date(String(value));
  if (Number.isNaN(date.getTime())) return "";
  return date.toLocaleString(uiLocaleTag(language), {
    day: "2-digit",
    month: "2-digit",
    hour: "2-digit",
    minute: "2-digit",
  });
}

export function chatTitle(row, { tr = identity, language = "ru" } = {}) {
  const record = row && typeof row === "object" ? row : {};
  const title = storedTitle(record);
  if (title && !isDefaultTitle(title)) return title;
  const preview = oneLine(firstPresent(record, ["preview_title", "snippet"]));
  if (preview) return short(preview, TITLE_LIMIT);
  const when = formatWhen(record.created_at, language);
  // A creation time that cannot be read leaves the bare word rather than a dangling separator.
  return when ? `${tr("Разговор")} · ${when}` : tr("Разговор");
}
export const chatResultTitle = chatTitle;

export function formatBytes(value) {
  const size = Number(value);
  if (typeof value === "boolean" || value === null || !Number.isFinite(size) || size <= 0) return "";
  if (size < 1024) return `${size} B`;
  if (size < 1048576) return `${(size / 1024).toFixed(1)} KB`;
  if (size < 1073741824) return `${(size / 1048576).toFixed(1)} MB`;
  return `${(size / 1073741824).toFixed(1)} GB`;
}

// The rows the sidebar lists, in their order: the archive filtered by shown title, search
// results, or the recent chats; never an empty draft; one row per id at its first place with its
// latest data; pinned rows first with the pinned state the chat list knows.
// `distinct`: the caller knows every chat has an id of its own, so no row needs to be matched
// with another of the same id.
export function listedChatRows({ chats = [], results = [], query = "", archiveView = false, title, language = "ru", distinct = false }) {
  const lower = (text) => String(text).toLocaleLowerCase(uiLocaleTag(language));
  const needle = archiveView ? lower(query) : "";
  // One pass each over the chats and the shown rows: the sync applies a list of thousands every
  // few seconds, and this runs too rarely for the engine to make its loops fast.
  const shownFrom = (row) => {
    if (!row || typeof row !== "object" || row.empty_draft === true) return false;
    if (archiveView) return row.archived === true && lower(title(row)).includes(needle);
    return query ? true : row.archived !== true;
  };
  if (distinct && !query && !archiveView) {
    const pinned = [];
    const others = [];
    for (const row of chats) if (shownFrom(row)) (row.pinned === true ? pinned : others).push(row);
    return pinned.concat(others);
  }
  const known = new Map();
  // A row given twice keeps the place of its first and shows the last.
  const latest = new Map();
  const show = (row) => {
    const id = chatResultId(row);
    latest.set(id || Symbol("no id"), row);
  };
  for (const row of chats) {
    known.set(chatResultId(row), row);
    if (!query || archiveView) if (shownFrom(row)) show(row);
  }
  if (query && !archiveView) for (const row of results) if (shownFrom(row)) show(row);
  const pinned = [];
  const others = [];
  for (const row of latest.values()) {
    const record = known.get(chatResultId(row));
    ((record || row).pinned === true ? pinned : others).push(row);
  }
  return pinned.concat(others);
}

// Title of a chat the service still calls by a default name: the first thing the user wrote,
// else the first thing written at all.
export function previewTitleOf(messages) {
  const written = (message) => message && String(message.content ?? "").trim() !== "";
  const user = messages.find((message) => written(message) && String(message.role).toLowerCase() === "user");
  const first = user || messages.find(written);
  return first ? String(first.content) : "";
}

function responseModel(message) {
  let meta = message.response_meta;
  if (!meta || typeof meta !== "object") {
    try {
      meta = JSON.parse(String(message.response_meta_json ?? ""));
    } catch {
      meta = null;
    }
  }
  return meta && typeof meta === "object" ? meta.model : undefined;
}

const FAILED_TRANSCRIPTION = /^\[(.*)\]$/s;

function isTranscriptionPlaceholder(text) {
  const match = FAILED_TRANSCRIPTION.exec(text);
  if (!match) return false;
  const inner = match[1].trim().toLowerCase();
  return inner === "нет речи" || (inner.startsWith("расшифровка") && inner.endsWith("недоступна"));
}

// The automatic title of a chat in which a voice call took place, or empty when the chat keeps
// its title: it has a name of its own, no voice reply, or nothing the user said was heard.
export function voiceChatTitle(row, messages) {
  if (!row || typeof row !== "object") return "";
  const stored = storedTitle(row);
  if (stored && !isDefaultTitle(stored)) return "";
  const list = Array.isArray(messages) ? messages.filter((item) => item && typeof item === "object") : [];
  if (!list.some((message) => responseModel(message) === VOICE_MODEL)) return "";
  const source = list.find((message) => {
    if (String(message.role ?? "").toLowerCase() !== "user") return false;
    const text = String(message.content ?? "").trim();
    return text !== "" && !isTranscriptionPlaceholder(text);
  });
  if (!source) return "";
  return Array.from(oneLine(source.content)).slice(0, TITLE_LIMIT).join("");
}

export function createdChatId(answer) {
  if (!answer || typeof answer !== "object") return "";
  const id = answer.id || answer.chat_id;
  return id ? String(id) : "";
}

// The rows of the last list answer as they came, with a map by id (a chat named twice: its
// first row). Kept from one answer to the next, so that a sync of thousands of rows in which a
// few changed walks the new rows once beside the held ones and touches the map only for the
// rows that changed, came, went or moved.
export function heldRows() {
  return { rows: [], byId: new Map(), distinct: true };
}

function holdAsCame(held, rows) {
  const byId = new Map();
  let distinct = true;
  for (const row of rows) {
    const id = chatResultId(row);
    if (!id || byId.has(id)) distinct = false;
    else byId.set(id, row);
  }
  held.rows = rows;
  held.byId = byId;
  held.distinct = distinct;
}

// Takes `next` into `held`, each row that did not change (the same id and fields as the held
// one) given as the object held before, so that what was drawn for it is drawn again as it was.
// Answers whether any row changed, came, went or moved. Rows are paired in order, a row that is
// not where the held ones say (moved, new, gone) is looked up by id afterwards. A list naming a
// chat twice, or a chat without an id, is taken as it came.
export function holdAnswer(held, next) {
  const previous = held.rows;
  if (!held.distinct) {
    if (sameRows(next, previous)) return false;
    holdAsCame(held, next);
    return true;
  }
  const kept = next.slice();
  const changedAt = [];
  const looseAt = [];
  const leaving = [];
  let i = 0;
  let j = 0;
  while (i < next.length && j < previous.length) {
    const id = chatResultId(next[i]);
    if (!id) break;
    if (id === chatResultId(previous[j])) {
      if (sameFields(next[i], previous[j])) kept[i] = previous[j];
      else changedAt.push(i);
      i++;
      j++;
    } else if (j + 1 < previous.length && id === chatResultId(previous[j + 1])) {
      leaving.push(previous[j++]);
    } else {
      looseAt.push(i++);
    }
  }
  for (; i < next.length; i++) looseAt.push(i);
  for (; j < previous.length; j++) leaving.push(previous[j]);
  if (changedAt.length === 0 && looseAt.length === 0 && leaving.length === 0) return false;

  const { byId } = held;
  const gone = new Set(leaving);
  const came = new Set();
  for (const at of looseAt) {
    const row = next[at];
    const id = chatResultId(row);
    const old = byId.get(id);
    // Held elsewhere in the list, or named twice in this one.
    if (!id || came.has(id) || (old !== undefined && !gone.delete(old))) {
      holdAsCame(held, next);
      return true;
    }
    came.add(id);
    kept[at] = old !== undefined && sameFields(row, old) ? old : row;
  }
  for (const row of gone) byId.delete(chatResultId(row));
  for (const at of changedAt.concat(looseAt)) byId.set(chatResultId(kept[at]), kept[at]);
  held.rows = kept;
  return true;
}

// Whether two list answers hold the same rows in the same order, field by field: the sync reads
// the whole list every few seconds and most reads change nothing.
export function sameRows(a, b) {
  if (a.length !== b.length) return false;
  for (let i = 0; i < a.length; i++) {
    if (!sameFields(a[i], b[i])) return false;
  }
  return true;
}

// Keys are counted rather than listed: listing them makes two arrays per row, and thousands of
// rows are compared at each sync.
function sameFields(a, b) {
  if (a === b) return true;
  if (!a || !b || typeof a !== "object" || typeof b !== "object") return false;
  let keys = 0;
  for (const key in a) {
    keys++;
    const x = a[key];
    const y = b[key];
    if (x === y) continue;
    if (typeof x !== "object" || typeof y !== "object" || !Object.hasOwn(b, key)) return false;
    if (JSON.stringify(x) !== JSON.stringify(y)) return false;
  }
  for (const key in b) keys--;
  return keys === 0;
}

// Finds values by key in the order they were drawn before: where the new order agrees with the
// old one (all but a few rows at each sync) each key is compared with the one expected next, or
// the one after it, and only the rest are looked up. `previous`: the values in their old order.
export function inOrder(previous, keyOf, lookup) {
  let at = 0;
  return (key) => {
    if (at < previous.length) {
      if (keyOf(previous[at]) === key) return previous[at++];
      if (at + 1 < previous.length && keyOf(previous[at + 1]) === key) {
        at += 2;
        return previous[at - 1];
      }
    }
    return lookup(key);
  };
}

// The indices of `values` that form a longest strictly increasing run (values below zero never
// belong to it), found in n log n: what a reordering can leave in place.
export function longestInOrder(values) {
  const tails = [];
  const before = new Array(values.length);
  for (let i = 0; i < values.length; i++) {
    if (values[i] < 0) continue;
    let low = 0;
    let high = tails.length;
    while (low < high) {
      const mid = (low + high) >> 1;
      if (values[tails[mid]] < values[i]) low = mid + 1;
      else high = mid;
    }
    before[i] = low > 0 ? tails[low - 1] : -1;
    tails[low] = i;
  }
  const kept = new Set();
  for (let i = tails.length ? tails[tails.length - 1] : -1; i >= 0; i = before[i]) kept.add(i);
  return kept;
}
