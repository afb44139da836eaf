// The unsent work of the main window survives the reload of a language switch in session
// storage, and comes back only for the user who wrote it.

export const LANGUAGE_DRAFT_KEY = "yuvoai-language-draft";

function store(storage, draft) {
  try {
    storage.setItem(LANGUAGE_DRAFT_KEY, JSON.stringify(draft));
    return true;
  } catch {
    return false;
  }
}

// Pasted images carry their whole data; when the draft does not fit with them it is stored
// without that data, so the text and the goal always come back. Such an image returns as a
// failed chip without a retry, to be pasted again.
export function saveLanguageDraft(storage, draft) {
  if (store(storage, draft)) return true;
  const rows = Array.isArray(draft.attachments) ? draft.attachments : [];
  const lean = rows.map((row) => {
    if (!row || typeof row !== "object" || !row.clipboardData) return row;
    const { clipboardData, ...rest } = row;
    return { ...rest, state: "error", error: "Не удалось загрузить" };
  });
  return store(storage, { ...draft, attachments: lean });
}

function textOf(value) {
  return typeof value === "string" ? value : "";
}

// Reads and removes the draft; answers null when there is none, when it cannot be read, or
// when another user wrote it.
export function takeLanguageDraft(storage, login) {
  let raw;
  try {
    raw = storage.getItem(LANGUAGE_DRAFT_KEY);
    storage.removeItem(LANGUAGE_DRAFT_KEY);
  } catch {
    return null;
  }
  if (raw === null || raw === undefined) return null;
  let draft;
  try {
    draft = JSON.parse(raw);
  } catch {
    return null;
  }
  if (!draft || typeof draft !== "object") return null;
  if (draft.user !== login) return null;
  return {
    view: draft.view === "work" ? "work" : "chat",
    chat: textOf(draft.chat),
    input: textOf(draft.input),
    goal: textOf(draft.goal),
    attachments: Array.isArray(draft.attachments) ? draft.attachments : [],
  };
}
