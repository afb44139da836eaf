import { test } from "node:test";
import assert from "node:assert/strict";
import { mountChatView, settle } from "./chat-fakes.mjs";

const mount = mountChatView;
const CLIENT_ID = /^u_[0-9a-f]{32}$/;

test("Enter sends the text as typed with a fresh id, follows the run and empties the field", async () => {
  const view = await mount();
  view.type("Привет");
  const shifted = view.enter({ shiftKey: true });
  const composing = view.enter({ isComposing: true });
  await settle();
  assert.equal(shifted.defaultPrevented, false);
  assert.equal(composing.defaultPrevented, false);
  assert.equal(view.bridge.named("desktop_send_chat_message").length, 0);

  assert.equal(view.enter().defaultPrevented, true);
  await settle(8);
  const [sent] = view.bridge.named("desktop_send_chat_message");
  assert.equal(sent.args.chatId, "c1");
  assert.equal(sent.args.content, "Привет");
  assert.deepEqual(sent.args.artifactIds, []);
  assert.match(sent.args.clientMessageId, CLIENT_ID);
  assert.equal(view.$("chat-input").value, "");
  assert.deepEqual(view.bridge.named("desktop_chat_stream_ticket")[0].args, { runId: "r1", afterId: "" });
  assert.equal(view.chat.currentRunId, "r1");
  assert.equal(view.$("chat-run-state").textContent, "В очереди");
  assert.equal(view.$("stop-chat-run").hidden, false);
  assert.equal(view.$("chat-send").hidden, true);

  // Each submit makes its own id.
  view.sources.last().emit("run.completed", {}, "r1-1");
  await settle(8);
  view.type("Ещё");
  view.enter();
  await settle(8);
  const ids = view.bridge.named("desktop_send_chat_message").map((call) => call.args.clientMessageId);
  assert.equal(ids.length, 2);
  assert.notEqual(ids[0], ids[1]);
  view.close();
});

test("what is sent: spaces with a finished file, spaces alone, files not ready, an over-long text", async () => {
  const view = await mount({
    desktop_send_chat_message: ({ content }) => {
      if (Buffer.byteLength(content) > 1048576) throw new Error("desktop_chat_message_too_long");
      return { chat_id: "c1", run_id: "r1" };
    },
  });
  view.chat.restorePendingChatAttachments([{ key: "k1", name: "a.txt", state: "done", artifact_id: "art1" }]);
  view.type("   ");
  view.enter();
  await settle(8);
  assert.deepEqual(view.bridge.named("desktop_send_chat_message").map((call) => [call.args.content, call.args.artifactIds]),
    [["   ", ["art1"]]]);
  assert.equal(view.chat.pendingChatAttachments.length, 0);
  view.sources.last().emit("run.completed", {}, "r1-1");
  await settle(8);

  view.type("   ");
  view.enter();
  await settle(8);
  assert.equal(view.bridge.named("desktop_send_chat_message").length, 1);

  // A pick whose upload never answers keeps the files waiting.
  view.bridge.handlers.desktop_pick_chat_attachments = () => ({ items: [{ selection_id: "s1", name: "b.png", size: 3 }] });
  view.bridge.handlers.desktop_upload_chat_attachment = () => new Promise(() => {});
  view.$("attach-chat-files").click();
  await settle(8);
  view.type("текст");
  await view.chat.syncChatComposerState();
  view.$("chat-form").requestSubmit();
  await settle();
  assert.equal(view.$("chat-error").textContent, "Дождитесь загрузки файлов.");
  assert.equal(view.bridge.named("desktop_send_chat_message").length, 1);
  await view.chat.renderPendingChatAttachments();
  view.page.document.querySelector(".pending-attachment-remove").click();
  await settle();

  const long = "я".repeat(600000);
  view.type(long);
  view.enter();
  await settle(8);
  assert.equal(view.$("chat-error").textContent, "Не удалось выполнить действие. Попробуйте ещё раз.");
  assert.equal(view.$("chat-input").value, long);
  view.close();
});

test("a lost clarification goes again with its id and parent run, even when a newer run is current", async () => {
  let lose = true;
  const view = await mount({
    desktop_intervene_chat_run: () => {
      if (lose) throw new Error("daemon_unavailable");
      return { child_run_id: "r3", chat_id: "c1" };
    },
  });
  view.type("Вопрос");
  view.enter();
  await settle(8);
  const source = view.sources.last();
  source.open();
  source.emit("thinking_start", { text: "думаю", assistant_id: "a1" }, "r1-1");
  source.emit("token", { t: "начало" }, "r1-2");
  // While the answer writes its text the gate is closed: nothing is sent.
  view.type("Уточнение");
  view.enter();
  await settle(8);
  assert.equal(view.bridge.named("desktop_intervene_chat_run").length, 0);

  source.emit("thinking_start", {}, "r1-3");
  view.enter();
  await settle(8);
  const [first] = view.bridge.named("desktop_intervene_chat_run");
  assert.equal(first.args.runId, "r1");
  assert.equal(first.args.text, "Уточнение");
  assert.equal(first.args.partialOutput, "начало");
  assert.match(first.args.clientMessageId, /^i_[0-9a-f]{32}$/);
  assert.equal(view.$("chat-input").value, "Уточнение");
  const stored = JSON.parse(view.storage.getItem("yuvoai.intervention-draft.v1:c1"));
  assert.deepEqual(stored, { id: first.args.clientMessageId, runId: "r1", text: "Уточнение", artifactIds: [] });

  // Meanwhile the sync finds a newer run, which thinks too.
  view.chat.stopChatStream({ reset: true });
  view.bridge.handlers.desktop_chat_active_run = () => ({ active: true, run_id: "r2", status: "running" });
  await view.chat.refreshActiveRun();
  await settle();
  view.sources.last().emit("thinking_start", {}, "r2-1");
  lose = false;
  view.type("  Уточнение ");
  view.enter();
  await settle(8);
  const second = view.bridge.named("desktop_intervene_chat_run")[1];
  assert.equal(second.args.runId, "r1");
  assert.equal(second.args.clientMessageId, first.args.clientMessageId);
  assert.equal(view.storage.getItem("yuvoai.intervention-draft.v1:c1"), null);
  assert.equal(view.chat.currentRunId, "r3");
  assert.equal(view.$("chat-run-state").textContent, "В очереди");
  view.close();
});

test("stop: confirmed at once, after reads 400 ms apart, never, or after the chat changed", async () => {
  // [answers of stop then reads, ms to run, times of the reads, error line, run still current]
  const every400 = Array.from({ length: 75 }, (_, index) => index * 400);
  const cases = [
    [["cancelled"], 0, [], "", false],
    [["running", "running", "cancelled"], 800, [0, 400], "", false],
    [["running"], 30000, every400, "Не удалось подтвердить остановку. Повторите попытку.", true],
  ];
  for (const [answers, ms, reads, error, current] of cases) {
    const queue = [...answers];
    const times = [];
    const next = () => ({ status: queue.length > 1 ? queue.shift() : queue[0] });
    const view = await mount({
      desktop_stop_chat_run: next,
      desktop_chat_run: () => {
        times.push(view.timers.now() - started);
        return next();
      },
    });
    let started = 0;
    view.type("Вопрос");
    view.enter();
    await settle(8);
    view.sources.last().emit("token", { t: "часть" }, "r1-1");
    started = view.timers.now();
    view.$("stop-chat-run").click();
    assert.equal(view.$("stop-chat-run").disabled, true);
    await settle();
    assert.deepEqual(view.bridge.named("desktop_stop_chat_run")[0].args, { runId: "r1", partialOutput: "часть" });
    await view.timers.advance(ms);
    await settle(8);
    assert.deepEqual(times, reads, String(answers));
    assert.equal(view.$("chat-error").textContent, error);
    assert.equal(view.chat.currentRunId, current ? "r1" : "");
    assert.equal(view.$("stop-chat-run").disabled, false);
    view.close();
  }

  const view = await mount({ desktop_stop_chat_run: () => ({ status: "running" }) });
  view.type("Вопрос");
  view.enter();
  await settle(8);
  view.$("stop-chat-run").click();
  await settle();
  await view.chat.selectChat("c2");
  const readsAtSwitch = view.bridge.named("desktop_chat_run").length;
  await view.timers.advance(31000);
  assert.equal(view.bridge.named("desktop_chat_run").length, readsAtSwitch);
  assert.ok(readsAtSwitch <= 1);
  assert.equal(view.$("chat-error").textContent, "");
  view.close();
});

test("the field grows to its limit and then scrolls", async () => {
  const view = await mount();
  const { resizeInput } = await import("../../desktop-ui/chat-composer.js");
  const field = view.$("chat-input");
  let content = 40;
  Object.defineProperty(field, "scrollHeight", { get: () => content });
  field.getClientRects = () => [{}];
  const styles = (maxHeight) => ({ getComputedStyle: () => ({ maxHeight }) });
  for (const [height, max, shown, overflow] of [
    [40, "none", "40px", "hidden"],
    [200, "none", "96px", "auto"],
    [200, "240px", "200px", "hidden"],
    [300, "240px", "240px", "auto"],
  ]) {
    content = height;
    resizeInput(field, styles(max));
    assert.equal(field.style.height, shown);
    assert.equal(field.style.overflowY, overflow);
  }
  field.getClientRects = () => [];
  field.style.height = "7px";
  resizeInput(field, styles("none"));
  assert.equal(field.style.height, "7px");
  view.close();
});
