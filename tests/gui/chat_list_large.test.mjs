// A heavy user's history in the real client: the stand-in seeded with 10,000 more chats. The
// oldest one, at the very bottom of the list, opens by search and by scrolling down to it, and
// a message that arrives in it while the list is shown brings its row to the top.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { scriptStandIn, startSignedIn, textOf, waitFor } from "./lib/main-page.mjs";

const SEEDED = 10_000;
const BOTTOM = { id: "chat-many-10000", title: "Чат 10000" };
let client;
let profile;
let control;
before(async () => {
  ({ client, profile } = await startSignedIn());
  control = { seed_chats: SEEDED };
  scriptStandIn(profile, control);
  await client.reload("main");
  await waitFor(client, `Number(document.getElementById("chats-count").textContent) > ${SEEDED - 200}`,
    { timeoutMs: 60_000, what: "the seeded list" });
});
after(async () => { await client?.stop(); });

const openTitle = textOf("chat-current-title");
const cards = `document.querySelectorAll("#chat-messages .message-row").length`;

test("the chat at the bottom opens from a search", async () => {
  await client.eval("main", `(() => {
    const field = document.getElementById("chat-search");
    field.value = ${JSON.stringify(BOTTOM.title)};
    field.dispatchEvent(new Event("input"));
    return true;
  })()`);
  await waitFor(client, `document.getElementById("chat-search-note").textContent === "Найдено: 1"`, { what: "one result" });
  await client.eval("main", `(document.querySelector("#chats-list .chat-row").click(), true)`);
  await waitFor(client, `${openTitle} === ${JSON.stringify(BOTTOM.title)} && ${cards} === 2`, { what: "the bottom chat open" });
  await client.eval("main", `(document.getElementById("clear-chat-search").click(), true)`);
  await waitFor(client, `Number(document.getElementById("chats-count").textContent) > ${SEEDED - 200}`, { what: "the whole list back" });
});

test("the chat at the bottom opens by scrolling to it; the open row is marked", async () => {
  await client.eval("main", `(document.getElementById("new-chat").click(), true)`);
  await waitFor(client, `${openTitle} !== ${JSON.stringify(BOTTOM.title)}`, { what: "a new chat" });
  // Scrolled down as a user would, a few screens a frame, until the list's end is in view. Over
  // 10,000 rows that is a few hundred frames, which a busy machine under Xvfb paints at well
  // under 30 a second.
  const seen = await client.eval("main", `new Promise((resolve) => {
    const list = document.getElementById("chats-list");
    const scroller = list.closest(".sidebar-scroll");
    const lastRow = () => [...list.querySelectorAll(".chat-history-row")].at(-1);
    const step = () => {
      const row = lastRow();
      const rect = row.getBoundingClientRect();
      const view = scroller.getBoundingClientRect();
      if (rect.bottom <= view.bottom + 1 && rect.top >= view.top - 1) return resolve(row.textContent);
      scroller.scrollTop += scroller.clientHeight * 4;
      requestAnimationFrame(() => requestAnimationFrame(step));
    };
    step();
  })`, { timeout: 120_000 });
  assert.equal(seen, BOTTOM.title);
  // Clicked where it shows on screen, as a pointer would.
  const opened = await client.eval("main", `(() => {
    const row = [...document.querySelectorAll("#chats-list .chat-history-row")].at(-1).querySelector(".chat-row");
    const box = row.getBoundingClientRect();
    const hit = document.elementFromPoint(box.left + 20, box.top + box.height / 2);
    if (!row.contains(hit)) return "covered by " + (hit?.className ?? "nothing");
    hit.click();
    return "clicked";
  })()`);
  assert.equal(opened, "clicked");
  await waitFor(client, `${openTitle} === ${JSON.stringify(BOTTOM.title)} && ${cards} === 2`, { what: "the bottom chat open" });
  assert.equal(await client.eval("main", `document.querySelector("#chats-list .active .chat-row-title").textContent`), BOTTOM.title);
  assert.equal(await client.eval("main", `document.querySelectorAll("#chats-list .active").length`), 1);
});

test("a message written elsewhere in the bottom chat brings its row to the top with its node", async () => {
  await client.eval("main", `new Promise((resolve) => {
    window.__bottomRow = [...document.querySelectorAll("#chats-list .chat-history-row")].at(-1);
    document.getElementById("chats-list").closest(".sidebar-scroll").scrollTop = 0;
    requestAnimationFrame(() => requestAnimationFrame(() => resolve(true)));
  })`);
  control.chat_edits = [{ id: "large-1", chat_id: BOTTOM.id, op: "add", role: "user", content: "Новый вопрос" }];
  scriptStandIn(profile, control);
  await waitFor(client, `[...document.querySelectorAll("#chats-list .chat-history-row:not(:has(.pin-mark))")][0]
      ?.querySelector(".chat-row-title").textContent === ${JSON.stringify(BOTTOM.title)}`,
    { timeoutMs: 15_000, what: "the row on top" });
  assert.equal(await client.eval("main", `document.getElementById("chats-list").contains(window.__bottomRow) &&
    window.__bottomRow.querySelector(".chat-row-title").textContent`), BOTTOM.title);
});
