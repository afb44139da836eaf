// The chat list's menus and dialogs in the real client against the seeded stand-in: the row
// menu's place and keys, pinning, archiving and restoring, a refused archive, renaming and a
// delete the service holds. The stand-in's request log shows what was sent, body and all.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { execFile } from "node:child_process";
import { promisify } from "node:util";
import { setTimeout as delay } from "node:timers/promises";
import { scriptStandIn, startSignedIn, textOf, visible, waitFor } from "./lib/main-page.mjs";
import { resizeWindows } from "./lib/xdotool.mjs";

const run = promisify(execFile);
const GENERAL_FAILURE = "Не удалось выполнить действие. Попробуйте ещё раз.";

let client, profile;
before(async () => {
  ({ client, profile } = await startSignedIn());
  await waitFor(client, `document.querySelectorAll("#chats-list .chat-row").length > 5`, { what: "the chat list" });
});
after(async () => { await client?.stop(); });

const rowTexts = () => client.eval("main", `[...document.querySelectorAll("#chats-list .chat-row")].map((r) => r.textContent)`);
// What went to the service after `from` (a log length), without the probes and reads.
const writes = (from) => client.requestLog().slice(from).filter((l) => l.method === "POST").map((l) => ({ path: l.path, body: l.body }));
const rowOf = (title) => `[...document.querySelectorAll("#chats-list .chat-history-row")].find((r) => r.querySelector(".chat-row").textContent.includes(${JSON.stringify(title)}))`;

async function openRowMenu(title) {
  await client.eval("main", `(${rowOf(title)}.querySelector(".chat-menu-button").click(), true)`);
  await waitFor(client, visible("chat-row-menu"), { what: `the menu of "${title}"` });
  return client.eval("main", `[...document.querySelectorAll("#chat-row-menu button")].map((b) => b.textContent)`);
}

const chooseInMenu = (label) => client.eval("main", `(() => {
  const item = [...document.querySelectorAll("#chat-row-menu button")].find((b) => b.textContent === ${JSON.stringify(label)});
  item.click();
  return true;
})()`);

async function openChat(title) {
  await client.eval("main", `(${rowOf(title)}.querySelector(".chat-row").click(), true)`);
  await waitFor(client, `${textOf("chat-current-title")} === ${JSON.stringify(title)} && !!document.querySelector("#chat-messages .message-row")`,
    { what: `"${title}" open` });
}

// The header's own menu, opened as a person opens it.
const headerAction = (id) => client.eval("main", `(() => {
  document.getElementById("conversation-menu").open = true;
  document.getElementById(${JSON.stringify(id)}).click();
  return true;
})()`);

// Keys go to the real window, as a person presses them.
async function press(...keys) {
  const { stdout } = await run("xdotool", ["search", "--onlyvisible", "--name", "^YuvoAI Desktop$"]);
  const [id] = stdout.trim().split("\n");
  await run("xdotool", ["windowfocus", "--sync", id]);
  for (const key of keys) await run("xdotool", ["key", key]);
}

const focused = () => client.eval("main", `document.activeElement ? document.activeElement.textContent : ""`);
const newEmptyChat = `!!document.querySelector("#chat-messages .chat-empty") && ${textOf("chat-current-title")} === "" && document.getElementById("rename-chat").disabled && document.getElementById("delete-chat").disabled`;

async function resize(width, height) {
  await resizeWindows(client, width, height);
}

test("the last row's menu stays inside the smallest window; arrows wrap and Escape gives the focus back", async () => {
  await resize(780, 580);
  const placed = await client.eval("main", `(() => {
    const row = [...document.querySelectorAll("#chats-list .chat-history-row")].at(-1);
    row.scrollIntoView({ block: "end" });
    const more = row.querySelector(".chat-menu-button");
    more.click();
    const menu = document.getElementById("chat-row-menu").getBoundingClientRect();
    const button = more.getBoundingClientRect();
    return { menu: { left: menu.left, top: menu.top, right: menu.right, bottom: menu.bottom },
             below: button.bottom + 4 + menu.height, width: innerWidth, height: innerHeight };
  })()`);
  // Opened below its button the menu would leave the window; it moves up to stay inside.
  assert.ok(placed.below > placed.height, `the row is not near the bottom: ${JSON.stringify(placed)}`);
  assert.ok(placed.menu.left >= 0 && placed.menu.top >= 0 && placed.menu.right <= placed.width && placed.menu.bottom <= placed.height,
    JSON.stringify(placed));

  assert.equal(await focused(), "Переименовать");
  await press("Up");
  assert.equal(await focused(), "Удалить чат");
  await press("Down");
  assert.equal(await focused(), "Переименовать");
  await press("Escape");
  await waitFor(client, `document.getElementById("chat-row-menu").hidden`, { what: "the menu closed" });
  assert.equal(await client.eval("main", `document.activeElement === [...document.querySelectorAll("#chats-list .chat-history-row")].at(-1).querySelector(".chat-menu-button")`), true);
  await resize(1440, 960);
});

test("pinning from the row menu sends the flag alone and moves the row up", async () => {
  const rowsBefore = await rowTexts();
  const at = rowsBefore.findIndex((r) => r === "Письмо партнёру");
  assert.ok(at > 1, JSON.stringify(rowsBefore));
  const from = client.requestLog().length;
  assert.deepEqual(await openRowMenu("Письмо партнёру"), ["Переименовать", "Закрепить", "Архивировать", "Удалить чат"]);
  await chooseInMenu("Закрепить");
  const rows = await waitFor(client, `(() => {
    const rows = [...document.querySelectorAll("#chats-list .chat-row")].map((r) => r.textContent);
    return rows.includes("◆Письмо партнёру") ? rows : null;
  })()`, { what: "the pinned row" });
  assert.deepEqual(writes(from), [{ path: "/v1/chat/chats/chat-letter/metadata", body: { pinned: true } }]);
  assert.ok(rows.indexOf("◆Письмо партнёру") < at, JSON.stringify(rows));
  const lastPinned = rows.findLastIndex((r) => r.startsWith("◆"));
  assert.ok(rows.slice(0, lastPinned + 1).every((r) => r.startsWith("◆")), JSON.stringify(rows));
});

test("the header's menu unpins and archives the open chat", async () => {
  await openChat("Письмо партнёру");
  assert.equal(await client.eval("main", textOf("pin-chat")), "Открепить");
  let from = client.requestLog().length;
  await headerAction("pin-chat");
  await waitFor(client, `(() => {
    const rows = [...document.querySelectorAll("#chats-list .chat-row")].map((r) => r.textContent);
    return rows.includes("Письмо партнёру") && !rows.includes("◆Письмо партнёру");
  })()`, { what: "the unpinned row" });
  assert.deepEqual(writes(from), [{ path: "/v1/chat/chats/chat-letter/metadata", body: { pinned: false } }]);
  await waitFor(client, `${textOf("pin-chat")} === "Закрепить"`, { what: "the header's item relabelled" });

  from = client.requestLog().length;
  await headerAction("archive-chat");
  await waitFor(client, newEmptyChat, { what: "a new empty chat" });
  await waitFor(client, `!${rowOf("Письмо партнёру")}`, { what: "the row gone" });
  assert.deepEqual(writes(from), [{ path: "/v1/chat/chats/chat-letter/metadata", body: { archived: true } }]);
});

test("a chat with a running answer refuses archiving and says why", async () => {
  const from = client.requestLog().length;
  await openRowMenu("Долгий анализ логов");
  await chooseInMenu("Архивировать");
  await waitFor(client, `${textOf("chat-list-error")} === "Сначала дождитесь ответа или остановите его, затем архивируйте чат."`,
    { what: "the refusal" });
  assert.deepEqual(writes(from), [{ path: "/v1/chat/chats/chat-busy/metadata", body: { archived: true } }]);
  assert.ok((await rowTexts()).includes("Долгий анализ логов"));
});

test("archiving the open chat leaves a new empty one; the archive restores it", async () => {
  await openChat("Запрос к базе заказов");
  let from = client.requestLog().length;
  await openRowMenu("Запрос к базе заказов");
  await chooseInMenu("Архивировать");
  await waitFor(client, newEmptyChat, { what: "a new empty chat" });
  await waitFor(client, `!${rowOf("Запрос к базе заказов")}`, { what: "the row gone" });
  assert.deepEqual(writes(from), [{ path: "/v1/chat/chats/chat-sql/metadata", body: { archived: true } }]);

  await client.eval("main", `(document.getElementById("account-menu").click(), document.getElementById("open-chat-archive").click(), true)`);
  await waitFor(client, `${textOf("history-caption")} === "Архив" && !!${rowOf("Запрос к базе заказов")}`, { what: "the archive" });
  // An archived chat does not open: its row's click offers the menu.
  from = client.requestLog().length;
  await client.eval("main", `(${rowOf("Запрос к базе заказов")}.querySelector(".chat-row").click(), true)`);
  await waitFor(client, visible("chat-row-menu"), { what: "the archived row's menu" });
  assert.deepEqual(await client.eval("main", `[...document.querySelectorAll("#chat-row-menu button")].map((b) => b.textContent)`),
    ["Переименовать", "Закрепить", "Восстановить", "Удалить чат"]);
  assert.equal(await client.eval("main", textOf("chat-current-title")), "");
  await chooseInMenu("Восстановить");
  await waitFor(client, `!${rowOf("Запрос к базе заказов")}`, { what: "the row gone from the archive" });
  assert.deepEqual(writes(from), [{ path: "/v1/chat/chats/chat-sql/metadata", body: { archived: false } }]);
  await client.eval("main", `(document.getElementById("archive-back").click(), true)`);
  await waitFor(client, `${textOf("history-caption")} === "Недавние" && !!${rowOf("Запрос к базе заказов")}`, { what: "the restored row" });
});

test("renaming trims the title; a blank or an overlong one keeps the dialog and sends nothing", async () => {
  await openChat("Рецепт борща");
  const rename = (title) => client.eval("main", `(() => {
    if (!document.getElementById("chat-manage-dialog").open) {
      document.getElementById("conversation-menu").open = true;
      document.getElementById("rename-chat").click();
    }
    document.getElementById("chat-rename-input").value = ${JSON.stringify(title)};
    document.getElementById("chat-rename-submit").click();
    return true;
  })()`);
  for (const title of ["   ", "ж".repeat(300)]) {
    const from = client.requestLog().length;
    await rename(title);
    await waitFor(client, `${textOf("chat-manage-error")} === ${JSON.stringify(GENERAL_FAILURE)}`, { what: `the failure for ${title.length} characters` });
    assert.equal(await client.eval("main", `document.getElementById("chat-manage-dialog").open`), true);
    assert.deepEqual(writes(from), []);
  }

  const from = client.requestLog().length;
  await rename("  Новое имя  ");
  await waitFor(client, `!document.getElementById("chat-manage-dialog").open && ${textOf("chat-current-title")} === "Новое имя"`,
    { what: "the new title" });
  assert.deepEqual(writes(from), [{ path: "/v1/chat/chats/chat-recipe/rename", body: { title: "Новое имя" } }]);
  await waitFor(client, `!!${rowOf("Новое имя")}`, { what: "the renamed row" });
});

test("delete: the focus starts on Отмена, Escape does nothing while the service holds it, the open chat gives way to a new one", async () => {
  await openChat("План поездки в Казань");
  scriptStandIn(profile, { rules: [{ method: "POST", path: "/v1/chat/chats/chat-trip/delete", delay_ms: 2000 }] });
  const openDialog = async () => {
    await headerAction("delete-chat");
    await waitFor(client, `document.getElementById("chat-delete-dialog").open`, { what: "the delete dialog" });
    assert.equal(await client.eval("main", textOf("chat-delete-name")), "План поездки в Казань");
    assert.equal(await client.eval("main", `document.activeElement.id`), "chat-delete-cancel");
  };
  // Before anything is sent Escape closes the dialog, so the key does reach it.
  await openDialog();
  await press("Escape");
  await waitFor(client, `!document.getElementById("chat-delete-dialog").open`, { what: "Escape closing the dialog" });
  await openDialog();

  const from = client.requestLog().length;
  await client.eval("main", `(document.getElementById("chat-delete-confirm").click(), true)`);
  let held;
  for (let i = 0; i < 100 && !held; i++) {
    held = client.requestLog().slice(from).find((l) => l.path === "/v1/chat/chats/chat-trip/delete");
    if (!held) await delay(20);
  }
  assert.ok(held, "the delete never reached the service");
  await press("Escape");
  const state = await client.eval("main", `({ open: document.getElementById("chat-delete-dialog").open,
    cancel: document.getElementById("chat-delete-cancel").disabled, at: Date.now() })`);
  assert.ok(state.at < held.time_ms + 2000, "the service answered before Escape could be tried");
  assert.deepEqual({ open: state.open, cancel: state.cancel }, { open: true, cancel: true });

  await waitFor(client, `!document.getElementById("chat-delete-dialog").open`, { timeoutMs: 10_000, what: "the dialog closed" });
  await waitFor(client, newEmptyChat, { what: "a new empty chat" });
  await waitFor(client, `!${rowOf("План поездки в Казань")}`, { what: "the row gone" });
  assert.deepEqual(writes(from), [{ path: "/v1/chat/chats/chat-trip/delete", body: {} }]);
  scriptStandIn(profile, {});
});
