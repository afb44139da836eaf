// The work view in the real client against the stand-in's seeded tasks: creating a task and
// following its run, a broken stream resumed after its last event, the running task's card in
// the chat view, resuming, stopping, the confirmation mode, an integration approval, deleting a
// task, the poll (and none while the window is hidden), an expired sign-in and a sign-out with a
// task open. The control file scripts runs and odd answers; the request log shows what was sent.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { setTimeout as delay } from "node:timers/promises";
import {
  armVisibility, DEV_ACCOUNT, nextVisibility, scriptStandIn, sendWithEnter as typeAndEnter, signIn, standInRequests, startSignedIn, textOf, visible,
  switchView, waitFor, waitForRequests,
} from "./lib/main-page.mjs";

let client;
let profile;
before(async () => {
  ({ client, profile } = await startSignedIn());
  await switchTo("work");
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
const sendWithEnter = (text) => typeAndEnter(client, text);
const isStatusRead = (id, from) => (r) => r.method === "GET" && r.path === `/v1/work/tasks/${id}` && since(from)(r);
const statusReads = (id, from) => requests(isStatusRead(id, from));
const switchTo = (view) => switchView(client, view);
// A new task from the start screen, as the user starts one.
const newTask = (goal) => client.eval("main", `(() => {
  document.getElementById("new-chat").click();
  document.getElementById("task-goal").value = ${js(goal)};
  document.getElementById("task-submit").click();
  return true;
})()`);
const card = (host) => `document.querySelector("#${host} .engineer-activity-count")?.textContent`;
const cardHint = (host) => `document.querySelector("#${host} .engineer-activity-hint")?.textContent`;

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
  // The form starts in the working folder of the access settings once they are read.
  await waitFor(client, `document.getElementById("task-workspace").value === "ws-demo"`, { what: "the working folder" });
  const from = Date.now();
  await client.eval("main", `(() => {
    document.getElementById("task-goal").value = "Почини тесты";
    document.getElementById("task-submit").click();
    return true;
  })()`);
  await waitFor(client, `${visible("task-content")} && document.querySelector("#task-activity .work-commentary")`, { what: "the commentary" });
  const [created] = requests((r) => r.method === "POST" && r.path === "/v1/work/tasks" && since(from)(r));
  assert.deepEqual(created.body, { goal: "Почини тесты", mode: "auto", ui_locale: "ru", workspace_id: "ws-demo" });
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

// Notes the page's work stream sources (the only ones listening for commentary) and when each
// broke, so the test can tell the work stream's reconnection from the chat view's follower of
// the same run. Called with false, it puts the page's own method back.
const probeWorkSources = (on) => client.eval("main", on ? `(() => {
  const add = EventSource.prototype.addEventListener;
  window.__probe = { add, sources: [] };
  EventSource.prototype.addEventListener = function (type, handler, options) {
    if (type === "task.progress.delta" && !this.__probed) {
      const record = { created: Date.now(), errors: [] };
      this.__probed = record;
      window.__probe.sources.push(record);
      add.call(this, "error", () => record.errors.push(Date.now()));
    }
    return add.call(this, type, handler, options);
  };
  return true;
})()` : `(EventSource.prototype.addEventListener = window.__probe.add, true)`);

// The run goes on well past the reconnection: a run that ended before the page first read the
// task is shown from its saved story, and a stream never opened cannot be broken. The stand-in
// cuts the first connection that passes the event, and the chat view follows the same run: when
// its follower took the cut, the work stream never broke and the case starts again.
test("a broken work stream asks for a ticket after 1.5 s with its last event and loses no line", async (t) => {
  let broken = null;
  let attempt = 0;
  while (attempt < 3 && !broken) {
    attempt += 1;
    scriptStandIn(profile, { run_scripts: [{ drop_after_id: 3, events: [
      { type: "run.started" },
      { type: "task.progress.delta", data: { channel: "commentary", segment_id: "c1", text: "Один." }, delay_ms: 100 },
      { type: "task.progress.delta", data: { channel: "commentary", segment_id: "c2", text: "Два." }, delay_ms: 100 },
      { type: "task.progress.delta", data: { channel: "commentary", segment_id: "c3", text: "Три." }, delay_ms: 100 },
      { type: "run.completed", delay_ms: 30000 },
    ] }] });
    await probeWorkSources(true);
    const from = Date.now();
    try {
      await newTask("Проверь поток");
      await waitFor(client, `[...document.querySelectorAll("#task-activity .work-commentary")].length === 3`, { what: "all commentary" });
    } finally {
      await probeWorkSources(false);
    }
    const texts = await client.eval("main", `[...document.querySelectorAll("#task-activity .work-commentary")].map((p) => p.textContent)`);
    assert.deepEqual(texts, ["Один.", "Два.", "Три."]);
    const sources = await client.eval("main", "window.__probe.sources");
    if (sources[0]?.errors.length) broken = { from, sources };
  }
  assert.ok(broken, "the work stream was never the connection cut");
  t.diagnostic(`the work stream was cut on attempt ${attempt}`);
  const { from, sources } = broken;
  const brokeAt = sources[0].errors[0];
  assert.ok(sources.length >= 2, "a new source after the break");
  const id = await client.eval("main", `document.querySelector("#tasks-list .task-row.active").dataset.taskId`);
  const [first] = requests((r) => r.path.includes("/stream-ticket") && since(from)(r));
  const run = first.path.split("/")[4];
  const [again] = await waitForRequests(profile, (r) => r.path === `/v1/chat/runs/${run}/stream-ticket?after_id=${run.slice(4)}-3` && since(brokeAt)(r),
    { what: "a ticket after the last event" });
  // The poll reads the open task every 5 s and follows its run at once while it goes; only
  // without such a read in between is the new ticket the stream's own reconnection.
  const pollBetween = statusReads(id, brokeAt).some((r) => r.time_ms <= again.time_ms);
  if (!pollBetween) assert.ok(again.time_ms - brokeAt >= 1500, `${again.time_ms - brokeAt} ms`);
});

test("the running task's chat shows its card in the chat view", async () => {
  await openTask("Добавить подсчёт строк в вывод");
  await waitFor(client, `${taskOpen("Добавить подсчёт строк в вывод")} && ${card("task-engineer-activity")} === "2"`, { what: "the task's card" });
  assert.equal(await client.eval("main", cardHint("task-engineer-activity")), "1 работает");
  await waitFor(client, `document.getElementById("chat-input").placeholder === "Уточните задачу для Инженера…"`, { what: "the composer on the task's chat" });
  await switchTo("chat");
  await waitFor(client, `${visible("chat-engineer-activity")} && ${card("chat-engineer-activity")} === "2"`, { what: "the chat view's card" });
  assert.equal(await client.eval("main", cardHint("chat-engineer-activity")), "1 работает");
  assert.equal(await client.eval("main", visible("integration-approvals")), false, "the task's approvals stay in the work view");
  await switchTo("work");
  await waitFor(client, `document.querySelectorAll("#tasks-list .task-row").length >= 6`, { what: "the task list again" });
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
  const stops = await waitForRequests(profile, (r) => r.method === "POST" && r.path === "/v1/work/tasks/task-running/stop" && since(from)(r), { what: "the stop" });
  assert.deepEqual(stops[0].body, {});
  const [read] = await waitForRequests(profile, isStatusRead("task-running", stops[0].time_ms), { what: "the status after the stop" });
  // Under a loaded machine the page takes the stop's answer late; the page test proves "at once".
  assert.ok(read.time_ms - stops[0].time_ms < 2000, `${read.time_ms - stops[0].time_ms} ms`);
  assert.equal(requests((r) => r.method === "POST" && r.path === "/v1/work/tasks/task-running/stop" && since(from)(r)).length, 1);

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

test("the open task is read every 5 s, and not while the window is hidden", async () => {
  await openTask("Собрать под Windows");
  await waitFor(client, taskOpen("Собрать под Windows"), { what: "the blocked task" });
  const from = Date.now();
  const reads = (await waitForRequests(profile, isStatusRead("task-blocked", from), { count: 3, timeoutMs: 20000, what: "three polls" }))
    .map((r) => r.time_ms);
  const gaps = reads.slice(1).map((t, i) => t - reads[i]);
  assert.ok(gaps.every((gap) => gap >= 4000 && gap <= 6000), JSON.stringify(gaps));

  await armVisibility(client);
  assert.equal((await client.ctl("close", "main")).code, 0);
  const { state: hidden, at: hiddenAt } = await nextVisibility(client);
  assert.equal(hidden, "hidden");
  // What must not happen can only be watched for a while: a little more than one poll period.
  await delay(6000);
  // A read already on its way as the window hid may still arrive.
  assert.deepEqual(statusReads("task-blocked", hiddenAt + 1000).map((r) => r.time_ms - hiddenAt), []);

  await armVisibility(client);
  assert.equal((await client.ctl("tray-menu", "open")).code, 0);
  const { state, at: shownAt } = await nextVisibility(client);
  assert.equal(state, "visible");
  await waitForRequests(profile, isStatusRead("task-blocked", shownAt), { timeoutMs: 7000, what: "a poll after showing" });
});

test("a task whose id holds \".\", \":\" and \"_\" opens with its reply, read under that id", async () => {
  const from = Date.now();
  await openTask("Свести отчёт за квартал");
  await waitFor(client, taskOpen("Свести отчёт за квартал"), { what: "the task" });
  await waitFor(client, `document.getElementById("task-content").textContent.includes("Отчёт за квартал сведён в одну таблицу.")`,
    { what: "the task's reply" });
  assert.ok(requests((r) => r.method === "GET" && r.path === "/v1/work/tasks/task:2026.q1_b" && since(from)(r)).length >= 1);
  assert.ok(requests((r) => r.method === "GET" && r.path.startsWith("/v1/chat/chats/chat-task:2026.q1_b/messages") && since(from)(r)).length >= 1);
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

test("an expired sign-in on the work stream shows the sign-in panel; after a sign-out with a task open no old task is read", async () => {
  scriptStandIn(profile, { run_scripts: [{ events: [
    { type: "run.started" },
    { type: "desktop.auth_expired", delay_ms: 500 },
    { type: "task.progress.delta", data: { channel: "commentary", text: "поздно" }, delay_ms: 60000 },
  ] }], rules: [{ method: "GET", path: "/v1/auth", body: "{\"authenticated\":false}" }] });
  await newTask("Истечёт");
  await waitFor(client, visible("login-panel"), { what: "the sign-in panel" });
  assert.equal(await client.eval("main", textOf("login-error")), "Сессия завершилась. Войдите в аккаунт снова.");
  const ended = Date.now();
  await delay(3500);
  assert.equal(requests((r) => r.path.includes("/stream-ticket") && since(ended)(r)).length, 0, "no further ticket");

  scriptStandIn(profile, {});
  assert.equal(await client.eval("main", `document.querySelectorAll("#tasks-list .task-row").length`), 0);
  await signIn(client, DEV_ACCOUNT);
  await waitFor(client, visible("app-shell"), { what: "the frame again" });
  assert.equal(await client.eval("main", visible("task-content")), false);

  // A plain sign-out with a task open: the next sign-in starts on the start screen and the old
  // task is never read again.
  await switchTo("work");
  await waitFor(client, `document.querySelectorAll("#tasks-list .task-row").length >= 6`, { what: "the task list" });
  await openTask("Собрать под Windows");
  await waitFor(client, taskOpen("Собрать под Windows"), { what: "the blocked task" });
  await client.eval("main", `(document.getElementById("account-menu").click(), document.getElementById("logout").click(), true)`);
  await waitFor(client, visible("login-panel"), { what: "the sign-in panel after signing out" });
  await signIn(client, DEV_ACCOUNT);
  await waitFor(client, visible("app-shell"), { what: "the frame after signing in" });
  const back = Date.now();
  await delay(6000);
  const statuses = requests((r) => r.method === "GET" && /^\/v1\/work\/tasks\/[^/]+$/.test(r.path) && since(back)(r));
  assert.deepEqual(statuses.map((r) => r.path), []);
  assert.equal(await client.eval("main", visible("task-content")), false);
});
