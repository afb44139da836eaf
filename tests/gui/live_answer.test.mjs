// A live answer in the real client against the stand-in: sending with Enter, the stream growing
// the card, a broken stream resumed after its last event, a clarification whose first attempt
// fails, a stop the service confirms late, the model picker, chat approvals and an expired
// sign-in. The stand-in's control file scripts each run; its request log shows what was sent.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { setTimeout as delay } from "node:timers/promises";
import { scriptStandIn, sendWithEnter as typeAndEnter, standInRequests, startSignedIn, textOf, visible, waitFor } from "./lib/main-page.mjs";

let client;
let profile;
before(async () => {
  ({ client, profile } = await startSignedIn());
  await waitFor(client, `document.querySelectorAll("#chats-list .chat-row").length > 3`, { what: "the chat list" });
});
after(async () => { await client?.stop(); });

const js = (value) => JSON.stringify(value);
const requests = (test) => standInRequests(profile).filter(test);
const since = (time) => (r) => r.time_ms >= time;
const newChat = () => client.eval("main", `(document.getElementById("new-chat").click(), true)`);
const openChat = (title) => client.eval("main", `(() => {
  const row = [...document.querySelectorAll("#chats-list .chat-row")].find((r) => r.textContent.includes(${js(title)}));
  row.click();
  return true;
})()`);
const sendWithEnter = (text) => typeAndEnter(client, text);
const lastCardText = `((document.querySelector("#chat-messages .message-row:last-of-type .message-content") || {}).textContent || "")`;
const runIdle = `document.getElementById("chat-run-state").hidden && document.getElementById("stop-chat-run").hidden`;

const tokens = (text, every = 40) =>
  text.match(/.{1,6}/gsu).map((t) => ({ type: "token", data: { t }, delay_ms: every }));

test("Enter sends the message; reasoning, a finished progress row and the Markdown answer grow in one card", async () => {
  await newChat();
  const answer = "## Итог\n\nВот **ответ** с кодом:\n\n```js\nconst x = 1;\n```\n\n- раз\n- два\n";
  scriptStandIn(profile, { run_scripts: [{ events: [
    { type: "run.started" },
    { type: "thinking_start" },
    { type: "thinking", data: { text: "Разбираю вопрос." }, delay_ms: 100 },
    { type: "thinking.ended", delay_ms: 100 },
    { type: "activity.started", data: { activity_id: "act-1", title: "Ищу источники" }, delay_ms: 100 },
    { type: "activity.completed", data: { activity_id: "act-1", title: "Ищу источники" }, delay_ms: 200 },
    ...tokens(answer, 150),
    { type: "final", data: { t: answer } },
    { type: "run.completed", delay_ms: 50 },
  ] }] });
  const from = Date.now();
  await sendWithEnter("Привет");
  // While the answer streams, the row of the finished action shows its mark.
  const mark = await waitFor(client, `(() => {
    const mark = document.querySelector("#chat-messages .chat-progress-row.completed .chat-progress-mark");
    return mark && ${visible("chat-run-state")} ? mark.textContent : false;
  })()`, { what: "a finished progress row while streaming" });
  assert.equal(mark, "✓");
  await waitFor(client, `${runIdle} && ${lastCardText}.includes("const x = 1;")`, { what: "the finished answer" });

  const [sent] = requests((r) => r.method === "POST" && /^\/v1\/chat\/chats\/[^/]+\/messages$/.test(r.path) && r.time_ms >= from - 1000);
  assert.deepEqual(Object.keys(sent.body), ["artifact_ids", "client_message_id", "content", "ui_locale"]);
  assert.deepEqual(sent.body.artifact_ids, []);
  assert.match(sent.body.client_message_id, /^u_[0-9a-f]{32}$/);
  assert.equal(sent.body.content, "Привет");
  assert.equal(sent.body.ui_locale, "ru");
  const [ticket] = requests((r) => r.path.endsWith("/stream-ticket") && since(from)(r));
  assert.deepEqual(ticket.body, {});

  const card = await client.eval("main", `(() => {
    const row = document.querySelector("#chat-messages .message-row:last-of-type");
    return {
      id: row.dataset.messageId || "",
      thinking: (row.querySelector("details.message-thinking summary") || {}).textContent,
      open: (row.querySelector("details.message-thinking") || {}).open,
      heading: (row.querySelector(".message-content h2") || {}).textContent,
      code: (row.querySelector(".message-content pre code") || {}).textContent,
      items: row.querySelectorAll(".message-content li").length,
      pending: document.querySelectorAll('#chat-messages [data-message-id^="pending-"]').length,
    };
  })()`);
  assert.deepEqual({ ...card, id: card.id !== "" }, {
    id: true, thinking: "Размышления", open: false, heading: "Итог", code: "const x = 1;", items: 2, pending: 0,
  });
});

test("a stream cut after its fifth event resumes after it 700 ms later; the text appears once", async () => {
  await newChat();
  const words = Array.from({ length: 12 }, (_, i) => `слово${i} `);
  // The words after the cut take long enough that the run is still going when the stream is
  // reopened, on a loaded machine too; a run over by then is the next case.
  scriptStandIn(profile, { run_scripts: [{ drop_after_id: 5, events: [
    { type: "run.started" },
    ...words.map((t, i) => ({ type: "token", data: { t }, delay_ms: i < 4 ? 60 : 400 })),
    { type: "run.completed" },
  ] }] });
  const from = Date.now();
  await sendWithEnter("Расскажи");
  await waitFor(client, `${runIdle} && ${lastCardText}.includes("слово11")`, { what: "the whole answer" });
  assert.equal(await client.eval("main", lastCardText), words.join("").trim());
  const runReads = requests((r) => r.method === "GET" && /^\/v1\/chat\/runs\/[^/?]+$/.test(r.path) && since(from)(r));
  const tickets = requests((r) => r.path.includes("/stream-ticket") && since(from)(r));
  assert.equal(tickets.length, 2, JSON.stringify(tickets.map((t) => t.path)));
  const run = tickets[0].path.split("/")[4];
  assert.ok(runReads.length >= 1);
  assert.match(tickets[1].path, new RegExp(`\\?after_id=${run.slice(4)}-5$`));
  assert.ok(tickets[1].time_ms - runReads[0].time_ms >= 690, `${tickets[1].time_ms - runReads[0].time_ms} ms`);
});

test("a stream cut after its final event, with the run done meanwhile, finishes from the run read", async () => {
  await newChat();
  scriptStandIn(profile, { run_scripts: [{ drop_after_id: 3, events: [
    { type: "run.started" },
    { type: "token", data: { t: "Почти " } },
    { type: "final", data: { t: "Готовый ответ" } },
    { type: "run.completed", delay_ms: 10 },
  ] }] });
  const from = Date.now();
  await sendWithEnter("Коротко");
  await waitFor(client, `${runIdle} && ${lastCardText} === "Готовый ответ"`, { what: "the answer" });
  await delay(1000);
  assert.equal(requests((r) => r.path.includes("/stream-ticket") && since(from)(r)).length, 1);
  // No stream opens again to empty "Восстанавливаем соединение…" under the finished answer.
  assert.equal(await client.eval("main", `document.getElementById("chat-error").textContent`), "");
});

test("a clarification refused once keeps its text and record; sent again it repeats its id", async () => {
  await newChat();
  scriptStandIn(profile, { run_scripts: [{ events: [
    { type: "run.started" },
    { type: "token", data: { t: "Начало ответа" } },
    { type: "thinking_start", delay_ms: 50 },
    { type: "thinking", data: { text: "Долго думаю" }, delay_ms: 50 },
    { type: "thinking", data: { text: "…" }, delay_ms: 60000 },
  ] }] });
  await sendWithEnter("Задача");
  await waitFor(client, `document.getElementById("chat-send").title === "Уточнить" && !document.getElementById("chat-send").hidden`,
    { what: "the clarification gate" });
  scriptStandIn(profile, { rules: [{ method: "POST", path_prefix: "/v1/chat/runs/", status: 503, body: "{\"detail\":\"busy\"}" }] });
  const from = Date.now();
  await sendWithEnter("Уточняю");
  await waitFor(client, `document.getElementById("chat-error").textContent !== ""`, { what: "the error line" });
  assert.doesNotMatch(await client.eval("main", textOf("chat-error")), /503|busy|detail/);
  assert.equal(await client.eval("main", `document.getElementById("chat-input").value`), "Уточняю");
  const stored = await client.eval("main", `Object.keys(localStorage).filter((k) => k.startsWith("yuvoai.intervention-draft.v1:"))`);
  assert.equal(stored.length, 1);

  scriptStandIn(profile, { run_scripts: [{ events: [{ type: "thinking_start", delay_ms: 60000 }] }] });
  await client.eval("main", `(document.getElementById("chat-input").dispatchEvent(new KeyboardEvent("keydown", { key: "Enter", bubbles: true, cancelable: true })), true)`);
  await waitFor(client, `Object.keys(localStorage).every((k) => !k.startsWith("yuvoai.intervention-draft.v1:"))`, { what: "the record acknowledged" });
  const sent = requests((r) => r.method === "POST" && r.path.endsWith("/intervene") && since(from)(r));
  assert.equal(sent.length, 2);
  assert.equal(sent[0].path, sent[1].path);
  assert.equal(sent[0].body.client_message_id, sent[1].body.client_message_id);
  assert.match(sent[1].body.client_message_id, /^i_[0-9a-f]{32}$/);
  assert.equal(sent[1].body.partial_output, "Начало ответа");
  assert.equal(await client.eval("main", textOf("chat-run-state")), "В очереди");
  // End the long child run so the next test starts idle.
  await client.eval("main", `(document.getElementById("stop-chat-run").click(), true)`);
  await waitFor(client, runIdle, { what: "the stopped run" });
});

// The stand-in's slow stop answers "running" to the stop and to the first read, and sends no
// cancellation on the stream before a read has said "cancelled": the page must wait for the
// read, not the stream.
test("a stop answered running keeps the draft, reads until the run is cancelled and finishes it", async () => {
  await newChat();
  scriptStandIn(profile, { run_scripts: [{ stop_running_reads: 2, events: [
    { type: "run.started" },
    { type: "token", data: { t: "Частичный ответ" } },
    { type: "token", data: { t: "…" }, delay_ms: 60000 },
  ] }] });
  await sendWithEnter("Стоп-тест");
  await waitFor(client, `${lastCardText} === "Частичный ответ"`, { what: "the draft" });
  // The moment the stop button hides, in the page's own clock.
  await client.eval("main", `(() => {
    const button = document.getElementById("stop-chat-run");
    window.__stopHiddenAt = 0;
    new MutationObserver((changes, observer) => {
      if (button.hidden) { window.__stopHiddenAt = Date.now(); observer.disconnect(); }
    }).observe(button, { attributes: true, attributeFilter: ["hidden"] });
    return true;
  })()`);
  const from = Date.now();
  await client.eval("main", `(document.getElementById("stop-chat-run").click(), true)`);
  await waitFor(client, runIdle, { what: "the finished run" });
  const [stop, ...more] = requests((r) => r.path.endsWith("/stop") && since(from)(r));
  assert.equal(more.length, 0);
  assert.equal(stop.body.partial_output, "Частичный ответ");
  const run = stop.path.split("/")[4];
  const reads = requests((r) => r.method === "GET" && r.path === `/v1/chat/runs/${run}` && since(from)(r));
  assert.ok(reads.length >= 2, JSON.stringify(reads.map((r) => r.time_ms)));
  assert.ok(reads[1].time_ms - reads[0].time_ms >= 350, `${reads[1].time_ms - reads[0].time_ms} ms`);
  // Only the second read said "cancelled"; the page finished no earlier.
  const hiddenAt = await client.eval("main", "window.__stopHiddenAt");
  assert.ok(hiddenAt >= reads[1].time_ms, `hidden ${hiddenAt - reads[1].time_ms} ms after the second read`);
  assert.ok((await client.eval("main", lastCardText)).startsWith("Частичный ответ"));
});

test("the picker posts the preset with the seeded revision; a model that cannot load and a stale revision", async () => {
  await openChat("Подготовка к тестам");
  await delay(300);
  const openMenu = async () => {
    await client.eval("main", `(document.getElementById("chat-model").click(), true)`);
    await waitFor(client, `!document.getElementById("chat-model-menu").hidden`, { what: "the menu" });
  };
  const choose = (name) => client.eval("main", `(() => {
    const options = [...document.querySelectorAll("#chat-model-options .model-option")];
    const option = options.find((b) => b.textContent === ${js(name)});
    if (!option) return options.map((b) => b.textContent).join(", ");
    option.click();
    return true;
  })()`);
  await openMenu();
  const offered = await client.eval("main", `[...document.querySelectorAll("#chat-model-options .model-option")].map((b) => b.textContent)`);
  assert.ok(offered.includes("YuvoAI Oslen"), JSON.stringify(offered));
  assert.ok(!offered.some((name) => name.startsWith("Голосовой")), JSON.stringify(offered));
  const settings = await client.eval("main", `DesktopBridge.core.invoke("desktop_chat_execution_settings", { chatId: "chat-task-source" })`);
  const preset = settings.available.find((entry) => entry.model_id === "yuvo_high").preset_id;
  const from = Date.now();
  assert.equal(await choose("YuvoAI Oslen"), true);
  await waitFor(client, `!document.getElementById("chat-model").disabled && document.getElementById("chat-model-label").textContent.startsWith("YuvoAI Oslen")`,
    { what: "the new selection" });
  const [posted] = requests((r) => r.method === "POST" && r.path.endsWith("/execution-settings") && since(from)(r));
  assert.equal(posted.body_text, js({ expected_revision: settings.selection.revision, load_model: true, preset_id: preset, thinking_level: null }));

  scriptStandIn(profile, { rules: [{ method: "POST", path: "/v1/chat/chats/chat-task-source/execution-settings", body: "{\"ok\":true,\"load_error\":true}" }] });
  await openMenu();
  assert.equal(await choose("YuvoAI Tarvin"), true);
  await waitFor(client, `${textOf("chat-model-note")} !== "" && ${textOf("chat-model-note")} !== "Сохраняю настройки…"`, { what: "the note" });
  assert.equal(await client.eval("main", textOf("chat-model-note")), "Выбор сохранён. Модель загрузится при следующем сообщении.");

  scriptStandIn(profile, { rules: [{ method: "POST", path: "/v1/chat/chats/chat-task-source/execution-settings", status: 409, body: "{\"detail\":\"revision_conflict\"}" }] });
  await openMenu();
  // The rule above answered without saving, so the selection is still "YuvoAI Oslen".
  assert.equal(await choose("YuvoAi Quarro"), true);
  await waitFor(client, `${textOf("chat-model-note")} !== "" && ${textOf("chat-model-note")} !== "Сохраняю настройки…"`, { what: "the conflict note" });
  assert.equal(await client.eval("main", textOf("chat-model-note")), "Данные изменились. Обновите их и повторите действие.");
  scriptStandIn(profile, {});
});

test("approvals of the open chat: a card within 3 s, a refusal keeps it, a poll failure is reported, allowing removes it", async () => {
  await openChat("Подготовка к тестам");
  const cards = `document.querySelectorAll("#chat-approvals article").length`;
  await waitFor(client, `${cards} === 1`, { timeoutMs: 3500, what: "the approval card" });
  const button = (index) => `document.querySelectorAll("#chat-approvals article button")[${index}]`;

  scriptStandIn(profile, { rules: [{ method: "POST", path_prefix: "/v1/work/tasks/task-approval/integrations/approvals/", status: 409, body: "{\"detail\":\"version_conflict\"}" }] });
  await client.eval("main", `(${button(0)}.click(), true)`);
  await waitFor(client, `${textOf("chat-error")} !== ""`, { what: "the refusal" });
  assert.equal(await client.eval("main", `${button(0)}.disabled`), false);
  assert.equal(await client.eval("main", cards), 1);

  scriptStandIn(profile, { rules: [{ method: "GET", path: "/v1/chat/chats/chat-task-source/approvals", status: 503, body: "{}" }] });
  const status = `document.querySelector(".approval-connection")`;
  await waitFor(client, `!${status}.hidden`, { timeoutMs: 4000, what: "the poll failure" });
  assert.equal(await client.eval("main", `${status}.textContent`), "Не удалось обновить запросы подтверждения. Повторяю подключение…");
  scriptStandIn(profile, {});
  await waitFor(client, `${status}.hidden`, { timeoutMs: 4000, what: "the status hidden again" });

  const from = Date.now();
  await client.eval("main", `(${button(0)}.click(), true)`);
  await waitFor(client, `${cards} === 0`, { what: "the card gone" });
  const [decision] = requests((r) => r.method === "POST" && r.path.endsWith("/decision") && since(from)(r));
  assert.equal(decision.path, "/v1/work/tasks/task-approval/integrations/approvals/op-run-tests/decision");
  assert.deepEqual(Object.keys(decision.body), ["decision", "expected_version", "operation_sha256"]);
  assert.equal(decision.body.decision, "approve");
  assert.equal(decision.body.expected_version, 1);
  assert.match(decision.body.operation_sha256, /^[0-9a-f]{64}$/);
});

test("an expired sign-in during a stream shows the sign-in panel with its reason", async () => {
  await newChat();
  scriptStandIn(profile, {
    run_scripts: [{ events: [{ type: "run.started" }, { type: "desktop.auth_expired", delay_ms: 300 }, { type: "token", delay_ms: 60000 }] }],
  });
  await sendWithEnter("Последний");
  await delay(100);
  scriptStandIn(profile, {
    run_scripts: [{ events: [{ type: "run.started" }, { type: "desktop.auth_expired", delay_ms: 300 }, { type: "token", delay_ms: 60000 }] }],
    rules: [{ method: "GET", path: "/v1/auth", body: "{\"authenticated\":false}" }],
  });
  await waitFor(client, visible("login-panel"), { what: "the sign-in panel" });
  assert.equal(await client.eval("main", textOf("login-error")), "Сессия завершилась. Войдите в аккаунт снова.");
});
