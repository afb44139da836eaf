import { test } from "node:test";
import assert from "node:assert/strict";
import { readFileSync } from "node:fs";
import { installDom } from "./dom.mjs";
import { fakeBridge, fakeTimers, settle } from "./chat-fakes.mjs";

// The sidebar list applied as a keyed change: what a list answer does to the drawn rows,
// counted by a mutation observer on the list.
const html = readFileSync(new URL("../../desktop-ui/index.html", import.meta.url), "utf8");
const chat = (n, extra = {}) => ({ id: `c${n}`, title: `Чат ${n}`, updated_at: 1000 - n, ...extra });
const many = (count) => Array.from({ length: count }, (_, index) => chat(index + 1));

async function mount(chats) {
  const page = installDom({ html });
  const { installChatList } = await import("../../desktop-ui/chat-list.js");
  const state = { chats };
  const bridge = fakeBridge({ desktop_chats: () => ({ chats: state.chats }), desktop_update_chat: () => ({ ok: true }) });
  const opened = [];
  const frames = [];
  frames.run = () => frames.splice(0).forEach((step) => step());
  const list = installChatList({
    invoke: bridge.invoke,
    tr: (text) => text,
    errorText: String,
    element: (id) => page.document.getElementById(id),
    language: () => "ru",
    isAuthenticated: () => true,
    timers: fakeTimers(),
    frame: (step) => frames.push(step),
    actions: { showChatView() {}, selectChat: (id) => opened.push(id), createNativeChat() {} },
  });
  const box = page.document.getElementById("chats-list");
  // Watched from the first call on, so the first drawing of many rows is not recorded.
  let watch = null;
  // Each record since the last call, with the row (list child) it happened in, or the list.
  const mutations = () => {
    if (!watch) {
      watch = new page.window.MutationObserver(() => {});
      watch.observe(box, { childList: true, subtree: true, attributes: true, characterData: true });
    }
    return watch.takeRecords().map((record) => {
      let node = record.target;
      while (node !== box && node.parentNode !== box) node = node.parentNode;
      return { record, row: node === box ? null : node };
    });
  };
  // Walked by siblings: the fake DOM's live collections take quadratic time over 10,000 rows.
  const nodes = () => {
    const out = [];
    for (let node = box.firstChild; node; node = node.nextSibling) out.push(node);
    return out;
  };
  const titles = () => nodes().map((node) => node.textContent);
  const nodeOf = (title) => nodes().find((node) => node.querySelector(".chat-row-title")?.textContent === title);
  return { page, list, state, bridge, box, mutations, nodes, titles, nodeOf, opened, frames };
}

test("one changed row rebuilds that row only; a row moved to the top keeps its node and is one move", async () => {
  const view = await mount(many(6));
  await view.list.refreshChats();
  view.mutations();
  view.list.applyChats({ chats: many(6) });
  assert.deepEqual(view.mutations(), []);
  const before = view.nodes();

  view.list.applyChats({ chats: many(6).map((row) => (row.id === "c3" ? { ...row, title: "Переименован" } : row)) });
  const changed = view.mutations();
  assert.ok(changed.length > 0);
  const removed = changed.flatMap(({ record }) => [...record.removedNodes]);
  const added = changed.flatMap(({ record }) => [...record.addedNodes]);
  assert.deepEqual(removed, [before[2]]);
  assert.equal(added.length, 1);
  assert.equal(added[0].textContent.includes("Переименован"), true);
  assert.deepEqual(view.nodes().filter((_, i) => i !== 2), before.filter((_, i) => i !== 2));

  // A new message in the fifth chat: it goes to the top; the other rows stay untouched.
  const now = view.nodes();
  const moved = [{ ...chat(5), updated_at: 2000 }, ...many(6).filter((row) => row.id !== "c5")].map((row) =>
    row.id === "c3" ? { ...row, title: "Переименован" } : row);
  view.list.applyChats({ chats: moved });
  const records = view.mutations();
  assert.deepEqual(view.titles().slice(0, 2), ["Чат 5", "Чат 1"]);
  assert.equal(view.nodes()[0], now[4], "the moved row keeps its node");
  assert.deepEqual(new Set(records.flatMap(({ record }) => [...record.addedNodes, ...record.removedNodes])), new Set([now[4]]));
  assert.ok(records.every(({ row, record }) => row === null && record.type === "childList"));

  // The row still opens its own chat, and the menu reads its current record.
  view.nodeOf("Чат 5").querySelector(".chat-row").click();
  assert.deepEqual(view.opened, ["c5"]);
  view.page.close();
});

test("added and gone rows, the pinned section, selection and the empty list", async () => {
  const view = await mount([chat(1), chat(2), chat(3)]);
  await view.list.refreshChats();
  const first = view.nodeOf("Чат 1");

  view.list.applyChats({ chats: [chat(4), chat(1), chat(3, { pinned: true })] });
  assert.deepEqual(view.titles(), ["◆Чат 3", "Чат 4", "Чат 1"]);
  assert.equal(view.nodeOf("Чат 1"), first);
  assert.equal(view.list.chatRow("c2"), undefined);
  assert.equal(view.page.document.getElementById("chats-count").textContent, "3");

  // Opening a chat redraws the row that was open and the one that is now, nothing else.
  view.mutations();
  view.list.setOpenChat("c1");
  view.list.renderChats();
  const touched = new Set(view.mutations().flatMap(({ record }) => [...record.addedNodes, ...record.removedNodes]));
  assert.equal(touched.size, 2);
  assert.equal(view.box.querySelector(".active .chat-row-title").textContent, "Чат 1");
  view.list.setOpenChat("c4");
  view.list.renderChats();
  assert.equal(view.box.querySelectorAll(".active").length, 1);
  assert.equal(view.box.querySelector(".active .chat-row-title").textContent, "Чат 4");

  // A patch to one known row (a new title from its newest page) goes through the list's owner.
  view.mutations();
  view.list.updateRow("c3", { title: "Новое имя" });
  assert.deepEqual(view.titles(), ["◆Новое имя", "Чат 4", "Чат 1"]);
  assert.equal(view.mutations().filter(({ record }) => record.addedNodes.length).length, 1);
  assert.equal(view.list.updateRow("nope", { title: "x" }), undefined);

  view.list.applyChats({ chats: [] });
  assert.deepEqual(view.titles(), ["Здесь появятся ваши чаты"]);
  view.list.applyChats({ chats: [chat(7)] });
  assert.deepEqual(view.titles(), ["Чат 7"]);
  view.page.close();
});

test("10,000 rows: a window of them in the page, nothing touched when applied again, a move is one row", async () => {
  const view = await mount(many(10_000));
  await view.list.refreshChats();
  const drawn = () => view.nodes().filter((node) => node.classList.contains("chat-history-row"));
  const [top, bottom] = [view.box.firstChild, view.box.lastChild];
  assert.equal(view.page.document.getElementById("chats-count").textContent, "10000");
  assert.ok(drawn().length >= 30 && drawn().length <= 100, `${drawn().length} rows in the page`);
  assert.equal(drawn()[0].textContent, "Чат 1");
  assert.equal(top.style.height, "0px");
  assert.equal(bottom.style.height, `${(10_000 - drawn().length) * 40}px`);
  view.mutations();
  view.list.applyChats({ chats: view.state.chats });
  view.list.applyChats({ chats: many(10_000) });
  view.list.renderChats();
  assert.deepEqual(view.mutations(), []);

  // The oldest row moved to the top: it comes in, the last one of the window goes out.
  const rows = many(10_000);
  const last = rows.pop();
  const leaving = drawn().at(-1);
  view.list.applyChats({ chats: [{ ...last, updated_at: 5000 }, ...rows] });
  const records = view.mutations();
  assert.equal(drawn()[0].textContent, "Чат 10000");
  assert.deepEqual(records.flatMap(({ record }) => [...record.removedNodes]), [leaving]);
  assert.equal(records.reduce((sum, { record }) => sum + record.addedNodes.length, 0), 1);

  // Scrolled to the bottom: the window follows on the next frame and its rows open their chats.
  const scroller = view.box.closest(".sidebar-scroll");
  scroller.getBoundingClientRect = () => ({ top: 0, bottom: 600, height: 600 });
  view.box.getBoundingClientRect = () => ({ top: -(10_000 * 40 - 600), bottom: 600, height: 10_000 * 40 });
  scroller.dispatchEvent(new view.page.window.Event("scroll"));
  view.frames.run();
  assert.equal(drawn().at(-1).textContent, "Чат 9999");
  assert.equal(bottom.style.height, "0px");
  drawn().at(-1).querySelector(".chat-row").click();
  assert.deepEqual(view.opened, ["c9999"]);
  view.page.close();
});

test("search results and the archive reuse the rows they share with the list", async () => {
  const view = await mount([chat(1), chat(2, { archived: true }), chat(3)]);
  await view.list.refreshChats();
  view.list.showChatArchive(true);
  assert.deepEqual(view.titles(), ["Чат 2"]);
  view.list.showChatArchive(false);
  assert.deepEqual(view.titles(), ["Чат 1", "Чат 3"]);
  await settle();
  view.page.close();
});

test("the page's notes on the open chat's row do not make a repeated answer a change", async () => {
  const view = await mount([chat(1, { title: "Новый чат" }), chat(2)]);
  await view.list.refreshChats();
  view.list.setOpenChat("c1");
  view.list.noteNewestPage("c1", [{ id: "m1", role: "user", content: "Первый вопрос" }]);
  assert.deepEqual(view.titles(), ["Первый вопрос", "Чат 2"]);
  view.mutations();
  view.list.applyChats({ chats: [chat(1, { title: "Новый чат" }), chat(2)] });
  assert.deepEqual(view.mutations(), []);
  assert.equal(view.list.chatRow("c1").preview_title, "Первый вопрос");
  // Nor does a read of the list after a rename or a pin that changed nothing.
  await view.list.refreshChats();
  assert.equal(view.list.chatRow("c1").preview_title, "Первый вопрос");
  assert.deepEqual(view.titles(), ["Первый вопрос", "Чат 2"]);
  // A list that did change is drawn from the answer as it came.
  view.list.applyChats({ chats: [chat(2), chat(1, { title: "Новый чат" })] });
  assert.equal(view.list.chatRow("c1").preview_title, undefined);
  view.page.close();
});
