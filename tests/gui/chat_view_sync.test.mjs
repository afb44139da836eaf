// The chat view's sync and selection in the real client against the seeded stand-in: an edit
// made elsewhere, a hidden window that asks nothing, the list's cadence, drafts kept per chat,
// Ctrl+N, and an older page that arrives after the chat was left.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { execFile } from "node:child_process";
import { promisify } from "node:util";
import { setTimeout as delay } from "node:timers/promises";
import { armVisibility, nextVisibility, scriptStandIn, startSignedIn, waitFor } from "./lib/main-page.mjs";

const run = promisify(execFile);

let client, profile;
before(async () => {
  ({ client, profile } = await startSignedIn());
  await waitFor(client, `document.querySelectorAll("#chats-list .chat-row").length > 5`, { what: "the chat list" });
});
after(async () => { await client?.stop(); });

const cards = `document.querySelectorAll("#chat-messages .message-row")`;
const requests = (test) => client.requestLog().filter((l) => test(l.path));
const openChat = async (title, count) => {
  await client.eval("main", `(() => {
    const row = [...document.querySelectorAll("#chats-list .chat-row")].find((r) => r.textContent.includes(${JSON.stringify(title)}));
    row.click();
    return true;
  })()`);
  await waitFor(client, `document.getElementById("chat-current-title").textContent.includes(${JSON.stringify(title)}) && ${cards}.length === ${count}`,
    { what: `${count} cards of "${title}"` });
};

// The stand-in's own answer, asked with the client's token.
async function standIn(path) {
  const d = client.descriptor();
  const response = await fetch(`${d.origin}${path}`, { headers: { "x-yuvo-desktop-ipc": d.ipc_token } });
  return response.json();
}

test("an edit made elsewhere shows within 2.5 s and the loaded image keeps its element", async () => {
  await openChat("Заметки по релизу", 2);
  await waitFor(client, `!!document.querySelector("#chat-messages img")?.complete`, { what: "the loaded image" });
  await client.eval("main", `(window.__image = document.querySelector("#chat-messages img"), true)`);
  const { messages } = await standIn("/v1/chat/chats/chat-markdown/messages?limit=80");
  scriptStandIn(profile, { chat_edits: [
    { id: "sync-edit-1", chat_id: "chat-markdown", op: "edit", message_id: messages[1].id, content: "Исправлено на другом устройстве" },
  ] });
  const from = Date.now();
  await waitFor(client, `${cards}[1].textContent.includes("Исправлено на другом устройстве")`, { timeoutMs: 5000, what: "the edit" });
  assert.ok(Date.now() - from <= 2500 + 500, `${Date.now() - from} ms`);
  assert.equal(await client.eval("main", `document.querySelector("#chat-messages img") === window.__image`), true);
});

test("a hidden window reads nothing for 6 s and reads within 0.5 s of being shown; the list at most every 5 s", async () => {
  const transcript = (path) => path.startsWith("/v1/chat/chats/chat-markdown/messages") || path.endsWith("/active-run");
  await armVisibility(client);
  assert.equal((await client.ctl("close", "main")).code, 0);
  const { state: hidden, at: hiddenAt } = await nextVisibility(client);
  assert.equal(hidden, "hidden");
  // Observed for the whole 6 s: the assertion is about what does not happen in that time. A
  // read that was already under way as the window hid may still arrive within one tick. The 6 s
  // are the page's own: the sync's ticks run on the same timers, so every tick due by then
  // has had its turn when this one fires, however late a busy machine runs them.
  await client.eval("main", `new Promise((resolve) => setTimeout(() => resolve(true), ${hiddenAt} + 6000 - Date.now()))`,
    { timeout: 30_000 });
  const whileHidden = requests(transcript).filter((l) => l.time_ms > hiddenAt + 2000);
  assert.deepEqual(whileHidden.map((l) => l.path), []);

  await armVisibility(client);
  // The window's focus comes before its visibilitychange and already reads, so the bound is
  // counted from the command that shows the window, not from the page's event: from the moment
  // it has answered (the window is shown by then), since starting and ending the yuvoctl
  // process alone can take longer than the bound on a busy machine. Reads are taken from the
  // moment it was sent.
  const showing = Date.now();
  assert.equal((await client.ctl("tray-menu", "open")).code, 0);
  const shown = Date.now();
  const { state } = await nextVisibility(client);
  assert.equal(state, "visible");
  for (let i = 0; i < 200 && !requests(transcript).some((l) => l.time_ms >= showing); i++) await delay(25);
  const first = requests(transcript).find((l) => l.time_ms >= showing);
  assert.ok(first, "no transcript read after showing");
  assert.ok(first.time_ms - shown <= 500, `the first read came ${first.time_ms - shown} ms after the window was shown`);

  // The first read is the list's own at sign-in; the sync's reads follow on its own clock.
  const lists = requests((p) => p.startsWith("/v1/chat/chats?") || p === "/v1/chat/chats").map((l) => l.time_ms).slice(1);
  assert.ok(lists.length >= 1, "the sync never read the list");
  const gaps = lists.slice(1).map((t, i) => t - lists[i]);
  assert.ok(gaps.every((gap) => gap >= 4900), JSON.stringify(gaps));
});

test("a draft stays with its chat; Ctrl+N starts an empty chat", async () => {
  await openChat("Закреплённые идеи", 2);
  await client.eval("main", `(() => {
    const input = document.getElementById("chat-input");
    input.value = "Черновик для идей";
    input.dispatchEvent(new Event("input", { bubbles: true }));
    return true;
  })()`);
  await openChat("Заметки по релизу", 2);
  assert.equal(await client.eval("main", `document.getElementById("chat-input").value`), "");
  await openChat("Закреплённые идеи", 2);
  assert.equal(await client.eval("main", `document.getElementById("chat-input").value`), "Черновик для идей");

  // The real key on the real window, as a person presses it.
  const { stdout } = await run("xdotool", ["search", "--onlyvisible", "--name", "^YuvoAI Desktop$"]);
  const [id] = stdout.trim().split("\n");
  await run("xdotool", ["windowfocus", "--sync", id]);
  await run("xdotool", ["key", "ctrl+n"]);
  const state = await waitFor(client, `(() => {
    const welcome = document.querySelector("#chat-messages .chat-empty");
    if (!welcome) return null;
    return { input: document.getElementById("chat-input").value, title: document.getElementById("chat-current-title").textContent,
      rename: document.getElementById("rename-chat").disabled, remove: document.getElementById("delete-chat").disabled };
  })()`, { what: "the new chat's welcome" });
  assert.deepEqual(state, { input: "", title: "", rename: true, remove: true });
});

test("an older page that arrives after the chat was left is not added to the next chat", async () => {
  await openChat("Длинная переписка", 80);
  const { next_cursor: cursor } = await standIn("/v1/chat/chats/chat-long/messages?limit=80");
  scriptStandIn(profile, { rules: [{ path: "/v1/chat/chats/chat-long/messages", query: { before: cursor }, delay_ms: 1500 }] });
  await client.eval("main", `(document.querySelector("#chat-messages .history-control button").click(), true)`);
  for (let i = 0; i < 100 && !requests((p) => p.includes("/chat-long/messages?limit=80&before=")).length; i++) await delay(20);
  await openChat("Закреплённые идеи", 2);
  // Wait until the held page has been answered, then look again.
  for (let i = 0; i < 200; i++) {
    const held = requests((p) => p.includes("/chat-long/messages?limit=80&before="));
    if (held.length && Date.now() - held[0].time_ms > 1500 + 500) break;
    await delay(50);
  }
  assert.equal(await client.eval("main", `${cards}.length`), 2);
  assert.equal(await client.eval("main", `[...${cards}].some((c) => c.textContent.includes("Вопрос"))`), false);
  scriptStandIn(profile, {});
});

test("at the bottom new messages scroll into view; after one wheel step up they do not; the composer's space is kept free", async () => {
  await openChat("Длинная переписка", 80);
  const view = () => client.eval("main", `(() => {
    const list = document.getElementById("chat-messages");
    return { gap: list.scrollHeight - list.scrollTop - list.clientHeight, top: list.scrollTop, cards: ${cards}.length };
  })()`);
  await waitFor(client, `(() => { const l = document.getElementById("chat-messages"); return l.scrollHeight - l.scrollTop - l.clientHeight < 2; })()`,
    { what: "the transcript at its bottom" });

  const space = await client.eval("main", `(() => {
    const composer = document.getElementById("shared-chat-composer");
    const style = getComputedStyle(composer);
    return { reserved: document.getElementById("chat-messages").parentElement.style.getPropertyValue("--composer-space"),
      expected: Math.ceil(composer.getBoundingClientRect().height + parseFloat(style.marginTop) + parseFloat(style.marginBottom)) };
  })()`);
  assert.equal(space.reserved, `${space.expected}px`);

  scriptStandIn(profile, { chat_edits: [{ id: "follow-1", chat_id: "chat-long", op: "add", role: "assistant", content: "Новое внизу\n\nвторая строка\n\nтретья строка" }] });
  await waitFor(client, `${cards}.length === 81`, { timeoutMs: 5000, what: "the new message" });
  await waitFor(client, `(() => { const l = document.getElementById("chat-messages"); return l.scrollHeight - l.scrollTop - l.clientHeight < 2; })()`,
    { what: "the new message scrolled into view" });

  // One real wheel step up over the transcript, as a person scrolls.
  const box = await client.eval("main", `(() => { const r = document.getElementById("chat-messages").getBoundingClientRect();
    return { x: Math.round(r.left + r.width / 2), y: Math.round(r.top + r.height / 3) }; })()`);
  const { stdout } = await run("xdotool", ["search", "--onlyvisible", "--name", "^YuvoAI Desktop$"]);
  const [id] = stdout.trim().split("\n");
  await run("xdotool", ["mousemove", "--window", id, String(box.x), String(box.y)]);
  await run("xdotool", ["click", "4"]);
  await waitFor(client, `(() => { const l = document.getElementById("chat-messages"); return l.scrollHeight - l.scrollTop - l.clientHeight > 2; })()`,
    { what: "the wheel step" });
  // A wheel step may glide over several frames; read it once it has settled.
  let stepped = await view();
  for (let i = 0; i < 50; i++) {
    await delay(50);
    const now = await view();
    if (now.top === stepped.top) break;
    stepped = now;
  }

  scriptStandIn(profile, { chat_edits: [{ id: "follow-2", chat_id: "chat-long", op: "add", role: "user", content: "Ещё одно" }] });
  await waitFor(client, `${cards}.length === 82`, { timeoutMs: 5000, what: "the second message" });
  await delay(300);
  const after = await view();
  assert.equal(after.top, stepped.top, "the transcript moved while the user read above the bottom");
  assert.ok(after.gap > stepped.gap, JSON.stringify({ stepped, after }));
  scriptStandIn(profile, {});
});
