import { test } from "node:test";
import assert from "node:assert/strict";
import {
  LANGUAGE_DRAFT_KEY,
  saveLanguageDraft,
  takeLanguageDraft,
} from "../../desktop-ui/language-draft.js";

function memoryStorage(initial = {}) {
  const data = new Map(Object.entries(initial));
  return {
    data,
    getItem: (key) => (data.has(key) ? data.get(key) : null),
    setItem: (key, value) => data.set(key, String(value)),
    removeItem: (key) => data.delete(key),
  };
}

test("a draft comes back once, for the user who wrote it", () => {
  const storage = memoryStorage();
  const attachments = [{ selection_id: "pick-1", name: "a.txt", state: "selected" }];
  assert.equal(
    saveLanguageDraft(storage, { user: "dev", chat: "c1", input: "привет", goal: "g", view: "work", attachments }),
    true,
  );
  assert.equal(storage.data.get(LANGUAGE_DRAFT_KEY), JSON.stringify({ user: "dev", chat: "c1", input: "привет", goal: "g", view: "work", attachments }));
  assert.deepEqual(takeLanguageDraft(storage, "dev"), { view: "work", chat: "c1", input: "привет", goal: "g", attachments });
  assert.equal(storage.data.has(LANGUAGE_DRAFT_KEY), false);
  assert.equal(takeLanguageDraft(storage, "dev"), null);
});

test("a draft of another user is removed and not restored", () => {
  const storage = memoryStorage({ [LANGUAGE_DRAFT_KEY]: JSON.stringify({ user: "alice", input: "secret" }) });
  assert.equal(takeLanguageDraft(storage, "bob"), null);
  assert.equal(storage.data.has(LANGUAGE_DRAFT_KEY), false);
});

test("drafts that cannot be used are dropped; missing fields take their empty form", () => {
  const cases = [
    ["not json", "dev", null],
    ["null", "dev", null],
    ['"text"', "dev", null],
    [JSON.stringify({ input: "x" }), "dev", null],
    [JSON.stringify({ user: "dev" }), "dev", { view: "chat", chat: "", input: "", goal: "", attachments: [] }],
    [JSON.stringify({ user: "dev", view: "settings", chat: 7, input: ["x"], attachments: "a" }), "dev", { view: "chat", chat: "", input: "", goal: "", attachments: [] }],
    // Written while nobody was signed in: the key is left out, so only a signed-out reader matches.
    [JSON.stringify({ input: "x" }), undefined, { view: "chat", chat: "", input: "x", goal: "", attachments: [] }],
  ];
  for (const [raw, login, expected] of cases) {
    const storage = memoryStorage({ [LANGUAGE_DRAFT_KEY]: raw });
    assert.deepEqual(takeLanguageDraft(storage, login), expected, raw);
    assert.equal(storage.data.has(LANGUAGE_DRAFT_KEY), false, raw);
  }
});

test("a storage that refuses access is survived", () => {
  const broken = {
    getItem() { throw new Error("SecurityError"); },
    setItem() { throw new Error("QuotaExceededError"); },
    removeItem() { throw new Error("SecurityError"); },
  };
  assert.equal(saveLanguageDraft(broken, { user: "dev" }), false);
  assert.equal(takeLanguageDraft(broken, "dev"), null);
});
