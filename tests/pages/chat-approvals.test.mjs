import { test } from "node:test";
import assert from "node:assert/strict";
import { readFileSync } from "node:fs";
import { installDom } from "./dom.mjs";
import { fakeBridge, fakeTimers, settle } from "./chat-fakes.mjs";

const html = readFileSync(new URL("../../desktop-ui/index.html", import.meta.url), "utf8");
const ROW = {
  request: { kind: "command", command: "ls" },
  task_id: "t1",
  operation_id: "op1",
  version: 3,
  operation_sha256: "ab".repeat(32),
};

async function mount(handlers = {}) {
  const page = installDom({ html });
  const { startChatApprovals } = await import("../../desktop-ui/chat-approvals.js");
  const { readableError } = await import("../../desktop-ui/readable-error.js");
  const timers = fakeTimers();
  const state = { chat: "c1", signedIn: true, visible: true };
  const bridge = fakeBridge({ desktop_chat_approvals: () => ({ approvals: [ROW] }), ...handlers });
  startChatApprovals({
    invoke: bridge.invoke,
    tr: (text) => text,
    errorText: readableError,
    getChat: () => state.chat,
    authenticated: () => state.signedIn,
    element: (id) => page.document.getElementById(id),
    visible: () => state.visible,
    timers,
  });
  const $ = (id) => page.document.getElementById(id);
  const cards = () => [...$("chat-approvals").querySelectorAll("article")];
  const status = () => page.document.querySelector(".approval-connection");
  return { page, bridge, timers, state, $, cards, status };
}

test("every 3 s; the same rows keep their cards; no chat hides; hidden or signed out asks nothing", async () => {
  const view = await mount();
  await view.timers.advance(2999);
  assert.equal(view.bridge.named("desktop_chat_approvals").length, 0);
  await view.timers.advance(1);
  assert.deepEqual(view.bridge.named("desktop_chat_approvals")[0].args, { chatId: "c1" });
  const [card] = view.cards();
  assert.equal(view.$("chat-approvals").hidden, false);
  assert.deepEqual([...card.querySelectorAll("button")].map((button) => button.textContent), ["Разрешить", "Отклонить"]);
  await view.timers.advance(3000);
  assert.equal(view.cards()[0], card);

  for (const change of [{ visible: false }, { signedIn: false }]) {
    Object.assign(view.state, { visible: true, signedIn: true }, change);
    const before = view.bridge.calls.length;
    await view.timers.advance(3000);
    assert.equal(view.bridge.calls.length, before, JSON.stringify(change));
    assert.equal(view.cards()[0], card);
  }
  view.state.chat = "";
  await view.timers.advance(3000);
  assert.equal(view.$("chat-approvals").hidden, true);
  assert.equal(view.cards().length, 0);

  view.bridge.handlers.desktop_chat_approvals = () => ({});
  Object.assign(view.state, { chat: "c1", signedIn: true });
  await view.timers.advance(3000);
  assert.equal(view.$("chat-approvals").hidden, true);
  view.page.close();
});

test("a late answer after a chat switch is dropped; a failure shows the status until a success", async () => {
  let release;
  const view = await mount({ desktop_chat_approvals: () => new Promise((resolve) => {
    release = resolve;
  }) });
  await view.timers.advance(3000);
  view.state.chat = "c2";
  release({ approvals: [ROW] });
  await settle();
  assert.equal(view.cards().length, 0);

  view.bridge.handlers.desktop_chat_approvals = () => {
    throw new Error("HTTP 503 daemon");
  };
  await view.timers.advance(3000);
  assert.equal(view.status().hidden, false);
  assert.equal(view.status().textContent, "Не удалось обновить запросы подтверждения. Повторяю подключение…");
  view.bridge.handlers.desktop_chat_approvals = () => ({ approvals: [] });
  await view.timers.advance(3000);
  assert.equal(view.status().hidden, true);
  view.page.close();
});

test("a decision sends the row's identity; a refusal keeps the card usable; success polls at once", async () => {
  let refuse = true;
  const view = await mount({
    desktop_decide_integration_approval: () => {
      if (refuse) throw new Error("operation_version_conflict");
      return { ok: true };
    },
  });
  await view.timers.advance(3000);
  const buttons = () => [...view.cards()[0].querySelectorAll("button")];
  buttons()[0].click();
  assert.equal(buttons()[0].disabled, true);
  await settle();
  assert.deepEqual(view.bridge.named("desktop_decide_integration_approval")[0].args, {
    taskId: "t1",
    operationId: "op1",
    decision: "approve",
    expectedVersion: 3,
    operationSha256: ROW.operation_sha256,
  });
  assert.deepEqual(buttons().map((button) => button.disabled), [false, false]);
  assert.equal(view.$("chat-error").textContent, "Данные изменились. Обновите их и повторите действие.");

  refuse = false;
  view.bridge.handlers.desktop_chat_approvals = () => ({ approvals: [] });
  const polls = view.bridge.named("desktop_chat_approvals").length;
  buttons()[1].click();
  await settle(8);
  assert.equal(view.bridge.named("desktop_decide_integration_approval")[1].args.decision, "deny");
  assert.equal(view.bridge.named("desktop_chat_approvals").length, polls + 1);
  assert.equal(view.cards().length, 0);

  // A click on a card of the chat that is no longer open does nothing.
  view.bridge.handlers.desktop_chat_approvals = () => ({ approvals: [ROW] });
  await view.timers.advance(3000);
  view.state.chat = "c2";
  buttons()[0].click();
  await settle();
  assert.equal(view.bridge.named("desktop_decide_integration_approval").length, 2);
  view.page.close();
});
