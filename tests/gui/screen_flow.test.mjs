// How a screen request ends when the user backs out, and how the call window's coordinator
// paces its input against interruptions, both read from the stand-in's request log: a chooser
// cancelled after approving takes the approval back and starts nothing, and each narrated step
// reaches the service with its generation, after the cancel of any interruption before it.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { createHash } from "node:crypto";
import { openVideoCall } from "./lib/call-stage.mjs";
import { scriptStandIn, standInRequests, startSignedIn, waitFor, waitForRequests } from "./lib/main-page.mjs";

let client;
let profile;
before(async () => {
  ({ client, profile } = await startSignedIn());
});
after(async () => { await client?.stop(); });

const computerLog = (from) => standInRequests(profile).slice(from).filter((r) => r.path.startsWith("/v1/computer/"));
const bodyOf = (r) => JSON.parse(r.body_text);

test("cancelling the chooser after approving refuses the request quietly and starts nothing", async () => {
  const from = standInRequests(profile).length;
  scriptStandIn(profile, { screen_requests: [
    { id: "flow-cancel-1", chat_id: "chat-trip", mode: "control", reason: "Покажу, где эта настройка" },
  ] });
  const requestId = createHash("sha256").update("flow-cancel-1").digest("hex");
  await waitFor(client, `document.querySelector("dialog.screen-permission")?.open === true`,
    { what: "the permission dialog" });
  await client.eval("main",
    `(document.querySelector("dialog.screen-permission .permission-actions button:not(.secondary)").click(), true)`);
  await waitFor(client, `document.querySelectorAll("dialog.screen-source-dialog .screen-source-item").length > 0`,
    { what: "the source chooser" });
  await client.eval("main", `(document.querySelector(".screen-source-actions button.secondary").click(), true)`);

  // A cancelled choice is the user's refusal: the dialog closes with nothing to read.
  await waitFor(client, `!document.querySelector("dialog.screen-source-dialog")
    && document.querySelector("dialog.screen-permission").open === false`, { what: "both dialogs to close" });

  const decided = (r) => r.path === `/v1/computer/requests/${requestId}/decide`;
  await waitForRequests(profile, decided, { count: 2, what: "both decisions" });
  const log = computerLog(from);
  assert.deepEqual(log.filter(decided).map((r) => bodyOf(r).allow), [true, false]);
  assert.deepEqual(log.filter((r) => r.path.endsWith("/start")), []);
  assert.equal(await client.eval("main", `!document.querySelector(".screen-access-indicator").hidden`), false);
  // The decided request is not asked again.
  const pending = await client.eval("main", `DesktopBridge.core.invoke("desktop_computer", { action: "pending" })`);
  assert.deepEqual(pending.requests.filter((r) => r.request_id === requestId), []);
});

// The call page's coordinator on the real bridge; what it hands back to the conversation is kept
// on the page.
const COORDINATOR = `import("./call/trainer.js").then(async ({ createTrainer }) => {
  const invoke = DesktopBridge.core.invoke;
  const chatId = new URLSearchParams(location.search).get("chat");
  window.__receipts = [];
  window.__trainer = createTrainer({
    invoke,
    frames: async () => [],
    continueStep: async (body) => { window.__receipts.push(body.trainer_receipt); return {}; },
    onStatus: () => {},
  });
  const answer = await invoke("desktop_computer", { action: "call_start", chatId, mode: "control", sourceType: "monitor" });
  window.__grant = { session_id: answer.session_id, platform: "linux", source_type: "monitor" };
  window.__trainer.authorize(window.__grant);
  return answer.session_id;
})`;
// The service takes operation ids of 32 hex digits.
const STEP = [0, 1, 2, 3, 4].map((n) => `5e9${n}`.padStart(32, "0"));
const step = (id) => `window.__trainer.step({ id: ${JSON.stringify(id)}, grant: window.__grant,
  action: { kind: "click", x: 0.5, y: 0.25 } })`;
const receiptOf = (id) => `window.__receipts.find((r) => r.step_id === ${JSON.stringify(id)})?.result`;

test("the call's coordinator sends each step with its generation, after any interruption's cancel", async () => {
  scriptStandIn(profile, { screen_capture: "pattern" });
  await openVideoCall(client, { ownCallAtRest: false });
  const from = standInRequests(profile).length;
  const sessionId = await client.eval("call", COORDINATOR);
  assert.match(sessionId, /^[0-9a-f]{32}$/);
  const call = (r) => r.path === "/v1/computer/call/action" || r.path === "/v1/computer/call/cancel";

  await client.eval("call", `(${step(STEP[1])}, true)`);
  assert.deepEqual(await waitFor(client, receiptOf(STEP[1]), { label: "call", what: "the first receipt" }),
    { ok: true });

  // The user speaks: the cancel goes out, and a step given at once waits for its answer.
  await client.eval("call", `(window.__trainer.interrupt(), ${step(STEP[2])}, true)`);
  assert.deepEqual(await waitFor(client, receiptOf(STEP[2]), { label: "call", what: "the second receipt" }),
    { ok: true });

  // A step of the generation before an interruption is refused on the page.
  await client.eval("call", `(${step(STEP[3])}, window.__trainer.interrupt(), true)`);
  assert.deepEqual(await waitFor(client, receiptOf(STEP[3]), { label: "call", what: "the third receipt" }),
    { ok: false, error: "screen_control_disabled" });
  // The next step is the fence: once it is recorded, nothing of the old one is on its way.
  await client.eval("call", `(${step(STEP[4])}, true)`);
  assert.deepEqual(await waitFor(client, receiptOf(STEP[4]), { label: "call", what: "the fourth receipt" }),
    { ok: true });

  const sent = computerLog(from).filter(call).map((r) => {
    const body = bodyOf(r);
    return [r.path.split("/").at(-1), body.operation_id ?? null, body.generation, body.session_id];
  });
  assert.deepEqual(sent, [
    ["action", STEP[1], 1, sessionId],
    ["cancel", null, 2, sessionId],
    ["action", STEP[2], 2, sessionId],
    ["cancel", null, 3, sessionId],
    ["action", STEP[4], 3, sessionId],
  ]);
  const action = bodyOf(computerLog(from).find((r) => r.path === "/v1/computer/call/action"));
  assert.deepEqual(action.args, { kind: "click", x: 0.5, y: 0.25 });

  await client.eval("call", `DesktopBridge.core.invoke("desktop_computer", { action: "call_stop" })`);
});
