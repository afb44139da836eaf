import { test } from "node:test";
import assert from "node:assert/strict";
import { readFileSync } from "node:fs";
import { installDom } from "./dom.mjs";
import { chatViewCollaborators, fakeBridge, fakeTimers, settle } from "./chat-fakes.mjs";

process.env.TZ = "UTC";
const html = readFileSync(new URL("../../desktop-ui/index.html", import.meta.url), "utf8");
const span = (chat, from, to) =>
  Array.from({ length: to - from + 1 }, (_, index) => ({
    id: `${chat}-${String(from + index).padStart(3, "0")}`,
    role: index % 2 ? "assistant" : "user",
    content: `сообщение ${from + index}`,
  }));

// A chat of `total` messages paged newest first, with opaque cursors.
function pagedChat(chat, total) {
  const all = span(chat, 1, total);
  return ({ before, limit }) => {
    const end = before ? Number(before.slice(1)) : total;
    const start = Math.max(0, end - limit);
    return { messages: all.slice(start, end), next_cursor: start > 0 ? `c${start}` : "", has_more: start > 0 };
  };
}

async function mount({ chats = [], handlers = {}, language = "ru", auth = { authenticated: true } } = {}) {
  const page = installDom({ html });
  const { installChatView } = await import("../../desktop-ui/chat-view.js");
  const { readableError } = await import("../../desktop-ui/readable-error.js");
  const timers = fakeTimers();
  const state = { chats };
  const bridge = fakeBridge({
    desktop_chats: () => ({ chats: state.chats }),
    desktop_chat_messages: () => ({ messages: [], has_more: false }),
    desktop_chat_active_run: () => ({ active: false }),
    desktop_update_chat: () => ({ ok: true }),
    desktop_rename_chat: ({ title }) => {
      if (!title) throw new Error("desktop_chat_title_required");
      if (Buffer.byteLength(title) > 500) throw new Error("desktop_chat_title_too_long");
      return { ok: true };
    },
    ...handlers,
  });
  const views = [];
  const logins = [];
  const chat = installChatView(chatViewCollaborators({
    invoke: bridge.invoke,
    errorText: readableError,
    element: (id) => page.document.getElementById(id),
    language: () => language,
    showChatView: () => views.push("chat"),
    frame: (step) => globalThis.requestAnimationFrame(step),
    refreshAuth: async () => {
      if (auth instanceof Error) throw auth;
      return auth;
    },
    showLogin: (message) => logins.push(message),
    timers,
  }));
  const $ = (id) => page.document.getElementById(id);
  const rows = () => [...$("chats-list").querySelectorAll(".chat-row")].map((row) => row.textContent);
  const cards = () => [...$("chat-messages").querySelectorAll(".message-row")];
  return { page, chat, bridge, timers, state, $, rows, cards, views, logins };
}

test("the list: pinned first with its mark, no archived or empty drafts, the count, a default title", async () => {
  const created = Date.UTC(2026, 4, 6, 8, 9);
  const chats = [
    { id: "a", title: "Планы на неделю" },
    { id: "b", title: "Отчёт", pinned: true },
    { id: "c", title: "Старое", archived: true },
    { id: "d", title: "Черновик", empty_draft: true },
    { id: "e", title: "Новый чат", created_at: created },
  ];
  const view = await mount({
    chats,
    handlers: { desktop_chat_messages: () => ({ messages: [{ id: "m1", role: "user", content: "Как  сварить\nкофе?" }] }) },
  });
  await view.chat.refreshChats();
  assert.deepEqual(view.rows(), ["◆Отчёт", "Планы на неделю", "Разговор · 06.05, 08:09"]);
  assert.equal(view.$("chats-count").textContent, "3");
  assert.equal(view.$("rename-chat").disabled, true);

  view.$("chats-list").querySelectorAll(".chat-row")[2].click();
  await settle();
  assert.deepEqual(view.views, ["chat"]);
  assert.equal(view.chat.selectedChatId, "e");
  assert.equal(view.rows()[2], "Как сварить кофе?");
  assert.equal(view.$("chat-current-title").textContent, "Как сварить кофе?");
  assert.equal(view.$("rename-chat").disabled, false);
  assert.equal(view.$("chats-list").querySelector(".active .chat-row").getAttribute("aria-current"), "true");
  view.page.close();
});

test("search waits 220 ms after the last key, drops a late answer and clears back to the list", async () => {
  const answers = {};
  const view = await mount({
    chats: [{ id: "a", title: "Альфа" }],
    handlers: {
      desktop_search_chats: ({ query }) => new Promise((resolve) => {
        answers[query] = resolve;
      }),
    },
  });
  await view.chat.refreshChats();
  const field = view.$("chat-search");
  const type = (text) => {
    field.value = text;
    field.dispatchEvent(new view.page.window.Event("input"));
  };
  type("ю");
  await view.timers.advance(100);
  type("юв");
  await view.timers.advance(219);
  assert.equal(view.bridge.named("desktop_search_chats").length, 0);
  await view.timers.advance(1);
  assert.deepEqual(view.bridge.named("desktop_search_chats").map((call) => call.args), [{ query: "юв", limit: 60 }]);

  // An older query's answer arriving after the newer one is dropped.
  type("a");
  await view.timers.advance(220);
  type("ab");
  await view.timers.advance(220);
  answers.ab({ items: [{ chat_id: "x", title: "ab-chat", snippet: "с".repeat(130) }, { id: "y", title: "ab-2" }] });
  await settle();
  answers.a({ items: [{ id: "z", title: "stale" }] });
  await settle();
  assert.deepEqual(view.rows(), [`ab-chat${"с".repeat(119)}…`, "ab-2"]);
  assert.equal(view.$("chat-search-note").textContent, "Найдено: 2");
  assert.equal(view.$("clear-chat-search").hidden, false);

  view.$("clear-chat-search").click();
  assert.deepEqual(view.rows(), ["Альфа"]);
  assert.equal(view.$("chat-search-note").textContent, "");
  assert.equal(field.value, "");
  view.page.close();
});

test("row menu: pin, restore from the archive, the refusal text, keyboard and placement", async () => {
  const view = await mount({
    chats: [
      { id: "a", title: "Альфа" },
      { id: "busy", title: "Идёт ответ" },
      { id: "old", title: "Архивный", archived: true },
    ],
    handlers: {
      desktop_update_chat: ({ chatId }) => {
        if (chatId === "busy") throw new Error("chat_active_run");
        return { ok: true };
      },
    },
  });
  await view.chat.refreshChats();
  const menu = view.$("chat-row-menu");
  const moreOf = (index) => view.$("chats-list").querySelectorAll(".chat-menu-button")[index];
  const more = moreOf(0);
  more.getBoundingClientRect = () => ({ left: 1000, right: 1030, top: 40, bottom: 70 });
  more.click();
  assert.equal(menu.hidden, false);
  assert.equal(menu.style.left, `${view.page.window.innerWidth - 210}px`);
  const items = [...menu.querySelectorAll("button")];
  assert.deepEqual(items.map((item) => item.textContent), ["Переименовать", "Закрепить", "Архивировать", "Удалить чат"]);
  assert.equal(view.page.document.activeElement, items[0]);
  const key = (name) => view.page.document.dispatchEvent(new view.page.window.KeyboardEvent("keydown", { key: name }));
  key("ArrowUp");
  assert.equal(view.page.document.activeElement, items[3]);
  key("ArrowDown");
  assert.equal(view.page.document.activeElement, items[0]);
  key("Escape");
  assert.equal(menu.hidden, true);
  assert.equal(view.page.document.activeElement, more);

  more.click();
  menu.querySelectorAll("button")[1].click();
  await settle();
  assert.deepEqual(view.bridge.named("desktop_update_chat").at(-1).args, { chatId: "a", pinned: true });

  moreOf(1).click();
  menu.querySelectorAll("button")[2].click();
  await settle();
  assert.equal(view.$("chat-list-error").textContent, "Сначала дождитесь ответа или остановите его, затем архивируйте чат.");

  view.chat.showChatArchive(true);
  assert.equal(view.$("history-caption").textContent, "Архив");
  assert.deepEqual(view.rows(), ["Архивный"]);
  view.$("chats-list").querySelector(".chat-row").click();
  assert.equal(view.chat.selectedChatId, "", "an archived chat is never opened");
  const restore = [...menu.querySelectorAll("button")].find((item) => item.textContent === "Восстановить");
  restore.click();
  await settle();
  assert.deepEqual(view.bridge.named("desktop_update_chat").at(-1).args, { chatId: "old", archived: false });
  view.page.close();
});

test("archiving or deleting the open chat leaves a new empty chat; the delete dialog holds while busy", async () => {
  let finishDelete;
  const view = await mount({
    chats: [{ id: "a", title: "Альфа" }, { id: "b", title: "Бета" }],
    handlers: {
      desktop_chat_messages: () => ({ messages: span("a", 1, 2) }),
      desktop_delete_chat: () => new Promise((resolve) => {
        finishDelete = resolve;
      }),
    },
  });
  await view.chat.refreshChats();
  await view.chat.selectChat("a");
  assert.equal(view.cards().length, 2);
  view.$("archive-chat").click();
  await settle();
  assert.deepEqual(view.bridge.named("desktop_update_chat").at(-1).args, { chatId: "a", archived: true });
  assert.equal(view.chat.selectedChatId, "");
  assert.equal(view.$("chat-current-title").textContent, "");
  assert.equal(view.$("rename-chat").disabled, true);
  assert.ok(view.$("chat-messages").querySelector(".chat-empty"));

  await view.chat.selectChat("b");
  view.$("delete-chat").click();
  const dialog = view.$("chat-delete-dialog");
  assert.equal(dialog.open, true);
  assert.equal(view.$("chat-delete-name").textContent, "Бета");
  assert.equal(view.page.document.activeElement, view.$("chat-delete-cancel"));
  view.$("chat-delete-form").dispatchEvent(new view.page.window.Event("submit", { cancelable: true }));
  await settle();
  const escape = new view.page.window.Event("cancel", { cancelable: true });
  dialog.dispatchEvent(escape);
  assert.equal(escape.defaultPrevented, true);
  view.$("chat-delete-cancel").click();
  assert.equal(dialog.open, true);
  finishDelete({ ok: true });
  await settle();
  assert.equal(dialog.open, false);
  assert.equal(view.chat.selectedChatId, "");
  assert.deepEqual(view.bridge.named("desktop_delete_chat").map((call) => call.args), [{ chatId: "b" }]);
  view.page.close();
});

test("rename trims; blanks and over-long titles keep the dialog open with the general text", async () => {
  const view = await mount({ chats: [{ id: "a", title: "Альфа" }] });
  await view.chat.refreshChats();
  await view.chat.selectChat("a");
  const submit = (value) => {
    view.$("rename-chat").click();
    view.$("chat-rename-input").value = value;
    view.$("chat-manage-form").dispatchEvent(new view.page.window.Event("submit", { cancelable: true }));
    return settle();
  };
  for (const bad of ["   ", "ж".repeat(300)]) {
    await submit(bad);
    assert.equal(view.$("chat-manage-dialog").open, true);
    assert.equal(view.$("chat-manage-error").textContent, "Не удалось выполнить действие. Попробуйте ещё раз.");
    assert.equal(view.$("chat-rename-submit").disabled, false);
  }
  await submit("  Новое имя  ");
  assert.deepEqual(view.bridge.named("desktop_rename_chat").at(-1).args, { chatId: "a", title: "Новое имя" });
  assert.equal(view.$("chat-manage-dialog").open, false);
  assert.equal(view.$("chat-current-title").textContent, "Новое имя");
  view.page.close();
});

test("history: 80, 160, 240, then the oldest window detached and back to the newest", async () => {
  const view = await mount({
    chats: [{ id: "long", title: "Длинный" }],
    handlers: { desktop_chat_messages: pagedChat("long", 300) },
  });
  await view.chat.selectChat("long");
  const ids = () => view.cards().map((card) => card.dataset.messageId);
  const control = () => view.$("chat-messages").querySelector(".history-control button");
  assert.equal(ids().length, 80);
  assert.equal(control().textContent, "Предыдущие сообщения");
  for (const expected of [160, 240]) {
    control().click();
    await settle();
    assert.equal(ids().length, expected);
    assert.equal(new Set(ids()).size, expected);
  }
  // More cards are shown than the cache holds; drawing the same messages again (as every stream
  // event does) still keeps each card's element.
  const shown = view.cards();
  view.chat.renderMessages(view.chat.lastChatMessages, { keepBottom: false });
  assert.equal(view.cards().filter((card, index) => card !== shown[index]).length, 0);
  assert.deepEqual(view.bridge.named("desktop_chat_messages").slice(1).map((call) => call.args.before), ["c220", "c140"]);
  control().click();
  await settle();
  assert.equal(ids().length, 240);
  assert.equal(ids()[0], "long-001");
  assert.equal(ids().at(-1), "long-240");
  assert.equal(control().textContent, "К последним сообщениям");
  assert.ok(view.$("chat-messages").lastElementChild.classList.contains("history-window-note"));
  control().click();
  await settle();
  assert.equal(ids().length, 80);
  assert.equal(ids().at(-1), "long-300");
  view.page.close();
});

test("an older page that arrives after another chat was opened is not added to it", async () => {
  let holdOlder;
  const paged = pagedChat("a", 200);
  const view = await mount({
    chats: [{ id: "a", title: "A" }, { id: "b", title: "B" }],
    handlers: {
      desktop_chat_messages: (args) => {
        if (args.chatId === "b") return { messages: span("b", 1, 3) };
        if (args.before) return new Promise((resolve) => { holdOlder = () => resolve(paged(args)); });
        return paged(args);
      },
    },
  });
  await view.chat.selectChat("a");
  view.$("chat-messages").querySelector(".history-control button").click();
  await settle();
  await view.chat.selectChat("b");
  holdOlder();
  await settle();
  assert.deepEqual(view.cards().map((card) => card.dataset.messageId), ["b-001", "b-002", "b-003"]);
  view.page.close();
});

test("cards: system drawn as the assistant, 24 of 30 files, chips preview and save", async () => {
  const files = Array.from({ length: 30 }, (_, index) => ({ artifact_id: `f${index}`, name: `file-${index}.txt`, size: 2048 }));
  const previews = {
    f0: { kind: "text", text: "начало файла", truncated: true, mime: "text/plain", size: 9000 },
    f1: { kind: "image", data_url: "data:image/png;base64,AAAA", mime: "image/png" },
    f2: { kind: "binary", mime: "application/zip" },
  };
  const view = await mount({
    chats: [{ id: "a", title: "A" }],
    handlers: {
      desktop_chat_messages: () => ({
        messages: [
          { id: "s", role: "system", content: "Системное" },
          { id: "u", role: "user", content: "", attachments: [...files, { name: "без-id.pdf" }] },
          { id: "i", role: "assistant", content: "прервано", lifecycle_status: "interrupted" },
        ],
      }),
      desktop_preview_chat_artifact: ({ artifactId }) => {
        if (!previews[artifactId]) throw new Error("desktop_daemon_unavailable");
        return previews[artifactId];
      },
      desktop_save_chat_artifact: () => ({ ok: true }),
    },
  });
  await view.chat.selectChat("a");
  const [system, user, interrupted] = view.cards();
  assert.ok(system.classList.contains("assistant"));
  assert.equal(system.querySelector(".message-author").textContent, "YuvoAI");
  assert.equal(user.querySelectorAll(".attachment-chip-wrap").length, 24);
  assert.equal(interrupted.querySelector(".message-lifecycle").textContent, "Прервано");

  const chips = user.querySelectorAll("button.attachment-chip");
  assert.equal(chips[0].title, "file-0.txt · 2.0 KB");
  const body = view.$("artifact-preview-body");
  chips[0].click();
  await settle();
  assert.equal(view.$("artifact-preview-dialog").open, true);
  assert.equal(body.querySelector("pre").textContent, "начало файла");
  assert.equal(body.querySelector(".history-window-note").textContent, "Показана часть файла.");
  assert.equal(view.$("artifact-preview-meta").textContent, "text/plain · 8.8 KB");
  chips[1].click();
  await settle();
  assert.equal(body.querySelector("img").getAttribute("src"), "data:image/png;base64,AAAA");
  chips[2].click();
  await settle();
  assert.equal(body.textContent, "Этот файл можно сохранить и открыть в подходящей программе.");
  chips[3].click();
  await settle();
  assert.equal(body.textContent, "Не удалось открыть файл.");
  assert.equal(view.$("artifact-preview-error").textContent, "Не удалось подключиться. Попробуйте ещё раз чуть позже.");

  view.$("artifact-preview-save").click();
  user.querySelector(".attachment-mini").click();
  await settle();
  assert.deepEqual(view.bridge.named("desktop_save_chat_artifact").map((call) => call.args), [
    { chatId: "a", artifactId: "f3", suggestedName: "file-3.txt" },
    { chatId: "a", artifactId: "f0", suggestedName: "file-0.txt" },
  ]);
  view.page.close();
});

test("a link in a message opens through the bridge; a refusal shows on the chat error line", async () => {
  const view = await mount({
    chats: [{ id: "a", title: "A" }],
    handlers: {
      desktop_chat_messages: () => ({ messages: [{ id: "m", role: "assistant", content: "[сайт](https://example.test/a b)" }, { id: "n", role: "assistant", content: "[x](https://example.test/x)" }] }),
      desktop_open_web_source: () => {
        throw new Error("browser_unavailable");
      },
    },
  });
  await view.chat.selectChat("a");
  const link = view.$("chat-messages").querySelector("a");
  link.click();
  await settle();
  assert.equal(view.bridge.named("desktop_open_web_source")[0].args.url, link.href);
  assert.equal(view.$("chat-error").textContent, "Не удалось подключиться. Попробуйте ещё раз чуть позже.");
  view.page.close();
});

test("selection: drafts per chat come back, a new chat empties the composer and title", async () => {
  const view = await mount({ chats: [{ id: "a", title: "A" }, { id: "b", title: "B" }] });
  await view.chat.refreshChats();
  const input = view.$("chat-input");
  await view.chat.selectChat("a");
  input.value = "недописанное";
  await view.chat.selectChat("b");
  assert.equal(input.value, "");
  await view.chat.selectChat("a");
  assert.equal(input.value, "недописанное");
  assert.equal(view.$("chat-current-title").textContent, "A");
  view.chat.createNativeChat();
  await settle();
  assert.equal(input.value, "");
  assert.equal(view.$("chat-current-title").textContent, "");
  assert.equal(view.$("rename-chat").disabled, true);
  assert.equal(view.$("delete-chat").disabled, true);
  assert.ok(view.$("chat-messages").querySelector(".chat-empty"));
  view.page.close();
});

test("ensureNativeChat: one creation for concurrent callers, none adopted after the draft changed", async () => {
  for (const [language, title] of [["ru", "Новый чат"], ["en", "New chat"]]) {
    const page = installDom({ html });
    const { installChatView } = await import("../../desktop-ui/chat-view.js");
    let release;
    const bridge = fakeBridge({
      desktop_create_chat: () => new Promise((resolve) => { release = resolve; }),
      desktop_chat_messages: () => ({ messages: [] }),
    });
    const chat = installChatView(chatViewCollaborators({
      invoke: bridge.invoke,
      tr: (text) => (language === "en" && text === "Новый чат" ? "New chat" : text),
      errorText: String,
      element: (id) => page.document.getElementById(id),
      frame: (step) => globalThis.requestAnimationFrame(step),
      timers: fakeTimers(),
    }));
    const first = chat.ensureNativeChat();
    const second = chat.ensureNativeChat();
    release({ chat_id: "new1" });
    assert.deepEqual(await Promise.all([first, second]), ["new1", "new1"]);
    assert.deepEqual(bridge.named("desktop_create_chat").map((call) => call.args), [{ title }]);
    assert.equal(chat.selectedChatId, "new1");
    assert.equal(await chat.ensureNativeChat(), "new1");

    chat.createNativeChat();
    await settle();
    const changed = chat.ensureNativeChat();
    chat.createNativeChat();
    release({ id: "late" });
    await assert.rejects(changed, /chat_draft_changed/);
    assert.equal(chat.selectedChatId, "");

    const empty = chat.ensureNativeChat();
    release({});
    await assert.rejects(empty, /chat_create_failed/);
    assert.equal(chat.selectedChatId, "");
    page.close();
  }
});

test("persistOmniChatTitle renames a voice chat, or keeps the text as its preview when refused", async () => {
  const omni = { role: "assistant", content: "Ответ", response_meta: { model: "yuvo_omni" } };
  const cases = [
    [[{ role: "user", content: "[нет речи]" }, { role: "user", content: "Как дела?" }, omni], "Как дела?", true],
    [[{ role: "user", content: "[Расшифровка недоступна]" }, omni], "", true],
    [[{ role: "user", content: "я".repeat(100) }, omni], "я".repeat(80), true],
    [[{ role: "user", content: "Отклонено" }, omni], "Отклонено", false],
  ];
  for (const [messages, expected, accepted] of cases) {
    const view = await mount({
      chats: [{ id: "v", title: "Новый чат" }],
      handlers: {
        desktop_rename_chat: () => {
          if (!accepted) throw new Error("desktop_daemon_unavailable");
          return { ok: true };
        },
      },
    });
    await view.chat.refreshChats();
    await view.chat.persistOmniChatTitle("v", messages);
    const renames = view.bridge.named("desktop_rename_chat").map((call) => call.args.title);
    assert.deepEqual(renames, expected ? [expected] : []);
    if (expected) assert.equal(view.rows()[0], expected);
    view.page.close();
  }
});

test("sync merge: new messages join the older pages, the cursor stays; past the bound it detaches", async () => {
  let latest = null;
  const paged = pagedChat("a", 200);
  const view = await mount({
    chats: [{ id: "a", title: "A" }],
    handlers: { desktop_chat_messages: (args) => (args.before || !latest ? paged(args) : latest) },
  });
  await view.chat.selectChat("a");
  view.$("chat-messages").querySelector(".history-control button").click();
  await settle();
  assert.equal(view.cards().length, 160);
  const keep = view.cards()[100];
  latest = { messages: [...span("a", 123, 200), ...span("x", 1, 2)], next_cursor: "c-new", has_more: true };
  await view.chat.syncNow();
  await settle();
  assert.equal(view.cards().length, 162);
  assert.equal(view.cards().at(-1).dataset.messageId, "x-002");
  assert.equal(view.cards()[100], keep, "an unchanged card keeps its element");
  view.$("chat-messages").querySelector(".history-control button").click();
  await settle();
  assert.equal(view.bridge.named("desktop_chat_messages").at(-1).args.before, "c40", "the older cursor is kept");
  assert.equal(view.cards().length, 202);

  latest = { messages: [...span("a", 123, 200), ...span("x", 1, 80)] };
  await view.chat.syncNow();
  await settle();
  assert.equal(view.cards().length, 202, "past the bound: unchanged and detached");
  assert.equal(view.$("chat-messages").querySelector(".history-control button").textContent, "К последним сообщениям");
  view.page.close();
});

test("the archive filters by shown title as the user types; leaving it clears the search", async () => {
  const view = await mount({
    chats: [
      { id: "a", title: "Альфа" },
      { id: "o1", title: "Старый проект", archived: true },
      { id: "o2", title: "Новый чат", preview_title: "СТАРЫЕ заметки", archived: true },
      { id: "o3", title: "Другое", archived: true },
    ],
    handlers: { desktop_search_chats: () => ({ items: [{ id: "a", title: "Альфа" }] }) },
  });
  await view.chat.refreshChats();
  view.chat.showChatArchive(true);
  assert.equal(view.$("archive-back").hidden, false);
  assert.deepEqual(view.rows(), ["Старый проект", "СТАРЫЕ заметки", "Другое"]);
  const field = view.$("chat-search");
  field.value = "стар";
  field.dispatchEvent(new view.page.window.Event("input"));
  await view.timers.advance(220);
  assert.deepEqual(view.rows(), ["Старый проект", "СТАРЫЕ заметки"]);
  field.value = "нет такого";
  field.dispatchEvent(new view.page.window.Event("input"));
  await view.timers.advance(220);
  assert.equal(view.$("chats-list").textContent, "Ничего не найдено");
  view.$("archive-back").click();
  assert.equal(field.value, "");
  assert.equal(view.$("history-caption").textContent, "Недавние");
  assert.deepEqual(view.rows(), ["Альфа"]);
  view.page.close();
});

test("a poll answered that no one is signed in re-reads the sign-in and shows the sign-in panel when it ended", async () => {
  const ended = () => {
    throw new Error("not_authenticated");
  };
  for (const [auth, expected] of [
    [{ authenticated: false }, ["Сессия завершилась. Войдите в аккаунт снова."]],
    [new Error("daemon_unavailable"), ["Сессия завершилась. Войдите в аккаунт снова."]],
    [{ authenticated: true }, []],
  ]) {
    const view = await mount({ chats: [{ id: "a", title: "Первый" }], auth });
    await view.chat.selectChat("a");
    view.bridge.handlers.desktop_chat_messages = ended;
    view.bridge.handlers.desktop_chat_active_run = ended;
    await view.chat.syncNow();
    await settle();
    assert.deepEqual(view.logins, expected, JSON.stringify(auth));
    view.page.close();
  }
  // Any other failure of a poll stays silent.
  const view = await mount({ chats: [{ id: "a", title: "Первый" }] });
  await view.chat.selectChat("a");
  view.bridge.handlers.desktop_chat_active_run = () => {
    throw new Error("daemon_unavailable");
  };
  await view.chat.syncNow();
  await settle();
  assert.deepEqual(view.logins, []);
  assert.equal(view.$("chat-error").textContent, "");
  view.page.close();
});
