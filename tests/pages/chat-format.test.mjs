import { test } from "node:test";
import assert from "node:assert/strict";

// Times are written in the machine's zone; fix it so the expected texts hold everywhere.
process.env.TZ = "UTC";
const format = await import("../../desktop-ui/chat-format.js");
const { chatTitle, formatWhen, formatBytes, listedChatRows, chatResultId, chatRows, messageRows, voiceChatTitle } =
  format;

const en = { Разговор: "Conversation" };
const trEn = (key) => en[key] ?? key;

test("chatTitle: own title, else a one-line preview cut at 80, else the word and the time", () => {
  const created = Date.UTC(2026, 2, 5, 7, 8);
  const cases = [
    [{ title: "  Отчёт за март  " }, "Отчёт за март"],
    [{ title: " UNTITLED ", preview_title: "a\n\n b" }, "a b"],
    [{ title: "Новый чат", chat_title: "ignored", snippet: "из поиска" }, "из поиска"],
    [{ chat_title: "Из поиска" }, "Из поиска"],
    [{ title: "new chat", preview_title: "x".repeat(85) }, `${"x".repeat(79)}…`],
    [{ title: "", preview_title: "y".repeat(80) }, "y".repeat(80)],
    [{ title: "Новый чат" }, "Разговор"],
    [{ title: "Новый чат", preview_title: "  \n " }, "Разговор"],
    [{ title: "Новый чат", created_at: created }, "Разговор · 05.03, 07:08"],
    [{ created_at: "not a date" }, "Разговор"],
    [null, "Разговор"],
  ];
  for (const [row, expected] of cases) assert.equal(chatTitle(row), expected, JSON.stringify(row));
  assert.equal(chatTitle({ created_at: created }, { tr: trEn, language: "en" }), "Conversation · 03/05, 07:08 AM");
});

test("formatWhen: milliseconds above 10^11, date texts otherwise, two digits without a year", () => {
  const cases = [
    [undefined, "ru", ""],
    ["", "ru", ""],
    [null, "ru", ""],
    ["garbage", "ru", ""],
    [1e11, "ru", ""],
    [String(1e11), "ru", ""],
    [1e11 + 1, "ru", "03.03, 09:46"],
    [Date.UTC(2026, 0, 2, 3, 4), "ru", "02.01, 03:04"],
    [String(Date.UTC(2026, 0, 2, 3, 4)), "ru", "02.01, 03:04"],
    ["2026-11-29T21:45:00Z", "ru", "29.11, 21:45"],
    [Date.UTC(2026, 0, 2, 3, 4), "en", "01/02, 03:04 AM"],
    ["2026-11-29T21:45:00Z", "en", "11/29, 09:45 PM"],
  ];
  for (const [value, language, expected] of cases) assert.equal(formatWhen(value, language), expected, `${value} ${language}`);
});

test("formatBytes: units of 1024 with one decimal; nothing for what is not a positive size", () => {
  const cases = [
    [0, ""], [-1, ""], [NaN, ""], [Infinity, ""], ["abc", ""], [null, ""], [true, ""], [undefined, ""],
    [1, "1 B"], [1023, "1023 B"], [1024, "1.0 KB"], ["2048", "2.0 KB"], [1048575, "1024.0 KB"],
    [1048576, "1.0 MB"], [1073741824, "1.0 GB"], [5 * 1073741824, "5.0 GB"],
  ];
  for (const [value, expected] of cases) assert.equal(formatBytes(value), expected, String(value));
});

test("answers are read into rows whatever shape arrives", () => {
  assert.deepEqual(chatRows({ chats: [{ id: "a" }] }), [{ id: "a" }]);
  assert.deepEqual(chatRows([{ id: "b" }]), [{ id: "b" }]);
  assert.deepEqual(chatRows({ chats: "x" }), []);
  assert.deepEqual(chatRows(null), []);
  assert.deepEqual(messageRows({ messages: [{ id: "m" }] }), [{ id: "m" }]);
  assert.deepEqual(messageRows([{ id: "n" }]), [{ id: "n" }]);
  assert.deepEqual(messageRows({ items: [] }), []);
  assert.equal(chatResultId({ chat_id: 7 }), "7");
  assert.equal(chatResultId({ id: "a", chat_id: "b" }), "a");
  assert.equal(chatResultId({}), "");
});

test("row choice: archive by shown title, no empty drafts, one row per id, pinned first", () => {
  const title = (row) => chatTitle(row);
  const ids = (rows) => rows.map(chatResultId);
  const chats = [
    { id: "a", title: "Альфа" },
    { id: "b", title: "Бета", pinned: true },
    { id: "c", title: "ЯНВАРСКИЙ отчёт", archived: true },
    { id: "d", title: "Новый чат", preview_title: "январь в цифрах", archived: true },
    { id: "e", title: "Пустой", empty_draft: true },
    { id: "f", title: "Эф" },
    { id: "g", title: "Гамма", pinned: true },
  ];
  assert.deepEqual(ids(listedChatRows({ chats, title })), ["b", "g", "a", "f"]);
  assert.deepEqual(ids(listedChatRows({ chats, title, archiveView: true })), ["c", "d"]);
  assert.deepEqual(ids(listedChatRows({ chats, title, archiveView: true, query: "Январ" })), ["c", "d"]);
  assert.deepEqual(ids(listedChatRows({ chats, title, archiveView: true, query: "отчёт" })), ["c"]);
  // A list known to hold each id once takes the short way and lists the same rows.
  for (const archiveView of [false, true]) {
    assert.deepEqual(listedChatRows({ chats, title, archiveView, distinct: true }), listedChatRows({ chats, title, archiveView }));
  }
  // A chat listed twice keeps its first place, shows its last row and is pinned as that row says.
  const twice = [...chats, { id: "a", title: "Альфа 2", pinned: true }];
  const listed = listedChatRows({ chats: twice, title });
  assert.deepEqual(ids(listed), ["a", "b", "g", "f"]);
  assert.equal(listed[0].title, "Альфа 2");

  // Search rows: a repeated id keeps its first place and its last data; the pinned state is the
  // chat list's, so a search row that says otherwise does not move.
  const results = [
    { chat_id: "a", snippet: "first" },
    { id: "x", title: "Икс", pinned: true },
    { chat_id: "g", snippet: "gamma", pinned: false },
    { chat_id: "a", snippet: "last" },
    { chat_id: "e", snippet: "draft", empty_draft: true },
  ];
  const found = listedChatRows({ chats, results, query: "q", title });
  assert.deepEqual(ids(found), ["x", "g", "a"]);
  assert.equal(found[2].snippet, "last");
});

test("voice chat title: first heard user message, one line, first 80 characters", () => {
  const omni = { role: "assistant", content: "Ответ", response_meta: { model: "yuvo_omni" } };
  const user = (content) => ({ role: "user", content });
  const cases = [
    ["placeholder skipped", { title: "Новый чат" }, [user("[нет речи]"), omni, user("Как дела?")], "Как дела?"],
    ["failed transcription", { title: "" }, [user("[Расшифровка недоступна]"), omni, user("  Привет\n\nмир ")], "Привет мир"],
    ["long text", { title: "untitled" }, [omni, user("д".repeat(100))], "д".repeat(80)],
    ["meta as JSON text", {}, [user("Вопрос"), { role: "assistant", response_meta_json: '{"model":"yuvo_omni"}' }], "Вопрос"],
    ["own title kept", { title: "Мой чат" }, [user("Вопрос"), omni], ""],
    ["no voice reply", { title: "Новый чат" }, [user("Вопрос"), { role: "assistant", response_meta: { model: "x" } }], ""],
    ["nothing heard", { title: "Новый чат" }, [user("[НЕТ РЕЧИ]"), omni], ""],
    ["brackets only around part", { title: "Новый чат" }, [user("[нет речи] но есть"), omni], "[нет речи] но есть"],
  ];
  for (const [name, row, messages, expected] of cases) assert.equal(voiceChatTitle(row, messages), expected, name);
});

test("longestInOrder keeps a longest increasing run; sameRows compares rows field by field", async () => {
  const { longestInOrder, sameRows } = await import("../../desktop-ui/chat-format.js");
  const cases = [
    [[], []],
    [[0, 1, 2], [0, 1, 2]],
    [[4, 0, 1, 2, 3], [1, 2, 3, 4]], // the last row moved to the top: the others stay
    [[1, 2, 3, 0], [0, 1, 2]], // the first row moved to the bottom
    [[-1, 0, -1, 1], [1, 3]], // new rows never stay
  ];
  for (const [values, kept] of cases) assert.deepEqual([...longestInOrder(values)].sort((a, b) => a - b), kept, String(values));
  assert.equal(longestInOrder([3, 2, 1]).size, 1);
  const row = { id: "a", title: "x", meta: { n: 1 } };
  assert.equal(sameRows([row], [{ ...row, meta: { n: 1 } }]), true);
  assert.equal(sameRows([row], [{ ...row, meta: { n: 2 } }]), false);
  assert.equal(sameRows([row], [{ ...row, pinned: false }]), false);
  assert.equal(sameRows([row], [{ id: "a", title: "x", other: { n: 1 } }]), false);
  assert.equal(sameRows([row, row], [row]), false);
});

test("a new list answer keeps the held object of every row that did not change", () => {
  const { keepUnchangedRows } = format;
  const held = [{ id: "a", title: "A" }, { id: "b", title: "B", meta: { n: 1 } }, { id: "c", title: "C" }];
  // "c" moved to the top, "b" unchanged (an equal copy), "a" renamed, "d" new.
  const next = [{ id: "c", title: "C" }, { id: "b", title: "B", meta: { n: 1 } }, { id: "a", title: "A2" }, { id: "d", title: "D" }];
  const kept = keepUnchangedRows(next, held);
  assert.deepEqual(kept, next);
  assert.deepEqual(kept.map((row, i) => row === held.find((h) => h.id === row.id) ? "held" : row === next[i] ? "new" : "?"),
    ["held", "held", "new", "new"]);
  // A list that names a chat twice is taken as it came.
  const twice = [{ id: "a", title: "A" }, { id: "a", title: "A" }];
  assert.equal(keepUnchangedRows(twice, held), twice);
});
