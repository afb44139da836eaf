import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { installDom } from "./dom.mjs";

let page;
let createChatProgress;
before(async () => {
  page = installDom();
  ({ createChatProgress } = await import("../../desktop-ui/chat-progress.js"));
});
after(() => page.close());

test("accept: which events change the list", () => {
  // Each case runs on a fresh list: [events as [type, data, expected answer]...], rows after.
  const cases = [
    ["two anonymous tool starts share tool:0:step",
      [["tool.started", {}, true], ["tool.started", { title: "Другое" }, true]], [["tool:0:step", "started", "Другое"]]],
    ["a replayed start leaves a finished step finished",
      [["tool.completed", { activity_id: "a" }, true], ["tool.started", { activity_id: "a" }, false]], [["a", "completed", "Выполняет действие…"]]],
    ["a later terminal event may change the terminal state",
      [["tool.completed", { activity_id: "a" }, true], ["tool.failed", { activity_id: "a" }, true]], [["a", "failed", "Выполняет действие…"]]],
    ["a status event with a stage counts as that event",
      [["status", { stage: "tool_done", dedupe_key: "k", title: "Поиск" }, true]], [["k", "completed", "Поиск"]]],
    ["progress and unknown states are updated",
      [["activity.started", { activity_id: "p", state: "progress" }, true], ["activity.started", { activity_id: "q", state: "paused" }, true]],
      [["p", "updated", "Выполняет действие…"], ["q", "updated", "Выполняет действие…"]]],
    ["underscore aliases",
      [["tool_start", { hop: 2, tool: "web" }, true], ["activity_fail", { activity_id: "x" }, true]],
      [["tool:2:web", "started", "Выполняет действие…"], ["x", "failed", "Выполняет действие…"]]],
    ["identical heartbeat: no change; a new detail: change",
      [["activity.updated", { activity_id: "h", detail: "1" }, true], ["activity.updated", { activity_id: "h", detail: "1" }, false],
       ["activity.updated", { activity_id: "h", detail: "2" }, true]], [["h", "updated", "Выполняет действие…"]]],
    ["ignored: hidden, orchestrator tools, other types",
      [["activity.started", { show_in_activity: false }, false], ["tool.started", { progress_source: "orchestrator" }, false],
       ["token", { t: "x" }, false], ["run.phase", {}, false]], []],
    ["an orchestrator's activity is still taken",
      [["activity.started", { activity_id: "o", progress_source: "orchestrator" }, true]], [["o", "started", "Выполняет действие…"]]],
  ];
  for (const [name, events, rows] of cases) {
    const progress = createChatProgress();
    for (const [type, data, changed] of events) assert.equal(progress.accept(type, data), changed, `${name}: ${type}`);
    const section = progress.render();
    assert.equal(progress.size, rows.length, name);
    const shown = [...section.querySelectorAll(".chat-progress-row")].map((row) => [
      row.classList[1], row.querySelector(".chat-progress-body").textContent,
    ]);
    assert.deepEqual(shown, rows.map(([, state, title]) => [state, title]), name);
  }
});

test("the 101st row drops the first, whatever its state", () => {
  const progress = createChatProgress();
  progress.accept("activity.started", { activity_id: "first" });
  progress.accept("activity.completed", { activity_id: "first" });
  for (let i = 0; i < 100; i++) progress.accept("activity.started", { activity_id: `r${i}` });
  assert.equal(progress.size, 100);
  const ids = [...progress.render().querySelectorAll(".chat-progress-row")].length;
  assert.equal(ids, 100);
  assert.equal(progress.accept("activity.started", { activity_id: "first" }), true);
  progress.reset();
  assert.equal(progress.size, 0);
});

test("rendering: counters, step, duplicates of the parent, marks", () => {
  const progress = createChatProgress();
  progress.accept("activity.started", {
    activity_id: "p", title: "Анализ",
    metrics: { files: 3, errors_count: 0, unlisted: 5, pages_count: "7", constructor: 1, __proto__: 2, toString: 4 },
    step: 2, total: 5,
  });
  progress.accept("activity.updated", { activity_id: "c1", parent_activity_id: "p", title: "анализ…" });
  progress.accept("activity.started", { activity_id: "c2", parent_activity_id: "p", title: "Анализ.", detail: "шаг" });
  progress.accept("activity.failed", { activity_id: "c3", parent_activity_id: "gone", title: "Сбой" });
  const section = progress.render((t) => `~${t}`);
  assert.equal(section.getAttribute("aria-label"), "~Ход выполнения");
  assert.equal(section.getAttribute("aria-live"), "polite");
  const rows = [...section.querySelectorAll(".chat-progress-row")];
  assert.equal(rows.length, 3, "the duplicate child without detail is left out");
  assert.equal(rows[0].querySelector(".chat-progress-detail").textContent, "~файлов: 3 · ~ошибок: 0 · 2/5");
  assert.ok(rows[0].querySelector(".chat-progress-body").classList.contains("studio-shimmer"));
  assert.equal(rows[1].querySelector(".chat-progress-body").textContent, "", "a duplicate shows only its detail");
  assert.equal(rows[1].querySelector(".chat-progress-detail").textContent, "~шаг");
  assert.ok(rows[1].classList.contains("child"));
  assert.deepEqual([rows[2].className, rows[2].querySelector(".chat-progress-mark").textContent], ["chat-progress-row failed child", "!"]);
  assert.equal(rows[2].querySelector(".chat-progress-mark").getAttribute("aria-label"), "~Ошибка");

  const plain = createChatProgress();
  plain.accept("activity.started", { activity_id: "m", metrics: { constructor: 1, __proto__: 2 } });
  assert.equal(plain.render().querySelector(".chat-progress-detail"), null);
});
