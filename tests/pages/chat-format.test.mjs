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

// What holding `next` over `previous` must give: the rows of `next`, each one equal to the row
// held for its id given as the held object, unless either list names a chat twice or not at all.
function heldAfter(previous, next) {
  const { chatResultId } = format;
  const distinct = (rows) => rows.every((row) => chatResultId(row)) && new Set(rows.map(chatResultId)).size === rows.length;
  const byId = new Map(previous.map((row) => [chatResultId(row), row]));
  const keep = distinct(previous) && distinct(next);
  return next.map((row) => {
    const old = keep ? byId.get(chatResultId(row)) : undefined;
    return old && JSON.stringify(old) === JSON.stringify(row) ? old : row;
  });
}

test("inOrder finds every value by its key and looks up only those out of the old order", () => {
  const { inOrder } = format;
  const cases = [
    ["same order", "abcde", "abcde", ""],
    ["the last to the top", "abcde", "eabcd", "e"],
    ["the first to the bottom", "abcde", "bcdea", "a"],
    ["one gone, one new", "abcde", "abxde", "x"],
    ["neighbours swapped", "abcde", "bacde", "a"],
    ["reversed", "abcde", "edcba", "edca"],
    ["from nothing", "", "ab", "ab"],
    ["a key twice", "abc", "abca", "a"],
  ];
  for (const [name, before, after, lookedUp] of cases) {
    const values = new Map([...before].map((key) => [key, { key }]));
    const asked = [];
    const find = inOrder([...before].map((key) => values.get(key)), (value) => value.key, (key) => {
      asked.push(key);
      return values.get(key);
    });
    assert.deepEqual([...after].map(find), [...after].map((key) => values.get(key)), name);
    assert.equal(asked.join(""), lookedUp, name);
  }
});

test("a list answer is held with the object of every row that did not change, and a map by id", () => {
  const { heldRows, holdAnswer } = format;
  const row = (id, title = id.toUpperCase(), extra = {}) => ({ id, title, ...extra });
  const base = () => ["a", "b", "c", "d", "e"].map((id) => row(id));
  const cases = [
    ["repeated", base(), base(), false],
    ["the last moved to the top", base(), [row("e"), ...base().slice(0, 4)], true],
    ["the first moved to the bottom", base(), [...base().slice(1), row("a")], true],
    ["one from the middle to the top, renamed", base(), [row("c", "C2"), row("a"), row("b"), row("d"), row("e")], true],
    ["neighbours swapped", base(), [row("b"), row("a"), row("c"), row("d"), row("e")], true],
    ["reversed", base(), base().reverse(), true],
    ["one changed in place (a field of an object)", [row("a", "A", { m: { n: 1 } })], [row("a", "A", { m: { n: 2 } })], true],
    ["an equal object field", [row("a", "A", { m: { n: 1 } })], [row("a", "A", { m: { n: 1 } })], false],
    ["a field more", [row("a")], [row("a", "A", { pinned: false })], true],
    ["new and gone", base(), [row("x"), row("a"), row("c"), row("e"), row("y")], true],
    ["emptied", base(), [], true],
    ["from nothing", [], base(), true],
    ["named twice, once in place", base(), [...base(), row("a")], true],
    ["a new chat named twice", base(), [row("x"), ...base(), row("x")], true],
    ["a chat without an id", base(), [row("a"), { title: "?" }, row("b")], true],
  ];
  for (const [name, previous, next, changed] of cases) {
    const held = heldRows();
    holdAnswer(held, previous);
    assert.equal(holdAnswer(held, next), changed, name);
    const expected = changed ? heldAfter(previous, next) : previous;
    assert.deepEqual(held.rows, next, name);
    assert.ok(held.rows.every((got, i) => got === expected[i]), `${name}: held objects`);
    const firsts = new Map();
    for (const got of held.rows) if (format.chatResultId(got) && !firsts.has(got.id)) firsts.set(got.id, got);
    assert.deepEqual([...held.byId].sort(), [...firsts].sort(), `${name}: by id`);
    assert.equal(held.distinct, firsts.size === next.length, `${name}: distinct`);
  }
  // A list held with a chat named twice is compared as a whole, and held again as it comes.
  const held = heldRows();
  holdAnswer(held, [row("a"), row("a")]);
  assert.equal(holdAnswer(held, [row("a"), row("a")]), false);
  const next = [row("b"), row("a")];
  assert.equal(holdAnswer(held, next), true);
  assert.equal(held.rows, next);
  assert.equal(held.distinct, true);
});

test("held list answers over many random edits keep exactly the unchanged rows", () => {
  const { heldRows, holdAnswer } = format;
  let seed = 42;
  const random = (n) => {
    seed = (seed * 1103515245 + 12345) % 2147483648;
    return seed % n;
  };
  const held = heldRows();
  holdAnswer(held, Array.from({ length: 40 }, (_, i) => ({ id: `c${i}`, n: 0 })));
  let next = 40;
  for (let round = 0; round < 400; round++) {
    const edited = held.rows.map((r) => ({ ...r }));
    for (let edits = random(4); edits >= 0; edits--) {
      const at = random(edited.length || 1);
      const kind = random(6);
      if (kind === 0 && edited.length) edited.unshift(...edited.splice(at, 1)); // to the top
      else if (kind === 1 && edited.length) edited[at] = { ...edited[at], n: edited[at].n + 1 };
      else if (kind === 2 && edited.length) edited.splice(at, 1);
      else if (kind === 3) edited.splice(at, 0, { id: `c${next++}`, n: 0 });
      else if (kind === 4 && edited.length > 1) edited.splice(random(edited.length), 0, ...edited.splice(at, 1));
      else if (kind === 5 && random(20) === 0 && edited.length) edited.push({ ...edited[at] }); // named twice
    }
    const previous = held.rows;
    const expected = heldAfter(previous, edited);
    holdAnswer(held, edited);
    assert.deepEqual(held.rows, edited, `round ${round}`);
    assert.ok(held.rows.every((got, i) => got === expected[i]), `round ${round}: held objects`);
    for (const got of held.rows) assert.equal(held.byId.get(got.id) === got || !held.distinct, true, `round ${round}: by id`);
    assert.equal(held.byId.size, new Set(edited.map((r) => r.id)).size, `round ${round}: map size`);
    if (!held.distinct) holdAnswer(held, edited.filter((r, i) => edited.findIndex((o) => o.id === r.id) === i));
  }
});
