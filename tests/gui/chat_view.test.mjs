// The chat view in the real client against the seeded stand-in: the list, a debounced search,
// paging back through a long chat, and messages written elsewhere arriving by the sync. The
// request log shows what went to the service.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { setTimeout as delay } from "node:timers/promises";
import { scriptStandIn, standInRequests, startSignedIn, textOf, waitFor } from "./lib/main-page.mjs";

let client;
let profile;
before(async () => {
  ({ client, profile } = await startSignedIn());
  await waitFor(client, `document.querySelectorAll("#chats-list .chat-row").length > 5`, { what: "the chat list" });
});
after(async () => { await client?.stop(); });

const rowTexts = () => client.eval("main", `[...document.querySelectorAll("#chats-list .chat-row")].map((r) => r.textContent)`);
const cardCount = `document.querySelectorAll("#chat-messages .message-row").length`;
const openChat = (title) => client.eval("main", `(() => {
  const row = [...document.querySelectorAll("#chats-list .chat-row")].find((r) => r.textContent.includes(${JSON.stringify(title)}));
  row.click();
  return true;
})()`);

test("the list: pinned first with its mark, no archived or empty chats, a default title with its time", async () => {
  const rows = await rowTexts();
  assert.ok(rows[0].startsWith("◆"), rows[0]);
  for (const hidden of ["Старый проект", "Черновик презентации"]) assert.ok(!rows.some((r) => r.includes(hidden)), hidden);
  assert.equal(rows.filter((r) => r.startsWith("Разговор · ")).length, 1, JSON.stringify(rows));
  assert.equal(await client.eval("main", textOf("chats-count")), String(rows.length));
});

test("search: two keys 100 ms apart send one request 220 ms after the last", async () => {
  const lastKey = await client.eval("main", `new Promise((resolve) => {
    const field = document.getElementById("chat-search");
    field.value = "ю";
    field.dispatchEvent(new Event("input"));
    setTimeout(() => {
      field.value = "юв";
      field.dispatchEvent(new Event("input"));
      resolve(Date.now());
    }, 100);
  })`);
  await waitFor(client, `document.getElementById("chat-search-note").textContent.startsWith("Найдено: ")`, { what: "the search note" });
  await delay(400);
  const searches = standInRequests(profile).filter((r) => r.path.startsWith("/v1/chat/search"));
  assert.deepEqual(searches.map((r) => r.path), ["/v1/chat/search?q=%D1%8E%D0%B2&limit=60"]);
  assert.ok(searches[0].time_ms - lastKey >= 220, `${searches[0].time_ms - lastKey} ms`);
  await client.eval("main", `(document.getElementById("clear-chat-search").click(), true)`);
  assert.ok((await rowTexts()).length > 5);
});

test("search: an answer for an earlier query that arrives late is dropped", async () => {
  // "за" matches eight chats, "зап" two; the service holds the answer for "за" for a second.
  scriptStandIn(profile, { rules: [{ path: "/v1/chat/search", query: { q: "за" }, delay_ms: 1000 }] });
  await client.eval("main", `(() => {
    window.__notes = [];
    const note = document.getElementById("chat-search-note");
    new MutationObserver(() => {
      if (window.__notes.at(-1)?.text !== note.textContent) window.__notes.push({ text: note.textContent, at: Date.now() });
    }).observe(note, { childList: true, characterData: true, subtree: true });
    const field = document.getElementById("chat-search");
    field.value = "за";
    field.dispatchEvent(new Event("input"));
    return true;
  })()`);
  const asked = (q) => standInRequests(profile).find((r) => r.path === `/v1/chat/search?q=${encodeURIComponent(q)}&limit=60`);
  for (let i = 0; i < 100 && !asked("за"); i++) await delay(20);
  const early = asked("за");
  assert.ok(early, "the first query was never sent");
  await client.eval("main", `(() => {
    const field = document.getElementById("chat-search");
    field.value = "зап";
    field.dispatchEvent(new Event("input"));
    return true;
  })()`);
  const [shown] = await waitFor(client, `window.__notes.length > 0 && window.__notes`, { what: "the answer for the second query" });
  assert.equal(shown.text, "Найдено: 2");
  assert.ok(shown.at < early.time_ms + 1000, "the held answer was due before the second one was shown");
  // Past the held answer, with room for its way back through the client.
  while (Date.now() < early.time_ms + 2000) await delay(50);
  assert.deepEqual((await client.eval("main", "window.__notes")).map((n) => n.text), ["Найдено: 2"]);
  const titles = await client.eval("main", `[...document.querySelectorAll("#chats-list .chat-row-title")].map((t) => t.textContent)`);
  assert.deepEqual(titles.sort(), ["Запрос к базе заказов", "Подготовка к тестам"]);
  scriptStandIn(profile, {});
  await client.eval("main", `(document.getElementById("clear-chat-search").click(), true)`);
});

test("history: 80, then 160 with the top message in place; the sync adds messages written elsewhere", async () => {
  await openChat("Длинная переписка");
  await waitFor(client, `${cardCount} === 80`, { what: "80 cards" });
  assert.equal(await client.eval("main", `document.querySelector("#chat-messages .history-control button").textContent`),
    "Предыдущие сообщения");
  const shift = await client.eval("main", `new Promise((resolve) => {
    const list = document.getElementById("chat-messages");
    list.scrollTop = 0;
    requestAnimationFrame(() => {
      const top = list.querySelector(".message-row");
      const before = top.getBoundingClientRect().top;
      list.querySelector(".history-control button").click();
      const wait = () => list.querySelectorAll(".message-row").length === 160
        ? requestAnimationFrame(() => resolve(top.getBoundingClientRect().top - before))
        : setTimeout(wait, 20);
      wait();
    });
  })`);
  assert.ok(Math.abs(shift) <= 2, `moved ${shift}px`);
  const paging = standInRequests(profile).filter((r) => r.path.includes("/chat-long/messages?limit=80&before="));
  assert.equal(paging.length, 1);

  scriptStandIn(profile, { chat_edits: [
    { id: "gui-1", chat_id: "chat-long", op: "add", role: "user", content: "С телефона: первое" },
    { id: "gui-2", chat_id: "chat-long", op: "add", role: "assistant", content: "С телефона: второе" },
  ] });
  const from = Date.now();
  await waitFor(client, `${cardCount} === 162`, { timeoutMs: 5000, what: "162 cards" });
  assert.ok(Date.now() - from <= 2500 + 500, `${Date.now() - from} ms`);
  assert.equal(await client.eval("main", `[...document.querySelectorAll("#chat-messages .message-row")].at(-1).textContent.includes("С телефона: второе")`), true);

  // The merge leaves the paging where it was: the next older page follows the one already
  // shown, whatever cursor the newest page came with.
  const shownPage = new URL(paging[0].path, "http://stand-in").searchParams.get("before");
  const d = client.descriptor();
  const answer = await fetch(`${d.origin}/v1/chat/chats/chat-long/messages?limit=80&before=${encodeURIComponent(shownPage)}`,
    { headers: { "x-yuvo-desktop-ipc": d.ipc_token } });
  const { next_cursor: expected } = await answer.json();
  assert.ok(expected && expected !== shownPage);
  const seen = standInRequests(profile).length;
  await client.eval("main", `(document.querySelector("#chat-messages .history-control button").click(), true)`);
  let next;
  for (let i = 0; i < 100 && !next; i++) {
    next = standInRequests(profile).slice(seen).find((r) => r.path.startsWith("/v1/chat/chats/chat-long/messages?limit=80&before="));
    if (!next) await delay(20);
  }
  assert.ok(next, "no older page was asked for");
  assert.equal(new URL(next.path, "http://stand-in").searchParams.get("before"), expected);
});

const shownIds = () => client.eval("main", `[...document.querySelectorAll("#chat-messages .message-row")].map((r) => r.dataset.messageId)`);
const historyState = () => client.eval("main", `({
  button: document.querySelector("#chat-messages .history-control button")?.textContent ?? null,
  note: document.querySelector("#chat-messages .history-window-note")?.textContent ?? null,
})`);
const noDuplicates = (ids) => assert.equal(new Set(ids).size, ids.length, "a message is shown twice");

test("history: past 240 the oldest 240 are shown alone, and the way back brings the newest page", async () => {
  // The previous case added two messages and asked for a third page: 242 would exceed what the
  // transcript keeps, so it holds the oldest 240 and says so.
  await waitFor(client, `${cardCount} === 240 && !!document.querySelector("#chat-messages .history-window-note")`,
    { what: "the detached window" });
  assert.deepEqual(await historyState(), { button: "К последним сообщениям", note: "Показаны предыдущие сообщения." });
  const d = client.descriptor();
  const all = [];
  for (let before = ""; ;) {
    const answer = await fetch(`${d.origin}/v1/chat/chats/chat-long/messages?limit=80${before ? `&before=${encodeURIComponent(before)}` : ""}`,
      { headers: { "x-yuvo-desktop-ipc": d.ipc_token } });
    const page = await answer.json();
    all.unshift(...page.messages.map((m) => m.id));
    if (!page.has_more || !page.next_cursor) break;
    before = page.next_cursor;
  }
  let ids = await shownIds();
  noDuplicates(ids);
  // The window is the oldest 240 of what was joined: it starts at the page just read.
  const start = all.indexOf(ids[0]);
  assert.ok(start > 0, ids[0]);
  assert.deepEqual(ids, all.slice(start, start + 240));

  await client.eval("main", `(document.querySelector("#chat-messages .history-control button").click(), true)`);
  await waitFor(client, `${cardCount} === 80 && !document.querySelector("#chat-messages .history-window-note")`, { what: "the newest page back" });
  ids = await shownIds();
  noDuplicates(ids);
  assert.deepEqual(ids, all.slice(-80));
  assert.equal((await historyState()).button, "Предыдущие сообщения");

  for (const count of [160, 240]) {
    await client.eval("main", `(document.querySelector("#chat-messages .history-control button").click(), true)`);
    await waitFor(client, `${cardCount} === ${count} && !document.querySelector("#chat-messages .history-control button").disabled`, { what: `${count} cards` });
    ids = await shownIds();
    noDuplicates(ids);
    assert.deepEqual(ids, all.slice(-count));
    assert.deepEqual(await historyState(), { button: "Предыдущие сообщения", note: null });
  }
  await client.eval("main", `(document.querySelector("#chat-messages .history-control button").click(), true)`);
  await waitFor(client, `!!document.querySelector("#chat-messages .history-window-note")`, { what: "the oldest window" });
  ids = await shownIds();
  noDuplicates(ids);
  assert.deepEqual(ids, all.slice(0, 240));
});

test("a chat whose id holds \".\", \":\" and \"_\" opens and is read under that id", async () => {
  const from = Date.now();
  await openChat("Итоги первого квартала");
  await waitFor(client, `${cardCount} === 2`, { what: "the chat's two messages" });
  assert.match(await client.eval("main", `document.getElementById("chat-messages").textContent`), /Выручка выросла на 12 %/);
  const reads = standInRequests(profile)
    .filter((r) => r.time_ms >= from && r.method === "GET" && r.path.startsWith("/v1/chat/chats/chat:2026.q1_a/messages?"));
  assert.ok(reads.length >= 1, "the messages were read under the id as it is");
});
