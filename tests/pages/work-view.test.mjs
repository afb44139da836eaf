import { test } from "node:test";
import assert from "node:assert/strict";
import { flowOf, mountWorkView, settle } from "./work-fakes.mjs";

const text = (node) => node.textContent.replace(/\s+/g, " ").trim();

test("the task list: rows, count, an unnamed row and a row without a chat", async () => {
  const view = await mountWorkView({ rows: [{ goal: "без id", chat_id: "c9" }, { task_id: "t3", goal: "Без чата" }] });
  assert.equal(view.$("tasks-count").textContent, "2");
  const buttons = [...view.$("tasks-list").querySelectorAll(".task-row")];
  assert.deepEqual(buttons.map((button) => button.textContent), ["Без чата"]);
  const remove = view.$("tasks-list").querySelector(".task-delete-button");
  assert.equal(remove.disabled, true);
  assert.equal(remove.getAttribute("aria-label"), "Удалить чат: Без чата");
  view.close();

  const empty = await mountWorkView({ rows: [] });
  assert.equal(text(empty.$("tasks-list")), "Здесь появятся ваши задачи");
  empty.close();
});

// The list is read again on every poll and keeps the rows that read the same; whatever it kept,
// it must read as a list drawn from nothing, and a kept row deletes the task as last read.
test("the task list read again: unchanged rows kept, changed rows redrawn", async () => {
  const rows = [
    { task_id: "t1", goal: "Почини тесты", chat_id: "c1", phase: "running" },
    { task_id: "t2", goal: "Вторая", chat_id: "c2", phase: "paused" },
    { task_id: "t3", goal: "Третья", phase: "paused" },
  ];
  const view = await mountWorkView({ rows });
  const list = view.$("tasks-list");
  const before = [...list.children];
  rows[0] = { ...rows[0], chat_id: "c1-moved", phase: "paused" };
  rows[1] = { ...rows[1], goal: "Вторая, переименованная" };
  rows[2] = { ...rows[2], chat_id: "c3" };
  rows.splice(1, 0, { task_id: "t4", goal: "Новая", chat_id: "c4" });
  await view.work.refreshTasks();
  await view.work.selectTask("t3");
  await settle();
  const fresh = await mountWorkView({ rows });
  await fresh.work.selectTask("t3");
  await settle();
  assert.equal(list.outerHTML, fresh.$("tasks-list").outerHTML);
  const after = [...list.children];
  assert.equal(after[0], before[0], "a row that reads the same is kept");
  assert.notEqual(after[2], before[1], "a renamed row is drawn again");
  assert.notEqual(after[3], before[2], "a row that gained its chat is drawn again");
  fresh.close();

  after[0].querySelector(".task-delete-button").click();
  view.$("chat-delete-form").dispatchEvent(new view.page.window.Event("submit", { cancelable: true }));
  await settle(8);
  assert.deepEqual(view.bridge.named("desktop_delete_chat")[0].args, { chatId: "c1-moved" });
  view.close();
});

test("task B opened while A's status loads: only B is drawn", async () => {
  let answerA;
  const view = await mountWorkView({
    handlers: {
      desktop_status: ({ taskId }) =>
        taskId === "t1" ? new Promise((resolve) => (answerA = resolve)) : flowOf({ task_id: "t2", phase: "paused", goal: "Вторая" }),
    },
  });
  const a = view.work.selectTask("t1");
  await view.work.selectTask("t2");
  answerA(flowOf({ goal: "Первая", phase: "completed" }));
  await a;
  await settle();
  assert.equal(view.$("task-title").textContent, "Вторая");
  assert.equal(view.$("task-phase").textContent, "Приостановлена");
  assert.equal(view.work.taskCurrentPhase, "paused");
  assert.match(text(view.$("task-summary")), /^Вторая/);
  assert.equal(view.$("tasks-list").querySelector(".task-row.active").textContent, "Вторая");
  view.close();
});

test("stories of completed tasks: the report alone, or the completion note", async () => {
  const report = {
    id: "m2",
    role: "assistant",
    content: "Все тесты зелёные.",
    lifecycle_status: "completed",
    response_meta: { engineer_progress_run_id: "r1", engineer_progress_v1: [{ id: "c1", kind: "commentary", text: "Смотрю" }] },
  };
  // The same report without saved steps: its place in the history holds nothing to show.
  const bare = { ...report, id: "m3", response_meta: { engineer_progress_run_id: "r3" } };
  const transcripts = { c1: [{ id: "m1", role: "user", content: "Почини тесты" }, report], c3: [{ id: "m4", role: "user", content: "Почини тесты" }, bare] };
  const view = await mountWorkView({
    rows: [
      { task_id: "t1", goal: "Почини тесты", chat_id: "c1", phase: "completed" },
      { task_id: "t2", goal: "Вторая", chat_id: "c2", phase: "completed" },
      { task_id: "t3", goal: "Почини тесты", chat_id: "c3", phase: "completed" },
    ],
    flows: {
      t1: flowOf({ phase: "completed", last_run_id: "r1" }),
      t2: flowOf({ task_id: "t2", phase: "completed", completion: { source_status: "applied", checks_status: "passed" } }),
      t3: flowOf({ task_id: "t3", phase: "completed", last_run_id: "r3" }),
    },
    handlers: { desktop_chat_messages: ({ chatId }) => ({ messages: transcripts[chatId] ?? [] }) },
  });
  for (const [id, history] of [
    ["t1", [["task-request", "Почини тесты"], ["task-outcome", "Смотрю"]]],
    ["t3", [["task-request", "Почини тесты"]]],
  ]) {
    await view.work.selectTask(id);
    await settle();
    const blocks = [...view.$("task-summary").children];
    assert.deepEqual(blocks.map((block) => block.className), ["task-work-history", "task-outcome task-final-report"], id);
    assert.equal(blocks[0].open, false);
    assert.equal(blocks[0].querySelector("summary").textContent, "Ход работы");
    assert.deepEqual([...blocks[0].children].slice(1).map((block) => [block.className, text(block)]), history, id);
    assert.equal(text(blocks[1]), "Все тесты зелёные.");
    assert.equal(view.$("task-summary").querySelector(".task-final-status"), null);
    assert.equal(view.$("task-live").hidden, true);
  }

  await view.work.selectTask("t2");
  await settle();
  assert.equal(text(view.$("task-summary").querySelector(".task-result-note")), "Изменения внесены в файлы проекта. Проверки пройдены.");
  view.close();
});

test("sending from the composer: resume, clarification, ordinary message, or nothing", async () => {
  const cases = [
    ["paused without a run resumes", flowOf({ task_id: "t2", phase: "paused" }), "desktop_resume_task"],
    ["paused with the followed run clarifies", flowOf({ task_id: "t2", phase: "paused", active_run_id: "r5" }), "desktop_intervene_chat_run"],
    ["completed posts into the task's chat", flowOf({ task_id: "t2", phase: "completed" }), "desktop_send_chat_message"],
    ["pause requested sends nothing", flowOf({ task_id: "t2", phase: "pause_requested", active_run_id: "r5" }), null],
  ];
  for (const [name, flow, command] of cases) {
    const view = await mountWorkView({
      flows: { t2: flow },
      handlers: { desktop_chat_active_run: () => (flow.active_run_id ? { active: true, run_id: "r5", status: "running" } : { active: false }) },
    });
    await view.work.selectTask("t2");
    await settle(8);
    const before = view.bridge.calls.length;
    await view.send("Продолжай");
    const sent = view.bridge.calls.slice(before).map((call) => call.name)
      .filter((call) => ["desktop_resume_task", "desktop_intervene_chat_run", "desktop_send_chat_message"].includes(call));
    assert.deepEqual(sent, command ? [command] : [], name);
    if (command === "desktop_resume_task") {
      assert.deepEqual(view.bridge.named("desktop_resume_task")[0].args, {
        taskId: "t2", expectedRevision: 3, message: "Продолжай", artifactIds: [],
      });
      assert.equal(view.$("stop-chat-run").hidden, true, name);
    }
    if (command === "desktop_send_chat_message") assert.equal(view.bridge.named("desktop_send_chat_message")[0].args.chatId, "c2");
    if (!command) assert.equal(view.$("chat-send").disabled, true, name);
    view.close();
  }
});

test("a resume answered without its run is refused and keeps the text", async () => {
  const view = await mountWorkView({
    flows: { t2: flowOf({ task_id: "t2", phase: "paused" }) },
    handlers: { desktop_resume_task: () => ({ ok: true }) },
  });
  await view.work.selectTask("t2");
  await settle(8);
  await view.send("Продолжай");
  assert.equal(view.$("chat-error").textContent, "Не удалось продолжить задачу. Сообщение сохранено в поле ввода.");
  assert.equal(view.$("chat-input").value, "Продолжай");
  view.close();
});

test("the access menu closes only when another task opens", async () => {
  const view = await mountWorkView();
  await view.work.selectTask("t1");
  const menu = view.$("access-menu");
  menu.open = true;
  await view.work.selectTask("t1");
  await view.timers.advance(5000);
  assert.equal(menu.open, true, "refreshes of the same task leave it open");
  await view.work.selectTask("t2");
  assert.equal(menu.open, false);
  await settle(8);
  view.close();
});

test("the poll re-reads the open task every 5 s, not while hidden or while an edit is open", async () => {
  const view = await mountWorkView();
  await view.work.selectTask("t1");
  view.work.startPoll();
  const reads = () => view.bridge.named("desktop_status").length;
  const start = reads();
  await view.timers.advance(4999);
  assert.equal(reads(), start);
  await view.timers.advance(1);
  assert.equal(reads(), start + 1);
  view.state.visible = false;
  await view.timers.advance(15000);
  assert.equal(reads(), start + 1);
  view.state.visible = true;
  view.state.editing = true;
  await view.timers.advance(5000);
  assert.equal(reads(), start + 1);
  view.close();
});

test("stop, confirmation mode and deleting the open task", async () => {
  const view = await mountWorkView({ flows: { t1: flowOf({ active_run_id: "r1" }) } });
  await view.work.selectTask("t1");
  await settle();
  assert.equal(view.$("work-confirmation-label").textContent, "Запрашивать разрешения");
  assert.equal(view.$("work-confirmation").querySelector('input[value="ask"]').checked, true);
  assert.equal(view.$("work-composer-host").contains(view.$("shared-chat-composer")), true);
  assert.equal(view.$("chat-input").placeholder, "Уточните задачу для Инженера…");

  let reads = view.bridge.named("desktop_status").length;
  view.$("stop-chat-run").click();
  await settle(8);
  assert.deepEqual(view.bridge.named("desktop_stop_task")[0].args, { taskId: "t1" });
  assert.equal(view.bridge.named("desktop_status").length, reads + 1, "the status is read again at once");

  reads = view.bridge.named("desktop_status").length;
  const full = view.$("work-confirmation").querySelector('input[value="full"]');
  full.checked = true;
  full.dispatchEvent(new view.page.window.Event("change"));
  await settle(8);
  assert.deepEqual(view.bridge.named("desktop_task_confirmation")[0].args, { taskId: "t1", mode: "full" });
  assert.equal(view.bridge.named("desktop_status").length, reads + 1);

  view.work.openDeleteTask({ task_id: "t1", chat_id: "c1", goal: "Почини тесты" });
  assert.equal(view.$("chat-delete-dialog").hasAttribute("open"), true);
  view.$("chat-delete-form").dispatchEvent(new view.page.window.Event("submit", { cancelable: true }));
  await settle(8);
  assert.deepEqual(view.bridge.named("desktop_delete_chat")[0].args, { chatId: "c1" });
  assert.equal(view.work.selectedTaskId, "");
  assert.equal(view.$("task-content").hidden, true);
  assert.equal(view.$("work-welcome").hidden, false);
  view.close();
});

test("signing out closes the open task and its stream; nothing of it is read again", async () => {
  const view = await mountWorkView({ flows: { t1: flowOf({ active_run_id: "r1" }) } });
  await view.work.selectTask("t1");
  await settle();
  view.sources.last().open();
  view.state.authenticated = false;
  view.work.signedOut();
  view.state.authenticated = true;
  assert.equal(view.sources.last().closed, true);
  assert.equal(view.$("task-content").hidden, true);
  view.work.startPoll();
  const reads = view.bridge.named("desktop_status").length;
  await view.timers.advance(10000);
  assert.equal(view.bridge.named("desktop_status").length, reads);
  view.close();
});

test("the live run shows in the task and a finished run reads the task again", async () => {
  const view = await mountWorkView({ flows: { t1: flowOf({ active_run_id: "r1" }) } });
  await view.work.selectTask("t1");
  await settle();
  const source = view.sources.opened.find((item) => item.url.includes("/runs/r1/"));
  source.open();
  for (let i = 0; i < 100; i++) source.emit("output.delta", { text: "." }, String(i));
  source.emit("task.progress.delta", { channel: "commentary", text: "Смотрю тесты", segment_id: "s1" }, "c1");
  view.flush();
  assert.equal(view.$("task-live").hidden, false);
  assert.equal(text(view.$("task-live-text")), ".".repeat(100));
  assert.equal(text(view.$("task-activity")), "Смотрю тесты");
  const reads = view.bridge.named("desktop_status").length;
  source.emit("run.completed", {}, "end");
  await settle();
  assert.equal(view.bridge.named("desktop_status").length, reads + 1);
  view.close();
});

// The pane's own hook asks about the browser only while the repository reports one, as the
// main window's does; a newly opened task has none loaded until its repository answers.
test("a newly opened task's browser is asked about once its repository answers, in the work view only", async () => {
  let loaded = false;
  const answers = [];
  const shown = [];
  const view = await mountWorkView({
    panes: {
      repositoryLoaded: () => loaded,
      loadRepository: () => new Promise((resolve) => answers.push(() => ((loaded = true), resolve()))),
      resetRepository: () => (loaded = false),
      showBrowser: (id) => loaded && shown.push(id),
    },
  });
  await view.work.selectTask("t1");
  assert.deepEqual(shown, []);
  answers.shift()();
  await settle();
  assert.deepEqual(shown, ["t1"], "without waiting for the next poll");

  await view.work.selectTask("t2");
  view.state.view = "chat";
  answers.shift()();
  await settle();
  assert.deepEqual(shown, ["t1"], "the chat view shows no tools pane");

  view.state.view = "work";
  await view.work.selectTask("t1");
  await view.work.selectTask("t2");
  answers.shift()();
  await settle();
  assert.deepEqual(shown, ["t1"], "the task was left before its repository answered");
  answers.shift()();
  await settle();
  assert.deepEqual(shown, ["t1", "t2"]);
  view.close();
});

test("the repository loads when the task changes, and on every read while none is loaded", async () => {
  const loads = [];
  let loaded = false;
  const view = await mountWorkView({
    panes: { repositoryLoaded: () => loaded, loadRepository: (id) => loads.push(id), resetRepository: () => loads.push("reset") },
  });
  await view.work.selectTask("t1");
  await view.work.selectTask("t1");
  assert.deepEqual(loads, ["reset", "t1", "t1"], "none loaded yet: the poll tries again");
  loaded = true;
  await view.work.selectTask("t1");
  assert.deepEqual(loads, ["reset", "t1", "t1"]);
  await view.work.selectTask("t2");
  assert.deepEqual(loads.slice(3), ["reset", "t2"]);
  await settle(8);
  view.close();
});
