import { test } from "node:test";
import assert from "node:assert/strict";
import { readFileSync } from "node:fs";
import { installDom } from "./dom.mjs";
import { fakeBridge, settle } from "./chat-fakes.mjs";

const html = readFileSync(new URL("../../desktop-ui/index.html", import.meta.url), "utf8");
installDom({ html });
const { installIntegrationApprovals } = await import("../../desktop-ui/integration-approvals.js");

const SHA = "a".repeat(64);
const row = (extra = {}) => ({
  operation_id: "op1",
  operation_sha256: SHA,
  version: 3,
  request: { kind: "command", command: "npm test" },
  ...extra,
});

function mount(decide = () => ({ ok: true })) {
  // Every case starts from the page's own markup, not from the cards an earlier case drew.
  const list = document.getElementById("integration-approval-list");
  delete list.dataset.approvals;
  list.replaceChildren();
  const bridge = fakeBridge({ desktop_decide_integration_approval: decide });
  const state = { task: "t1", reloads: [] };
  const view = installIntegrationApprovals({
    invoke: bridge.invoke,
    tr: (text) => text,
    errorText: (error) => `mapped: ${error.message}`,
    selectedTaskId: () => state.task,
    selectTask: async (id) => state.reloads.push(id),
  });
  const buttons = () => [...document.querySelectorAll("#integration-approval-list button")];
  return { bridge, state, view, buttons, error: () => document.getElementById("integration-approval-error").textContent };
}

test("buttons are enabled only for an exactly named operation", () => {
  const cases = [
    ["well formed", row(), false],
    ["digest in upper case", row({ operation_sha256: "A".repeat(64) }), true],
    ["digest one short", row({ operation_sha256: "a".repeat(63) }), true],
    ["version 0", row({ version: 0 }), true],
    ["version missing", row({ version: undefined }), true],
    ["version 1.5", row({ version: 1.5 }), true],
    ["version '1.5'", row({ version: "1.5" }), true],
    ["version '7'", row({ version: "7" }), false],
    ["no operation id", row({ operation_id: "" }), true],
  ];
  for (const [name, approval, disabled] of cases) {
    const { view, buttons } = mount();
    view.renderIntegrationApprovals({ approvals: [approval] });
    assert.deepEqual(buttons().map((button) => button.disabled), [disabled, disabled], name);
    assert.equal(document.getElementById("integration-approvals").hidden, false, name);
  }
  const { view } = mount();
  for (const flow of [{}, { approvals: [] }, { approvals: "x" }, null]) {
    view.renderIntegrationApprovals(flow);
    assert.equal(document.getElementById("integration-approvals").hidden, true);
  }
});

test("a decision is sent for the row, with a digit string as its number, then the task is read again", async () => {
  const { bridge, state, view, buttons } = mount();
  view.renderIntegrationApprovals({ approvals: [row({ version: "7" })] });
  buttons()[0].click();
  await settle();
  assert.deepEqual(bridge.named("desktop_decide_integration_approval")[0].args, {
    taskId: "t1", operationId: "op1", decision: "approve", expectedVersion: 7, operationSha256: SHA,
  });
  assert.deepEqual(state.reloads, ["t1"]);
  buttons()[1].click();
  await settle();
  assert.equal(bridge.named("desktop_decide_integration_approval").length, 1, "the card's buttons stay disabled until redrawn");
});

test("a failed decision keeps its error across the same flow; a changed flow rebuilds and clears it", async () => {
  const { bridge, view, buttons, error, state } = mount(() => {
    throw new Error("stale");
  });
  const flow = { approvals: [row()] };
  view.renderIntegrationApprovals(flow);
  buttons()[1].click();
  await settle();
  assert.equal(bridge.named("desktop_decide_integration_approval")[0].args.decision, "deny");
  assert.equal(error(), "mapped: stale");
  assert.deepEqual(buttons().map((button) => button.disabled), [false, false]);
  const before = buttons()[0];
  view.renderIntegrationApprovals(JSON.parse(JSON.stringify(flow)));
  assert.equal(error(), "mapped: stale");
  assert.equal(buttons()[0], before, "same cards");
  view.renderIntegrationApprovals({ approvals: [row({ version: 4 })] });
  assert.equal(error(), "");
  assert.notEqual(buttons()[0], before);
  assert.deepEqual(state.reloads, []);
});

test("a decision for a task no longer open does not reload it", async () => {
  let answer;
  const { state, view, buttons } = mount(() => new Promise((resolve) => (answer = resolve)));
  view.renderIntegrationApprovals({ approvals: [row()] });
  buttons()[0].click();
  state.task = "t2";
  answer({ ok: true });
  await settle();
  assert.deepEqual(state.reloads, []);
  state.task = "t1";
  const again = mount();
  again.view.renderIntegrationApprovals({ approvals: [row()] });
  again.state.task = "t2";
  again.buttons()[0].click();
  await settle();
  assert.equal(again.bridge.calls.length, 0, "a card of another task sends nothing");
});
