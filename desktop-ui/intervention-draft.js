// The clarification sent to a running answer, kept per chat until the local service accepts
// it, so a second attempt after a lost answer carries the same id and parent run and the
// service can recognise the repeat.

const PREFIX = "yuvoai.intervention-draft.v1:";

function pageStorage() {
  try {
    return globalThis.localStorage ?? null;
  } catch {
    return null;
  }
}

function clarificationId() {
  return `i_${globalThis.crypto.randomUUID().replaceAll("-", "")}`;
}

const idsText = (ids) => JSON.stringify(Array.isArray(ids) ? ids : []);

export function interventionDraft(storage = pageStorage()) {
  // Chat ids come from outside: a Map keeps "__proto__" an ordinary key.
  const records = new Map();

  function read(chatId) {
    const key = String(chatId ?? "");
    if (records.has(key)) return records.get(key);
    if (!storage) return null;
    try {
      const stored = JSON.parse(storage.getItem(PREFIX + key) ?? "null");
      return stored && typeof stored === "object" && !Array.isArray(stored) ? stored : null;
    } catch {
      return null;
    }
  }

  function matching(chatId, text, artifactIds) {
    const record = read(chatId);
    if (!record || record.text !== text) return null;
    if (idsText(record.artifactIds) !== idsText(artifactIds)) return null;
    if (!record.runId || !record.id) return null;
    return record;
  }

  return {
    pending(chatId, text, artifactIds = []) {
      return matching(chatId, text, artifactIds);
    },

    prepare(chatId, runId, text, artifactIds = []) {
      const found = matching(chatId, text, artifactIds);
      if (found) return found;
      const record = {
        id: clarificationId(),
        runId,
        text,
        artifactIds: Array.isArray(artifactIds) ? [...artifactIds] : [],
      };
      const key = String(chatId ?? "");
      records.set(key, record);
      try {
        storage?.setItem(PREFIX + key, JSON.stringify(record));
      } catch {
        // Without storage the record lives in the map for the page's lifetime.
      }
      return record;
    },

    acknowledge(chatId, id) {
      const key = String(chatId ?? "");
      const record = read(key);
      if (!record || record.id !== id) return;
      records.delete(key);
      try {
        storage?.removeItem(PREFIX + key);
      } catch {
        // The stored copy would otherwise come back on the next read and lend its id to a
        // new clarification with the same text, which the service would take for a repeat.
        records.set(key, null);
      }
    },
  };
}
