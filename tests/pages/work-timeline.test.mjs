import { test } from "node:test";
import assert from "node:assert/strict";
import { mergeWorkEntries, savedWorkEntries, terminalWorkReport, workStatus } from "../../desktop-ui/work-timeline.js";

test("mergeWorkEntries: saved results are never rolled back; live wins key by key", () => {
  const cases = [
    ["a replayed start keeps the saved result",
      [{ id: "a", kind: "activity", status: "completed", text: "done" }], [{ id: "a", kind: "activity", state: "started" }],
      [{ id: "a", kind: "activity", status: "completed", text: "done" }]],
    ["a live result after a saved start wins, saved-only keys stay",
      [{ id: "a", kind: "activity", status: "started", tool: "local.read_file", text: "x" }],
      [{ id: "a", kind: "activity", status: "completed", label: "read" }],
      [{ id: "a", kind: "activity", status: "completed", tool: "local.read_file", text: "read", label: "read" }]],
    ["waiting for approval is final too",
      [{ id: "w", kind: "activity", status: "waiting_approval" }], [{ id: "w", kind: "activity", status: "running" }],
      [{ id: "w", kind: "activity", status: "waiting_approval", text: "" }]],
    ["saved that is not a list; entries without id or of another kind",
      { id: "x" }, [{ kind: "activity" }, { id: "k", kind: "thought" }, { id: "c", kind: "commentary", text: "hi" }, null],
      [{ id: "c", kind: "commentary", text: "hi", status: "" }]],
    ["order of first appearance; a later saved duplicate keeps the place",
      [{ id: "1", kind: "commentary", text: "a" }, { id: "2", kind: "artifact" }, { id: "1", kind: "commentary", text: "b" }],
      [{ id: "3", kind: "activity" }, { id: "2", kind: "artifact", status: "completed" }],
      [{ id: "1", kind: "commentary", text: "b", status: "" }, { id: "2", kind: "artifact", status: "completed", text: "" },
       { id: "3", kind: "activity", status: "", text: "" }]],
    ["outside ids are ordinary keys",
      [{ id: "__proto__", kind: "commentary", text: "p" }, { id: "constructor", kind: "commentary", text: "c" }], [],
      [{ id: "__proto__", kind: "commentary", text: "p", status: "" }, { id: "constructor", kind: "commentary", text: "c", status: "" }]],
  ];
  for (const [name, saved, live, expected] of cases) assert.deepEqual(mergeWorkEntries(saved, live), expected, name);
  assert.deepEqual(mergeWorkEntries(), []);
});

test("savedWorkEntries turns an old tool failure into the approval it was", () => {
  const message = (tool, phase = "waiting_approval", lifecycle = "interrupted") => ({
    lifecycle_status: lifecycle,
    response_meta: {
      task_phase: phase,
      engineer_progress_v1: [{ id: "1", kind: "commentary", text: "c" }, { id: "2", kind: "activity", status: "failed", tool, text: "boom" }],
    },
  });
  assert.deepEqual(savedWorkEntries(message("local.patch")).at(-1),
    { id: "2", kind: "activity", status: "waiting_approval", tool: "local.patch", text: "Было запрошено ваше подтверждение." });
  for (const m of [message("web.search"), message("local.patch", "running"), message("local.patch", "waiting_approval", "completed")]) {
    assert.equal(savedWorkEntries(m).at(-1).status, "failed");
  }
  assert.deepEqual(savedWorkEntries({}), []);
  assert.deepEqual(savedWorkEntries(null), []);
});

test("savedWorkEntries reads a message once; a later read of it is a new message", () => {
  // The running run's saved message is merged under the live steps on every frame.
  const read = () => ({ response_meta: { engineer_progress_v1: [{ id: "1", kind: "commentary", text: "c" }] } });
  const message = read();
  const first = savedWorkEntries(message);
  assert.equal(savedWorkEntries(message), first);
  assert.ok(Object.isFrozen(first));
  const again = read();
  again.response_meta.engineer_progress_v1.push({ id: "2", kind: "commentary", text: "d" });
  assert.deepEqual(savedWorkEntries(again).map((entry) => entry.id), ["1", "2"]);
});

test("workStatus", () => {
  const live = { running: true };
  const cases = [
    [live, { approvals: [{}], phase: "running" }, "Нужно ваше подтверждение", false],
    [null, { phase: "waiting_approval" }, "Нужно ваше подтверждение", false],
    [live, { phase: "paused" }, "Работа приостановлена", false],
    [live, { phase: "reconciling" }, "Уточняю результат действия", false],
    [live, { phase: "stopped" }, "", false],
    [null, { phase: "running" }, "", false],
    [{ running: false }, {}, "", false],
    [{ running: true, thinkingActive: true, stage: "x" }, {}, "Думаю…", true],
    [{ running: true, stage: "Читает файлы" }, { phase: "running" }, "Читает файлы", true],
    [{ running: true, error: "e" }, {}, "Работаю…", false],
    [live, { phase: "constructor" }, "Работаю…", true],
  ];
  for (const [state, flow, text, animated] of cases) assert.deepEqual(workStatus(state, flow), { text, animated }, JSON.stringify([state, flow]));
});

test("terminalWorkReport: the newest message of the last run decides alone", () => {
  const msg = (id, extra = {}, meta = {}) => ({ id, role: "assistant", content: "report", ...extra, response_meta: { engineer_progress_run_id: "r1", ...meta } });
  const cases = [
    ["completed and verified", [msg("a", {}, { verified: true })], { phase: "completed" }, "a"],
    ["lifecycle completed", [msg("a", { lifecycle_status: "completed" })], { phase: "succeeded" }, "a"],
    ["task_phase completed", [msg("a", {}, { task_phase: "completed" })], { phase: "completed" }, "a"],
    ["phase compared exactly", [msg("a", {}, { verified: true })], { phase: "Completed" }, null],
    ["active run", [msg("a", {}, { verified: true })], { phase: "completed", active_run_id: "r2" }, null],
    ["another run's newer message is skipped",
      [msg("a", {}, { verified: true }), msg("b", {}, { engineer_progress_run_id: "r2" }), { role: "user", content: "u" }],
      { phase: "completed", last_run_id: "r1" }, "a"],
    ["blank newest message of the run: none, even with an older qualifying one",
      [msg("a", {}, { verified: true }), msg("b", { content: "  " }, { verified: true })], { phase: "completed", last_run_id: "r1" }, null],
    ["blocked with the same reason",
      [msg("a", {}, { control_payload: { reason: "model_reported_partial" } })], { phase: "blocked", reason: "model_reported_partial" }, "a"],
    ["blocked with another reason on the flow",
      [msg("a", {}, { control_payload: { reason: "completion_report_required" } })], { phase: "blocked", reason: "model_reported_failed" }, null],
    ["blocked with an unlisted reason", [msg("a", {}, { control_payload: { reason: "other" } })], { phase: "blocked", reason: "other" }, null],
    ["paused draft", [msg("a", { lifecycle_status: "completed" })], { phase: "paused" }, null],
    ["no assistant message", [{ role: "user", content: "x" }], { phase: "completed" }, null],
  ];
  for (const [name, messages, flow, id] of cases) assert.equal(terminalWorkReport(messages, flow)?.id ?? null, id, name);
  assert.equal(terminalWorkReport(), null);
});
