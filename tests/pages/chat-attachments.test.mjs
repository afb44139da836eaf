import { test } from "node:test";
import assert from "node:assert/strict";
import { mountChatView, settle } from "./chat-fakes.mjs";
import { FakeStorage } from "./page-harness.mjs";
import { saveLanguageDraft, takeLanguageDraft } from "../../desktop-ui/language-draft.js";
import { composerControls, restoredAttachments } from "../../desktop-ui/chat-attachments.js";

const MiB = 1024 * 1024;
const chips = (view) =>
  [...view.page.document.querySelectorAll(".pending-attachment")].map((chip) => ({
    state: chip.classList[1],
    text: chip.querySelector(".attachment-state").textContent,
    retry: Boolean(chip.querySelector(".attachment-retry")),
  }));

test("a pick beyond 64 files discards the rest natively; a refused file blocks sending until removed", async () => {
  const view = await mountChatView({
    desktop_pick_chat_attachments: () => ({
      items: Array.from({ length: 8 }, (_, index) => ({ selection_id: `s${index}`, name: `f${index}.txt`, size: 10 })),
    }),
    desktop_upload_chat_attachment: ({ selectionId }) => ({ artifact: { artifact_id: `art-${selectionId}` } }),
  });
  view.chat.restorePendingChatAttachments(
    Array.from({ length: 60 }, (_, index) => ({ key: `k${index}`, name: "old", state: "done", artifact_id: `o${index}` })),
  );
  view.$("attach-chat-files").click();
  await settle(8);
  assert.equal(view.chat.pendingChatAttachments.length, 64);
  assert.deepEqual(view.bridge.named("desktop_discard_chat_attachment").map((call) => call.args.selectionId),
    ["s4", "s5", "s6", "s7"]);
  assert.deepEqual(view.bridge.named("desktop_upload_chat_attachment").map((call) => call.args.selectionId),
    ["s0", "s1", "s2", "s3"]);
  assert.equal(view.$("attach-chat-files").disabled, false);

  // A cancelled pick adds nothing and leaves the button usable.
  await view.chat.renderPendingChatAttachments();
  view.chat.restorePendingChatAttachments([]);
  view.bridge.handlers.desktop_pick_chat_attachments = () => ({ cancelled: true });
  view.$("attach-chat-files").click();
  await settle(8);
  assert.equal(view.chat.pendingChatAttachments.length, 0);
  assert.equal(view.$("attach-chat-files").disabled, false);

  view.bridge.handlers.desktop_pick_chat_attachments = () => ({
    items: [
      { selection_id: "p1", name: "shot.png", size: 70 },
      { ok: false, name: "empty.txt", error: "Пустой файл" },
    ],
  });
  view.$("attach-chat-files").click();
  await settle(8);
  assert.deepEqual(chips(view), [
    { state: "done", text: "Готово", retry: false },
    { state: "error", text: "Пустой файл", retry: false },
  ]);
  view.type("с файлами");
  view.enter();
  await settle();
  assert.equal(view.$("chat-error").textContent, "Не все файлы загрузились. Повторите загрузку или уберите их.");
  view.page.document.querySelectorAll(".pending-attachment-remove")[1].click();
  await settle();
  view.enter();
  await settle(8);
  assert.deepEqual(view.bridge.named("desktop_send_chat_message")[0].args.artifactIds, ["art-p1"]);
  view.close();
});

test("pasted images: up to 16 MiB, one after another; a larger one stops the rest", async () => {
  const order = [];
  const view = await mountChatView({
    desktop_upload_clipboard_attachment: ({ dataUrl }) => {
      order.push(`upload ${dataUrl}`);
      return { artifact_id: `art-${dataUrl}`, name: "screenshot.png", mime: "image/png" };
    },
    desktop_preview_chat_artifact: () => ({ media_url: "yuvoai://media/x" }),
  });
  const file = (name, size) => ({ name, size, type: "image/PNG" });
  const pasted = async (files) => {
    const event = new view.page.window.Event("paste", { bubbles: true, cancelable: true });
    event.clipboardData = { files, getData: () => "" };
    view.$("chat-input").dispatchEvent(event);
    await settle(12);
    return event;
  };
  const event = await pasted([file("a.png", 16 * MiB), file("b.png", 16 * MiB + 1), file("c.png", 1)]);
  assert.equal(event.defaultPrevented, true);
  assert.equal(view.$("chat-error").textContent, "Скриншот слишком большой (максимум 16 МБ).");
  assert.equal(view.chat.pendingChatAttachments.length, 1);
  assert.deepEqual(order, ["upload data:a.png"]);
  assert.equal(view.chat.pendingChatAttachments[0].state, "done");
  assert.equal(view.chat.pendingChatAttachments[0].clipboardData, undefined);
  assert.equal(view.page.document.querySelectorAll(".pending-image .pending-image-preview").length, 1);

  // Text on the clipboard is left to the web view.
  const text = new view.page.window.Event("paste", { bubbles: true, cancelable: true });
  text.clipboardData = { files: [{ name: "x.txt", size: 1, type: "text/plain" }], getData: () => "слово" };
  view.$("chat-input").dispatchEvent(text);
  assert.equal(text.defaultPrevented, false);
  view.close();
});

test("after a language switch, items caught waiting come back failed with their retry", async () => {
  const rows = restoredAttachments([
    { key: "a", name: "a.txt", state: "selected", selection_id: "s1" },
    { key: "b", name: "b.png", state: "uploading", clipboardData: "data:image/png;base64,AA" },
    { key: "c", name: "c.txt", state: "done", artifact_id: "art" },
    null,
  ]);
  assert.deepEqual(rows.map((row) => [row.state, row.selection_id ?? row.clipboardData ?? row.artifact_id]), [
    ["error", "s1"],
    ["error", "data:image/png;base64,AA"],
    ["done", "art"],
  ]);

  const view = await mountChatView({
    desktop_upload_chat_attachment: ({ selectionId }) => ({ artifact_id: `art-${selectionId}` }),
  });
  view.chat.restorePendingChatAttachments([{ key: "a", chatId: "c1", name: "a.txt", state: "uploading", selection_id: "s1" }]);
  assert.deepEqual(chips(view), [{ state: "error", text: "Не удалось загрузить", retry: true }]);
  // Waiting items would keep the send button off for good; a failed one only refuses a submit.
  assert.equal(view.$("chat-send").disabled, false);
  view.page.document.querySelector(".attachment-retry").click();
  await settle(8);
  assert.deepEqual(view.bridge.named("desktop_upload_chat_attachment")[0].args, { chatId: "c1", selectionId: "s1" });
  assert.deepEqual(chips(view), [{ state: "done", text: "Готово", retry: false }]);
  view.close();
});

test("a language draft too big for storage keeps its text and goal and drops the pasted data", () => {
  class Limited extends FakeStorage {
    setItem(key, value) {
      if (String(value).length > 5 * MiB) throw new Error("QuotaExceededError");
      super.setItem(key, value);
    }
  }
  const storage = new Limited();
  const image = `data:image/png;base64,${"A".repeat(6 * MiB)}`;
  const draft = {
    user: "dev",
    chat: "c1",
    input: "текст",
    goal: "цель",
    view: "chat",
    attachments: [
      { key: "p", name: "screenshot.png", state: "done", clipboardData: image },
      { key: "f", name: "a.txt", state: "selected", selection_id: "s1" },
    ],
  };
  assert.equal(saveLanguageDraft(storage, draft), true);
  const back = takeLanguageDraft(storage, "dev");
  assert.equal(back.input, "текст");
  assert.equal(back.goal, "цель");
  const restored = restoredAttachments(back.attachments);
  assert.equal(restored[0].clipboardData, undefined);
  assert.equal(restored[0].state, "error");
  assert.equal(restored[1].selection_id, "s1");
  assert.equal(restored[1].state, "error");
});

test("composer controls from the shared state", () => {
  const base = { authenticated: true, attachments: [] };
  // [state, the controls it must set]
  const cases = [
    [{}, { sendDisabled: false, sendHidden: false, attachDisabled: false, sendLabel: "Отправить сообщение" }],
    [{ authenticated: false }, { inputDisabled: true, sendDisabled: true, attachDisabled: true }],
    [{ currentRunId: "r" }, { sendHidden: true, sendDisabled: true, attachDisabled: true, sendTitle: "Уточнить" }],
    [{ currentRunId: "r", canIntervene: true }, { sendHidden: false, sendDisabled: false, sendLabel: "Уточнить" }],
    [{ currentRunId: "r", cancellingRunId: "r", canIntervene: true }, { sendDisabled: true, stopDisabled: true }],
    [{ attachments: [{ state: "selected" }] }, { sendDisabled: true, attachDisabled: false }],
    [{ sending: true }, { sendDisabled: true, stopDisabled: true, newChatDisabled: true, attachDisabled: true }],
    [{ pickerBusy: true }, { sendDisabled: true, newChatDisabled: true }],
    [{ voiceBusy: true }, { sendDisabled: true, newChatDisabled: false }],
    [{ binding: true }, { inputDisabled: true, attachDisabled: true }],
    [{ workShown: true, taskSelected: true, taskPhase: "running" }, { stopHidden: false }],
    [{ workShown: true, taskSelected: true, taskPhase: "paused", currentRunId: "r" }, { stopHidden: true, sendHidden: false }],
    [{ workShown: true, taskSelected: true, taskPhase: "completed" }, { stopHidden: true }],
    [{ workShown: true, taskSelected: true, taskPhase: "pause_requested" }, { sendDisabled: true }],
    [{ workShown: true, taskSelected: false }, { stopHidden: undefined }],
  ];
  for (const [state, expected] of cases) {
    const controls = composerControls({ ...base, ...state });
    for (const [key, value] of Object.entries(expected)) {
      assert.equal(controls[key], value, `${JSON.stringify(state)} ${key}`);
    }
  }
});
