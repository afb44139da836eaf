// The work view in the real client against the stand-in's seeded tasks: creating a task and
// following its run, a broken stream resumed after its last event, resuming, stopping, the
// confirmation mode, an integration approval, deleting a task, the poll, and an expired
// sign-in. The control file scripts runs and odd answers; the request log shows what was sent.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { setTimeout as delay } from "node:timers/promises";
import { scriptStandIn, signIn, DEV_ACCOUNT, standInRequests, startSignedIn, textOf, visible, waitFor } from "./lib/main-page.mjs";

let client;
let profile;
before(async () => {
  ({ client, profile } = await startSignedIn());
  await client.eval("main", `(() => {
    const mode = document.getElementById("app-mode");
    mode.value = "work";
    mode.dispatchEvent(new Event("change"));
    return true;
  })()`);
  await waitFor(client, `document.querySelectorAll("#tasks-list .task-row").length >= 6`, { what: "the seeded tasks" });
});
after(async () => { await client?.stop(); });

const js = (value) => JSON.stringify(value);
const requests = (test) => standInRequests(profile).filter(test);
const since = (time) => (r) => r.time_ms >= time;
const openTask = (label) => client.eval("main", `(() => {
  const row = [...document.querySelectorAll("#tasks-list .task-row")].find((r) => r.textContent === ${js(label)});
  row.click();
  return true;
})()`);
const taskOpen = (title) => `${visible("task-content")} && ${textOf("task-title")} === ${js(title)} && ${textOf("task-phase")} !== ""`;
const sendWithEnter = (text) => client.eval("main", `(() => {
  const field = document.getElementById("chat-input");
  field.value = ${js(text)};
  field.dispatchEvent(new Event("input"));
  field.dispatchEvent(new KeyboardEvent("keydown", { key: "Enter", bubbles: true, cancelable: true }));
  return true;
})()`);
const statusReads = (id, from) => requests((r) => r.method === "GET" && r.path === `/v1/work/tasks/${id}` && since(from)(r));

test("a new task goes out as typed, opens, and its run streams into the story and the card", async () => {
  scriptStandIn(profile, { run_scripts: [{ events: [
    { type: "run.started" },
    { type: "task.progress.delta", data: { channel: "commentary", segment_id: "c1", text: "Смотрю, какие тесты падают." }, delay_ms: 200 },
    { type: "tool.started", data: { activity_id: "a1", tool: "local.read_file" }, delay_ms: 200 },
    { type: "tool.completed", data: { activity_id: "a1", tool: "local.read_file", state: "completed" }, delay_ms: 200 },
    { type: "tool.started", data: { activity_id: "a2", tool: "local.search", show_in_activity: false }, delay_ms: 200 },
    { type: "output.delta", data: { segment_id: "s1", text: "Первая часть." }, delay_ms: 200 },
    { type: "output.delta", data: { segment_id: "s2", text: "Вторая часть." }, delay_ms: 200 },
    { type: "artifact.added", data: { artifact_id: "art-shot", name: "shot.png", mime: "image/png", media_kind: "image" }, delay_ms: 100 },
    { type: "task.activity", data: { schema: "yuvo.engineer.activity.v1", jobs: [
      { id: "j1", title: "Тесты", status: "running", started: true },
      { id: "j2", title: "Обзор", status: "queued", started: true },
    ], sources: [] }, delay_ms: 100 },
    { type: "run.completed", delay_ms: 3000 },
  ] }] });
  const from = Date.now();
  await client.eval("main", `(() => {
    document.getElementById("task-goal").value = "Почини тесты";
    document.getElementById("task-submit").click();
    return true;
  })()`);
  await waitFor(client, `${visible("task-content")} && document.querySelector("#task-activity .work-commentary")`, { what: "the commentary" });
  const [created] = requests((r) => r.method === "POST" && r.path === "/v1/work/tasks" && since(from)(r));
  assert.deepEqual(created.body, { goal: "Почини тесты", mode: "auto", ui_locale: "ru", workspace_id: "" });
  await waitFor(client, `document.querySelector("#task-engineer-activity .engineer-activity-count")?.textContent === "2"`, { what: "the card's count" });
  const live = await client.eval("main", `({
    rows: [...document.querySelectorAll("#task-activity .task-activity-row")].map((r) => r.textContent),
    text: document.getElementById("task-live-text").innerText,
    hint: document.querySelector("#task-engineer-activity .engineer-activity-hint").textContent,
    label: document.querySelector("#task-engineer-activity .engineer-activity-label").textContent,
  })`);
  assert.deepEqual(live.rows, ["Читает файл"], "the hidden tool row stays out of the timeline");
  assert.match(live.text, /Первая часть\.\s*\n\s*\n?\s*Вторая часть\./);
  assert.equal(live.label, "Субагенты");
  assert.equal(live.hint, "1 работает");

  const id = await client.eval("main", `document.querySelector("#tasks-list .task-row.active").dataset.taskId`);
  await waitFor(client, `${textOf("task-phase")} !== "Выполняется"`, { what: "the phase after the run" });
  // The script's delays put "run.completed" 4.4 s after the run's start.
  const ended = created.time_ms + 4400;
  // Under a loaded machine the page takes the stream's last events late; 2.5 s of slack.
  const reads = statusReads(id, ended - 200).filter((r) => r.time_ms <= ended + 2500);
  assert.ok(reads.length >= 1, "the task is read again when its run ends");
});

test("a broken work stream asks for a ticket after 1.5 s with its last event", async () => {
  scriptStandIn(profile, { run_scripts: [{ drop_after_id: 3, events: [
    { type: "run.started" },
    { type: "task.progress.delta", data: { channel: "commentary", segment_id: "c1", text: "Один." }, delay_ms: 100 },
    { type: "task.progress.delta", data: { channel: "commentary", segment_id: "c2", text: "Два." }, delay_ms: 100 },
    { type: "task.progress.delta", data: { channel: "commentary", segment_id: "c3", text: "Три." }, delay_ms: 100 },
    { type: "run.completed", delay_ms: 200 },
  ] }] });
  const from = Date.now();
  await client.eval("main", `(() => {
    document.getElementById("new-chat").click();
    document.getElementById("task-goal").value = "Проверь поток";
    document.getElementById("task-submit").click();
    return true;
  })()`);
  await waitFor(client, `[...document.querySelectorAll("#task-activity .work-commentary")].length === 3`, { what: "all commentary" });
  const texts = await client.eval("main", `[...document.querySelectorAll("#task-activity .work-commentary")].map((p) => p.textContent)`);
  assert.deepEqual(texts, ["Один.", "Два.", "Три."]);
  const tickets = requests((r) => r.path.includes("/stream-ticket") && since(from)(r));
  assert.ok(tickets.length >= 2, JSON.stringify(tickets.map((t) => t.path)));
  const run = tickets[0].path.split("/")[4];
  assert.match(tickets[1].path, new RegExp(`\\?after_id=${run.slice(4)}-3$`));
  assert.ok(tickets[1].time_ms - tickets[0].time_ms >= 1500, `${tickets[1].time_ms - tickets[0].time_ms} ms`);
});

test("resuming the paused task: a refusal keeps the text, then the message resumes it", async () => {
  await openTask("Обновить README под новую сборку");
  await waitFor(client, taskOpen("Обновить README под новую сборку"), { what: "the paused task" });
  await waitFor(client, `document.getElementById("chat-input").placeholder === "Уточните задачу для Инженера…" && !document.getElementById("chat-input").disabled`, { what: "the bound composer" });
  assert.equal(await client.eval("main", `document.getElementById("stop-chat-run").hidden`), true);

  scriptStandIn(profile, { rules: [{ method: "POST", path: "/v1/work/tasks/task-paused/resume", body: "{\"ok\":true}" }] });
  await sendWithEnter("Продолжай");
  await waitFor(client, `${textOf("chat-error")} !== ""`, { what: "the refusal" });
  assert.equal(await client.eval("main", textOf("chat-error")), "Не удалось продолжить задачу. Сообщение сохранено в поле ввода.");
  assert.equal(await client.eval("main", `document.getElementById("chat-input").value`), "Продолжай");

  scriptStandIn(profile, { run_ms: 60000 });
  const from = Date.now();
  await sendWithEnter("Продолжай");
  await waitFor(client, `${textOf("task-phase")} === "Выполняется"`, { what: "the resumed task" });
  const [resume] = requests((r) => r.method === "POST" && r.path === "/v1/work/tasks/task-paused/resume" && since(from)(r));
  assert.deepEqual(resume.body, { artifact_ids: [], expected_revision: 3, message: "Продолжай", ui_locale: "ru" });
});

test("stop and confirmation mode on the running task", async () => {
  await openTask("Добавить подсчёт строк в вывод");
  await waitFor(client, `${taskOpen("Добавить подсчёт строк в вывод")} && ${visible("stop-chat-run")}`, { what: "the running task" });
  let from = Date.now();
  await client.eval("main", `(document.getElementById("stop-chat-run").click(), true)`);
  await delay(1500);
  const stops = requests((r) => r.method === "POST" && r.path === "/v1/work/tasks/task-running/stop" && since(from)(r));
  assert.equal(stops.length, 1);
  assert.deepEqual(stops[0].body, {});
  const after = statusReads("task-running", stops[0].time_ms);
  assert.ok(after.length >= 1 && after[0].time_ms - stops[0].time_ms < 2000, "the status is read at once");

  from = Date.now();
  await client.eval("main", `(() => {
    const full = document.querySelector('#work-confirmation input[value="full"]');
    full.checked = true;
    full.dispatchEvent(new Event("change"));
    return true;
  })()`);
  await waitFor(client, `${textOf("work-confirmation-label")} === "Полный доступ"`, { what: "the new mode" });
  const [mode] = requests((r) => r.method === "POST" && r.path === "/v1/work/tasks/task-running/confirmation/full" && since(from)(r));
  assert.deepEqual(mode.body, {});
});

test("an integration approval: a malformed one is disabled, allowing posts the row's decision and the card goes", async () => {
  const digest = "A".repeat(64);
  scriptStandIn(profile, { rules: [{ method: "GET", path: "/v1/work/tasks/task-approval", body: js({
    task_id: "task-approval", phase: "waiting_approval", revision: 4, goal: "Прогнать тесты перед релизом",
    approvals: [{ operation_id: "op-x", operation_sha256: digest, version: 1, request: { kind: "local.run", command: "ls" } }],
  }) }] });
  await openTask("Прогнать тесты перед релизом");
  const buttons = `[...document.querySelectorAll("#integration-approval-list button")]`;
  await waitFor(client, `${buttons}.length === 2`, { what: "the malformed card" });
  assert.deepEqual(await client.eval("main", `${buttons}.map((b) => b.disabled)`), [true, true]);

  scriptStandIn(profile, {});
  await waitFor(client, `${buttons}.length === 2 && !${buttons}[0].disabled`, { timeoutMs: 8000, what: "the real card" });
  const from = Date.now();
  await client.eval("main", `(${buttons}[0].click(), true)`);
  await waitFor(client, `${buttons}.length === 0 && document.getElementById("integration-approvals").hidden`, { what: "the card gone" });
  const [decision] = requests((r) => r.method === "POST" && r.path.endsWith("/decision") && since(from)(r));
  assert.equal(decision.path, "/v1/work/tasks/task-approval/integrations/approvals/op-run-tests/decision");
  assert.equal(decision.body.decision, "approve");
  assert.equal(decision.body.expected_version, 1);
  assert.match(decision.body.operation_sha256, /^[0-9a-f]{64}$/);
});

test("the open task is read every 5 s", async () => {
  await openTask("Собрать под Windows");
  await waitFor(client, taskOpen("Собрать под Windows"), { what: "the blocked task" });
  const from = Date.now();
  await delay(11000);
  const reads = statusReads("task-blocked", from).map((r) => r.time_ms);
  assert.ok(reads.length >= 2, JSON.stringify(reads));
  const gap = reads[1] - reads[0];
  assert.ok(gap >= 4000 && gap <= 6000, `${gap} ms`);
});

test("deleting a task returns to the start screen and the row goes", async () => {
  await openTask("Добавить флаг --lines");
  await waitFor(client, taskOpen("Добавить флаг --lines"), { what: "the ready task" });
  await client.eval("main", `(() => {
    const row = [...document.querySelectorAll("#tasks-list .task-history-row")].find((r) => r.textContent.includes("Добавить флаг --lines"));
    row.querySelector(".task-delete-button").click();
    document.getElementById("chat-delete-confirm").click();
    return true;
  })()`);
  await waitFor(client, `${visible("work-welcome")} && !(${visible("task-content")})`, { what: "the start screen" });
  await waitFor(client, `![...document.querySelectorAll("#tasks-list .task-row")].some((r) => r.textContent === "Добавить флаг --lines")`, { what: "the row gone" });
  assert.equal(requests((r) => r.method === "POST" && r.path === "/v1/chat/chats/chat-task-ready/delete").length, 1);
});

test("an expired sign-in on the work stream shows the sign-in panel; signing in again opens no old task", async () => {
  scriptStandIn(profile, { run_scripts: [{ events: [
    { type: "run.started" },
    { type: "desktop.auth_expired", delay_ms: 500 },
    { type: "task.progress.delta", data: { channel: "commentary", text: "поздно" }, delay_ms: 60000 },
  ] }], rules: [{ method: "GET", path: "/v1/auth", body: "{\"authenticated\":false}" }] });
  await client.eval("main", `(() => {
    document.getElementById("new-chat").click();
    document.getElementById("task-goal").value = "Истечёт";
    document.getElementById("task-submit").click();
    return true;
  })()`);
  await waitFor(client, visible("login-panel"), { what: "the sign-in panel" });
  assert.equal(await client.eval("main", textOf("login-error")), "Сессия завершилась. Войдите в аккаунт снова.");
  const ended = Date.now();
  await delay(3500);
  assert.equal(requests((r) => r.path.includes("/stream-ticket") && since(ended)(r)).length, 0, "no further ticket");

  scriptStandIn(profile, {});
  const open = await client.eval("main", `[...document.querySelectorAll("#tasks-list .task-row")].length`);
  assert.equal(open, 0);
  await signIn(client, DEV_ACCOUNT);
  await waitFor(client, visible("app-shell"), { what: "the frame again" });
  const back = Date.now();
  await delay(6000);
  const statuses = requests((r) => r.method === "GET" && /^\/v1\/work\/tasks\/[^/]+$/.test(r.path) && since(back)(r));
  assert.deepEqual(statuses.map((r) => r.path), []);
  assert.equal(await client.eval("main", visible("task-content")), false);
});
