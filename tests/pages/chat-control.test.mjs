import { test } from "node:test";
import assert from "node:assert/strict";
import { stopAndWait, terminalRun, thinkingGate } from "../../desktop-ui/chat-control.js";

test("terminalRun knows the seven ends in any letter case", () => {
  for (const status of ["done", "ERROR", "Cancelled", "interrupted", "completed", "failed", "stopped"]) {
    assert.equal(terminalRun(status), true, status);
  }
  for (const status of ["running", "queued", "", null, undefined, "constructor"]) assert.equal(terminalRun(status), false);
});

test("thinkingGate over every event type of the run stream", () => {
  const opens = ["thinking_start", "thinking.started"];
  const closes = [
    "thinking_end", "thinking.ended", "thinking_done", "analysis_done", "analysis.end",
    "activity.started", "activity.updated", "activity.completed", "activity.failed",
    "tool.started", "tool.progress", "tool.completed", "tool.failed", "tool_status", "tool.status",
    "tool_start", "tool_progress", "tool_done", "tool_error", "run.started", "trace.clear",
    "token", "assistant_delta", "output.delta", "final", "run.final", "error",
    "run.completed", "run_cancelled", "run.cancelled", "run_interrupted", "run.interrupted", "run.error",
    "done", "assistant_done",
  ];
  const keeps = [
    "thinking", "thinking_delta", "thinking.delta", "thinking_token", "analysis", "analysis_token",
    "artifact", "artifact.added", "artifact_added", "media", "media.added", "status", "message",
    "desktop.auth_expired", "desktop.stream.error", "thinking.ended.late", "toolbox", "run.phase.x",
  ];
  for (const gate of [true, false]) {
    for (const type of opens) assert.equal(thinkingGate(gate, type, {}), true, type);
    for (const type of closes) assert.equal(thinkingGate(gate, type, {}), false, type);
    for (const type of keeps) assert.equal(thinkingGate(gate, type, {}), gate, type);
    assert.equal(thinkingGate(gate, "run.phase", { phase: "thinking" }), gate);
    assert.equal(thinkingGate(gate, "run.phase", { stage: "thinking" }), gate);
    assert.equal(thinkingGate(gate, "run.phase", { phase: "output", stage: "thinking" }), false);
    assert.equal(thinkingGate(gate, "run.phase", null), false);
  }
});

// Drives stopAndWait on node's mock clock; each command answers after `delay` ms.
function harness(answers, { delay = 0 } = {}) {
  const calls = [];
  const command = (name) => () => {
    calls.push([name, Date.now()]);
    const answer = answers.length ? answers.shift() : { status: "running" };
    return delay ? new Promise((resolve) => setTimeout(() => resolve(answer), delay)) : Promise.resolve(answer);
  };
  return { calls, cancel: command("cancel"), read: command("read") };
}

async function runFor(timers, promise, ms, step = 50) {
  let outcome;
  promise.then((value) => (outcome = { value }), (error) => (outcome = { error }));
  for (let t = 0; t <= ms && !outcome; t += step) {
    await new Promise((resolve) => setImmediate(resolve));
    timers.tick(step);
  }
  for (let i = 0; i < 5 && !outcome; i++) await new Promise((resolve) => setImmediate(resolve));
  return outcome;
}

test("stopAndWait reads every 400 ms until the run ends, bounded by 30 s", async (t) => {
  t.mock.timers.enable({ apis: ["setTimeout", "Date"], now: 0 });
  {
    const h = harness([{ status: "cancelled" }]);
    const outcome = await runFor(t.mock.timers, stopAndWait({ cancel: h.cancel, read: h.read }), 1000);
    assert.deepEqual(outcome.value, { status: "cancelled" });
    assert.deepEqual(h.calls.map(([name]) => name), ["cancel"]);
  }
  {
    t.mock.timers.setTime(0);
    const h = harness([{ status: "running" }, { status: "running" }, { status: "CANCELLED", id: 3 }, { status: "running" }]);
    const outcome = await runFor(t.mock.timers, stopAndWait({ cancel: h.cancel, read: h.read }), 5000);
    assert.deepEqual(outcome.value, { status: "CANCELLED", id: 3 });
    // The cancel's own answer is followed by a read at once; each read that is not terminal
    // by a pause of 400 ms.
    assert.deepEqual(h.calls, [["cancel", 0], ["read", 0], ["read", 400]]);
  }
  {
    t.mock.timers.setTime(0);
    const h = harness([]);
    const outcome = await runFor(t.mock.timers, stopAndWait({ cancel: h.cancel, read: h.read }), 31000);
    assert.equal(outcome.error.message, "run_control_timeout");
    assert.ok(Date.now() >= 30000 && Date.now() <= 30100, `ended at ${Date.now()}`);
    assert.equal(h.calls.filter(([name]) => name === "read").length, 75);
  }
});

test("stopAndWait bounds each command and stops quietly when no longer current", async (t) => {
  t.mock.timers.enable({ apis: ["setTimeout", "Date"], now: 0 });
  {
    const h = harness([], { delay: 20000 });
    const outcome = await runFor(t.mock.timers, stopAndWait({ cancel: h.cancel, read: h.read }), 16000);
    assert.equal(outcome.error.message, "run_control_timeout");
    assert.equal(Date.now() >= 15000 && Date.now() < 15100, true, `cancel bound at ${Date.now()}`);
  }
  {
    t.mock.timers.setTime(0);
    const h = harness([{ status: "running" }], { delay: 0 });
    const slowRead = () => new Promise((resolve) => setTimeout(() => resolve({ status: "done" }), 11000));
    const outcome = await runFor(t.mock.timers, stopAndWait({ cancel: h.cancel, read: slowRead }), 12000);
    assert.equal(outcome.error.message, "run_control_timeout");
    assert.ok(Date.now() >= 10000 && Date.now() < 10100, `read bound at ${Date.now()}`);
  }
  {
    t.mock.timers.setTime(0);
    let current = true;
    const h = harness([{ status: "running" }, { status: "running" }]);
    const read = () => {
      current = false;
      return h.read();
    };
    const outcome = await runFor(t.mock.timers, stopAndWait({ cancel: h.cancel, read, isCurrent: () => current }), 2000);
    assert.deepEqual(outcome.value, { status: "running" });
    assert.equal(h.calls.length, 2);
  }
  {
    const failing = () => Promise.reject(new Error("desktop_run_id_invalid"));
    const outcome = await runFor(t.mock.timers, stopAndWait({ cancel: failing, read: failing }), 100);
    assert.equal(outcome.error.message, "desktop_run_id_invalid");
  }
});
