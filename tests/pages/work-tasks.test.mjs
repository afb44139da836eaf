import { test } from "node:test";
import assert from "node:assert/strict";
import {
  humanTaskPhase,
  resumableTask,
  terminalTaskPhase,
  taskIdentifier,
  taskLabel,
  taskPhase,
  taskRows,
  taskTitle,
} from "../../desktop-ui/work-tasks.js";

test("task rows and their names under the service's several keys", () => {
  const row = { id: 7, task_id: "", state: "Running", title: "T" };
  assert.deepEqual(taskRows([row]), [row]);
  assert.deepEqual(taskRows({ tasks: [row] }), [row]);
  assert.deepEqual(taskRows({ items: [row] }), [row]);
  assert.deepEqual(taskRows({ tasks: "no" }), []);
  assert.deepEqual(taskRows(null), []);
  assert.equal(taskIdentifier(row), "7", "an empty task_id falls through to id, as text");
  assert.equal(taskIdentifier({}), "");
  assert.equal(taskPhase(row), "Running");
  assert.equal(taskPhase({ status: "done" }), "done");
  assert.equal(taskPhase({}), "unknown");
  assert.equal(taskLabel({ summary: "s" }), "s");
  assert.equal(taskLabel({}), "Задача");
  const cases = [["RUNNING", "Выполняется"], ["waiting_review", "Проверяет результат"], ["pause_requested", "В работе"],
    [undefined, "В работе"], ["constructor", "В работе"]];
  for (const [phase, label] of cases) assert.equal(humanTaskPhase(phase), label, String(phase));
});

test("the title prefers the chat's and is cut to 90 characters", () => {
  assert.equal(taskTitle({ chat_title: "Чат" }, { title: "T", goal: "G" }), "Чат");
  assert.equal(taskTitle({}, { goal: "G" }), "G");
  assert.equal(taskTitle(undefined, null), "Задача");
  const long = taskTitle({}, { goal: "я".repeat(91) });
  assert.equal([...long].length, 90);
  assert.ok(long.endsWith("я…"));
  assert.equal(taskTitle({}, { goal: "я".repeat(90) }), "я".repeat(90));
});

test("a waiting task without its own run is resumed; ended phases are terminal", () => {
  const cases = [
    [{}, "paused", true], [{}, "Waiting_Approval", true], [{ active_run_id: "r" }, "paused", false],
    [{}, "running", false], [{}, "completed", false], [null, "paused", false],
  ];
  for (const [flow, phase, resumable] of cases) assert.equal(resumableTask(flow, phase), resumable, `${phase} ${JSON.stringify(flow)}`);
  assert.deepEqual(["Stopped", "succeeded", "pause_requested", ""].map(terminalTaskPhase), [true, true, false, false]);
});
