import { test } from "node:test";
import assert from "node:assert/strict";
import { installDom } from "./dom.mjs";

// The story keeps the blocks of what did not change between drawings; whatever it kept, every
// drawing must read exactly as one made from nothing.
test("a story drawn again and again reads as one drawn afresh", async () => {
  const page = installDom();
  const { createTaskStory } = await import("../../desktop-ui/task-story.js");
  const { createWorkMedia } = await import("../../desktop-ui/work-media.js");
  const state = { transcript: [], live: null, flow: {} };
  const mount = () => {
    const ids = ["task-summary", "task-activity", "task-live", "task-live-text", "task-stream"];
    const nodes = Object.fromEntries(ids.map((id) => [id, document.createElement("div")]));
    nodes["task-live-stage"] = document.createElement("span");
    nodes["task-stream"].append(nodes["task-live-stage"]);
    const story = createTaskStory({
      element: (id) => nodes[id],
      tr: (value) => value,
      status: (value) => value,
      workMedia: createWorkMedia({ invoke: () => new Promise(() => {}), tr: (text) => text }),
      messageContent: (text) => Object.assign(document.createElement("div"), { className: "md", textContent: text }),
      taskChatId: () => "c1",
      selectedTaskId: () => "t1",
      transcripts: () => new Map([["t1", state.transcript]]),
      liveState: () => state.live,
    });
    const draw = () => {
      story.renderTaskStory(state.flow);
      // Whether the live section shows is the work view's to say, apart from the report hiding
      // it; its text is the story's only while a live state is held.
      const shown = ["task-summary", "task-activity", "task-stream", ...(state.live ? ["task-live-text"] : [])];
      return shown.map((id) => `${id}: ${nodes[id].outerHTML}`).join("\n");
    };
    return { draw, nodes };
  };
  const kept = mount();

  const step = (id, kind, text, status = "completed") => ({ id, kind, text, status });
  const image = (id) => ({ artifact_id: id, name: `${id}.png`, mime: "image/png", size: 10 });
  const saved = {
    id: "m2", role: "assistant", content: "Промежуточный итог", attachments: [image("a1")],
    response_meta: { engineer_progress_run_id: "r0", engineer_progress_v1: [step("s1", "commentary", "Смотрю"), step("s2", "activity", "Читает файл")] },
  };
  const goal = { id: "m1", role: "user", content: "Почини тесты" };
  const live = (entries, extra = {}) => ({ task: "t1", run: "r1", running: true, text: "", error: "", stage: "Работает", entries, ...extra });
  const report = {
    id: "m4", role: "assistant", content: "Готово", lifecycle_status: "completed",
    response_meta: {
      engineer_progress_run_id: "r1", engineer_progress_v1: [step("c1", "commentary", "Один")],
      control_payload: { reason: "model_reported_partial" },
    },
  };
  const steps = [
    ["the transcript alone", { transcript: [goal, saved], flow: { goal: "Почини тесты", phase: "paused" } }],
    ["a live run starts", { live: live([step("c1", "commentary", "Один")]), flow: { goal: "Почини тесты", phase: "running", active_run_id: "r1" } }],
    ["a step is rewritten, a tool runs", { live: live([step("c1", "commentary", "Один!"), step("t1", "activity", "Ищет в файлах", "running")]) }],
    ["the tool ends and writes text", { live: live([step("c1", "commentary", "Один!"), step("t1", "activity", "Ищет в файлах")], { text: "Пишу" }) }],
    ["the oldest step leaves a full timeline", { live: live([step("t1", "activity", "Ищет в файлах"), { id: "artifact:a2", kind: "artifact", attachment: image("a2") }], { text: "Пишу дальше" }) }],
    ["an approval stops the shimmer", { live: live([step("t1", "activity", "Ищет в файлах", "running")]), flow: { goal: "Почини тесты", phase: "waiting_approval", active_run_id: "r1", approvals: [{}] } }],
    ["the run's report arrives, its live steps still held", {
      live: live([step("c1", "commentary", "Один")], { running: false }), transcript: [goal, saved, report],
      flow: { goal: "Почини тесты", phase: "completed", last_run_id: "r1" },
    }, (nodes) => {
      // The same step of the same run is told twice: in the live timeline and in the report's
      // block of the history. Two nodes, not one moved between them.
      assert.equal(nodes["task-activity"].querySelectorAll(".work-commentary").length, 1);
      assert.equal(nodes["task-summary"].querySelectorAll(".task-work-history .work-commentary").length, 2);
    }],
    ["the live state goes", { live: null }],
    ["the same, drawn by a poll", {}],
    ["the task is blocked by the report: not confirmed", { flow: { goal: "Почини тесты", phase: "blocked", reason: "model_reported_partial", last_run_id: "r1" } }],
    ["blocked without a report", { flow: { goal: "Почини тесты", phase: "blocked", reason: "toolchain_missing" } }],
  ];
  for (const [name, change, check] of steps) {
    Object.assign(state, change);
    assert.equal(kept.draw(), mount().draw(), name);
    check?.(kept.nodes);
  }
  page.close();
});
