import { test } from "node:test";
import assert from "node:assert/strict";
import {
  humanTaskPhase,
  taskIdentifier,
  taskLabel,
  taskPhase,
  taskRows,
  taskTitle,
  workComposerRules,
  workSendKind,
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

test("what a send does and which composer controls a task allows", () => {
  const cases = [
    ["paused, no run: resume", { phase: "paused" }, "", false, "resume", { showStop: false, sendDisabled: false }],
    ["paused with the followed run: clarify", { phase: "paused", active_run_id: "r" }, "r", false, "clarify", { showStop: true, sendDisabled: false }],
    ["a pending clarification is not a resume", { phase: "ready" }, "r", true, "clarify", { showStop: false, sendDisabled: false }],
    ["completed without a run: ordinary message", { phase: "completed" }, "", false, "message", { showStop: false, sendDisabled: false }],
    ["running: clarify", { phase: "running", active_run_id: "r" }, "r", false, "clarify", { showStop: true, sendDisabled: false }],
    ["pause requested: send disabled", { phase: "pause_requested", active_run_id: "r" }, "r", false, "clarify", { showStop: true, sendDisabled: true }],
    ["waiting_approval without a run resumes", { phase: "WAITING_APPROVAL" }, "", false, "resume", { showStop: false, sendDisabled: false }],
  ];
  for (const [name, flow, runId, clarificationPending, kind, rules] of cases) {
    const phase = flow.phase.toLowerCase();
    assert.equal(workSendKind({ flow, phase, runId, clarificationPending }), kind, name);
    const got = workComposerRules({ flow, phase });
    assert.deepEqual({ showStop: got.showStop, sendDisabled: got.sendDisabled }, rules, name);
  }
  assert.deepEqual(workComposerRules({ flow: { phase: "running" }, phase: "running", stopping: true }),
    { showStop: true, stopDisabled: true, sendDisabled: true });
  assert.equal(workComposerRules({ flow: null, phase: "" }).showStop, false);
});
