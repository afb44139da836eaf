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
});
