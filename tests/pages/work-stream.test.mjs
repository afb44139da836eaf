import { test } from "node:test";
import assert from "node:assert/strict";
import { createWorkStream, ROW_LIMIT, TEXT_LIMIT } from "../../desktop-ui/work-stream.js";
import { fakeBridge, fakeEventSources, fakeTimers, settle } from "./chat-fakes.mjs";

const GOOD_URL = "http://127.0.0.1:43137/v1/chat/runs/r1/events";

// One stream handle with every collaborator faked; frames run only when the test says so.
function harness({ ticketUrl = GOOD_URL, ticket, auth = { authenticated: true } } = {}) {
  const timers = fakeTimers();
  const sources = fakeEventSources();
  const frames = [];
  const renders = [];
  const finished = [];
  const activities = [];
  const teams = [];
  const logins = [];
  const bridge = fakeBridge({
    desktop_chat_stream_ticket: ticket ?? (() => ({ url: ticketUrl })),
  });
  const authReads = [];
  const stream = createWorkStream({
    invoke: bridge.invoke,
    render: (state) => renders.push(state),
    finish: (task) => finished.push(task),
    onActivity: (data) => activities.push(data),
    onTeam: (data, task) => teams.push({ data, task }),
    refreshAuth: async () => {
      authReads.push(1);
      return typeof auth === "function" ? auth() : auth;
    },
    showLogin: (text) => logins.push(text),
    EventSource: sources.EventSource,
    timers,
    frame: (step) => frames.push(step),
  });
  const flush = () => {
    const due = frames.splice(0);
    for (const step of due) step();
    return renders.at(-1);
  };
  return { stream, timers, sources, frames, renders, finished, activities, teams, logins, bridge, authReads, flush };
}

async function connected(options) {
  const h = harness(options);
  h.stream.follow("t1", "r1", true);
  await settle();
  h.sources.last().open();
  h.flush();
  return h;
}

test("events: duplicates, envelopes and bad data", async () => {
  const h = await connected();
  const src = h.sources.last();
  src.emit("output.delta", { text: "a" }, "1");
  src.emit("output.delta", { text: "a" }, "1");
  src.emit("token", { text: "b" }, "1");
  src.emit("token", { text: "c" });
  assert.equal(h.flush().text, "abc", "same id+type once; same id other type applied; no id applied");

  src.emit("output.delta", { type: "output.delta", data: { text: "d" } }, "2");
  src.emit("output.delta", "{not json", "3");
  src.emit("output.delta", { text: "e", run_id: "other" }, "4");
  assert.equal(h.flush().text, "abcd", "envelope read inside; unparsable and foreign-run events dropped");

  // The cursor is the last id taken, also from the dropped one; the id-less event left it alone.
  src.emit("token", { text: "f" });
  src.fail();
  await h.timers.advance(1500);
  assert.equal(h.bridge.named("desktop_chat_stream_ticket").at(-1).args.afterId, "4");
});

test("output segments, final text and commentary", async () => {
  const cases = [
    ["other segments read as paragraphs", [["output.delta", { text: "a", segment_id: "s1" }], ["output.delta", { text: "b", segment_id: "s2" }]], "a\n\nb"],
    ["same segment joins", [["output.delta", { text: "a", segment_id: "s1" }], ["output.delta", { text: "b", segment_id: "s1" }]], "ab"],
    ["no segment joins", [["output.delta", { text: "a" }], ["assistant_delta", { t: "b" }]], "ab"],
    ["an empty final keeps the text", [["token", { text: "a" }], ["run.final", { text: "" }]], "a"],
    ["a final text replaces it", [["token", { text: "a" }], ["final", { text: "whole" }]], "whole"],
  ];
  for (const [name, events, text] of cases) {
    const h = await connected();
    events.forEach(([type, data], i) => h.sources.last().emit(type, data, String(i + 1)));
    assert.equal(h.flush().text, text, name);
  }

  const h = await connected();
  const src = h.sources.last();
  src.emit("thinking.delta", { text: "private" }, "1");
  assert.equal(h.flush().stage, "Думает");
  src.emit("task.progress.delta", { channel: "commentary", text: "Смотрю тесты", segment_id: "c1" }, "2");
  src.emit("task.progress.delta", { channel: "commentary", text: "Смотрю тесты ещё", segment_id: "c1" }, "3");
  const state = h.flush();
  assert.equal(state.thinkingActive, false);
  assert.equal(state.text, "", "thinking and commentary never reach the output text");
  assert.deepEqual(state.entries, [{ id: "c1", kind: "commentary", text: "Смотрю тесты ещё", status: "completed" }]);
});

test("tool rows: stage, activity rows and the timeline", async () => {
  const h = await connected();
  const src = h.sources.last();
  src.emit("tool.started", { tool: "local.read_file", activity_id: "a1" }, "1");
  src.emit("tool.completed", { tool: "local.read_file", activity_id: "a1", state: "completed" }, "2");
  src.emit("tool.started", { tool: "local.run", activity_id: "a2", show_in_activity: false }, "3");
  const state = h.flush();
  assert.equal(state.stage, "Выполняет команду");
  assert.deepEqual(state.activities.map((row) => [row.id, row.status]), [["a1", "completed"], ["a2", "started"]]);
  assert.deepEqual(state.entries.map((row) => [row.id, row.status, row.text]), [["a1", "completed", "Читает файл"]]);
  assert.equal(h.activities.length, 3);

  src.emit("artifact.added", { artifact_id: "img1", name: "shot.png", mime: "image/png", media_kind: "image" }, "4");
  src.emit("artifact.added", { artifact_id: "img1", size: 42 }, "5");
  src.emit("task.activity", { schema: "yuvo.engineer.activity.v1", jobs: [] }, "6");
  const after = h.flush();
  assert.equal(after.entries.length, 2);
  assert.equal(after.entries[1].id, "artifact:img1");
  assert.equal(after.entries[1].attachment.name, "shot.png");
  assert.equal(after.entries[1].attachment.size, 42);
  assert.deepEqual(h.teams.map((team) => team.task), ["t1"]);
});

test("bounds: rows, timeline and text keep their newest part", async () => {
  const h = await connected();
  const src = h.sources.last();
  for (let i = 0; i < ROW_LIMIT + 10; i++) src.emit("activity.updated", { activity_id: `a${i}`, title: `step ${i}` }, String(i));
  src.emit("token", { text: "x".repeat(TEXT_LIMIT) }, "t1");
  src.emit("token", { text: "END" }, "t2");
  const state = h.flush();
  assert.equal(state.activities.length, ROW_LIMIT);
  assert.equal(state.entries.length, ROW_LIMIT);
  assert.equal(state.entries[0].id, "a10");
  // A row already in a full list changes in its place; nothing falls out for it.
  src.emit("activity.updated", { activity_id: "a20", title: "again" }, "u1");
  const updated = h.flush();
  assert.equal(updated.entries.length, ROW_LIMIT);
  assert.equal(updated.entries[0].id, "a10");
  assert.equal(updated.entries[10].text, "again");
  assert.equal(state.text.length, TEXT_LIMIT);
  assert.ok(state.text.endsWith("xEND"));
});

test("100 events in one frame draw once", async () => {
  const h = await connected();
  const before = h.renders.length;
  for (let i = 0; i < 100; i++) h.sources.last().emit("token", { text: "." }, String(i));
  assert.equal(h.frames.length, 1);
  h.flush();
  assert.equal(h.renders.length, before + 1);
  assert.equal(h.renders.at(-1).text.length, 100);
});

test("a ticket outside the run stream path is refused and retried every 1,500 ms", async () => {
  const cases = [
    ["another path on the service", "http://127.0.0.1:43137/v1/other/r"],
    ["another port", "http://127.0.0.1:43138/v1/chat/runs/r1"],
    ["another host", "http://localhost:43137/v1/chat/runs/r1"],
    ["not a URL", "runs/r1"],
  ];
  for (const [name, url] of cases) {
    const h = harness({ ticketUrl: url });
    h.stream.follow("t1", "r1", true);
    await settle();
    assert.equal(h.sources.opened.length, 0, name);
    assert.equal(h.flush().error, "Восстанавливаем соединение…", name);
    await h.timers.advance(1499);
    assert.equal(h.bridge.named("desktop_chat_stream_ticket").length, 1, name);
    await h.timers.advance(1);
    await h.timers.advance(1500);
    assert.equal(h.bridge.named("desktop_chat_stream_ticket").length, 3, name);
    assert.equal(h.sources.opened.length, 0, name);
  }
});

test("a broken connection resumes after the last event; an ended run is never reopened", async () => {
  const h = await connected();
  h.sources.last().emit("token", { text: "a" }, "7");
  h.sources.last().fail();
  assert.equal(h.sources.opened[0].closed, true);
  await h.timers.advance(1500);
  assert.deepEqual(h.bridge.named("desktop_chat_stream_ticket").at(-1).args, { runId: "r1", afterId: "7" });
  h.sources.last().open();
  h.sources.last().emit("token", { text: "a" }, "7");
  h.sources.last().emit("token", { text: "b" }, "8");
  assert.equal(h.flush().text, "ab", "a replayed event is not shown twice");

  const tickets = h.bridge.named("desktop_chat_stream_ticket").length;
  h.stream.follow("t1", "r1", true);
  await settle();
  assert.equal(h.bridge.named("desktop_chat_stream_ticket").length, tickets, "same task and run while connected");

  h.sources.last().emit("run.completed", {}, "9");
  const state = h.flush();
  assert.deepEqual(h.finished, ["t1"]);
  assert.equal(state.stage, "Завершает проверку");
  assert.equal(state.running, false);
  h.stream.follow("t1", "r1", true);
  await h.timers.advance(5000);
  assert.equal(h.bridge.named("desktop_chat_stream_ticket").length, tickets, "no ticket after the run ended");

  h.stream.follow("t1", "r2", true);
  await settle();
  assert.deepEqual(h.bridge.named("desktop_chat_stream_ticket").at(-1).args, { runId: "r2", afterId: "" });
  assert.equal(h.flush().stage, "Начинает работу");
});

test("run endings set the stage and the error line", async () => {
  const cases = [
    ["run.error", { message: "boom" }, "Ошибка", "boom"],
    ["run.error", {}, "Ошибка", "Не удалось завершить задачу"],
    ["run.interrupted", {}, "Ожидает продолжения", ""],
    ["run.cancelled", {}, "Остановлен", ""],
    ["done", {}, "Завершает проверку", ""],
  ];
  for (const [type, data, stage, error] of cases) {
    const h = await connected();
    h.sources.last().emit(type, data, "1");
    const state = h.flush();
    assert.deepEqual([state.stage, state.error, h.finished.length], [stage, error, 1], type);
  }
});

test("an expired sign-in: signed out stops for good, still signed in reconnects", async () => {
  const out = await connected({ auth: { authenticated: false } });
  out.sources.last().emit("desktop.auth_expired", {}, "1");
  await settle();
  assert.deepEqual(out.logins, ["Сессия завершилась. Войдите в аккаунт снова."]);
  assert.equal(out.flush().task, "", "the stream is reset");
  await out.timers.advance(10000);
  assert.equal(out.bridge.named("desktop_chat_stream_ticket").length, 1, "no further ticket");

  const still = await connected();
  still.sources.last().emit("desktop.auth_expired", {}, "1");
  await settle();
  assert.deepEqual(still.logins, []);
  await still.timers.advance(1499);
  assert.equal(still.bridge.named("desktop_chat_stream_ticket").length, 1);
  await still.timers.advance(1);
  assert.equal(still.bridge.named("desktop_chat_stream_ticket").length, 2);

  // A refused ticket is read the same way.
  const refused = harness({
    ticket: () => {
      throw new Error("401 unauthorized");
    },
    auth: { authenticated: false },
  });
  refused.stream.follow("t1", "r1", true);
  await settle();
  assert.equal(refused.authReads.length, 1);
  assert.equal(refused.logins.length, 1);
  await refused.timers.advance(5000);
  assert.equal(refused.bridge.named("desktop_chat_stream_ticket").length, 1);
});

test("a ticket that arrives after the task changed is dropped", async () => {
  let answer;
  const h = harness({ ticket: () => new Promise((resolve) => (answer = resolve)) });
  h.stream.follow("t1", "r1", true);
  h.stream.follow("t2", "", true);
  answer({ url: GOOD_URL });
  await settle();
  assert.equal(h.sources.opened.length, 0);
  assert.equal(h.stream.hasOutput("t1"), false);
  assert.equal(h.flush().task, "t2");
});
