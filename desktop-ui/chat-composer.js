// The composer's send and stop: a new message, a clarification while the model thinks, and a
// stop that waits until the local service confirms it. This module owns `chatSending` and
// `cancellingChatRun`; the run itself is the run follower's.
import { stopAndWait } from "./chat-control.js";
import { interventionDraft } from "./intervention-draft.js";
import { collaborators } from "./page-utils.js";

const DEFAULT_FIELD_LIMIT = 96;
const WAITING_STATES = new Set(["selected", "uploading"]);

export function messageId(prefix, uuid = () => globalThis.crypto.randomUUID()) {
  return `${prefix}${String(uuid()).replaceAll("-", "").toLowerCase()}`;
}

// Artifact ids of the uploaded files, or the refusal the user sees while some are not ready.
export function sendableAttachments(items, tr = (text) => text) {
  const list = Array.isArray(items) ? items : [];
  if (list.some((item) => WAITING_STATES.has(item && item.state))) {
    return { refusal: tr("Дождитесь загрузки файлов."), ids: [] };
  }
  if (list.some((item) => item && item.state === "error")) {
    return { refusal: tr("Не все файлы загрузились. Повторите загрузку или уберите их."), ids: [] };
  }
  const ids = list
    .filter((item) => item && item.state === "done")
    .map((item) => String(item.artifact_id ?? ""))
    .filter(Boolean);
  return { refusal: "", ids };
}

// Grows the field with its content up to its own maximum height, then lets it scroll.
export function resizeInput(field, view = globalThis) {
  if (!field || field.getClientRects().length === 0) return;
  const max = parseFloat(view.getComputedStyle(field).maxHeight);
  const limit = Number.isFinite(max) ? max : DEFAULT_FIELD_LIMIT;
  field.style.height = "0px";
  const content = field.scrollHeight;
  field.style.height = `${Math.min(content, limit)}px`;
  field.style.overflowY = content > limit ? "auto" : "hidden";
}

export function installChatComposer(given) {
  const {
    invoke,
    tr,
    errorText,
    element,
    run,
    chatId,
    setOpenChat,
    ensureNativeChat,
    attachments,
    clearPendingChatAttachments,
    refreshChatMessages,
    refreshChats,
    syncComposer,
    voiceBusy,
    pickerBusy,
    work,
    clarifications,
    uuid,
    timers,
    now,
  } = collaborators("installChatComposer", given, {
    required: [
      "invoke", "tr", "errorText", "element", "run", "chatId", "setOpenChat", "ensureNativeChat", "attachments",
      "clearPendingChatAttachments", "refreshChatMessages", "refreshChats", "syncComposer", "voiceBusy", "pickerBusy",
      "work",
    ],
    optional: {
      clarifications: interventionDraft(),
      uuid: () => globalThis.crypto.randomUUID(),
      timers: globalThis,
      now: () => Date.now(),
    },
  });
  let chatSending = false;
  let cancellingChatRun = "";
  const input = element("chat-input");
  const chatError = (text) => {
    element("chat-error").textContent = text;
  };
  // The work view binds the composer to a task's chat and may resume a waiting task instead.
  const binding = () => Boolean(work.binding());
  const inTask = () => Boolean(work.inTask());

  async function submit() {
    const text = input.value;
    if (binding() || chatSending || (run.currentRunId && cancellingChatRun === run.currentRunId)) return;
    // Enter submits even while the send button is disabled; the open task may forbid sending.
    if (work.sendBlocked()) return;
    if (voiceBusy() || pickerBusy()) return;
    const files = sendableAttachments(attachments(), tr);
    if (files.refusal) {
      chatError(files.refusal);
      return;
    }
    const artifactIds = files.ids;
    const trimmed = text.trim();
    if (!trimmed && artifactIds.length === 0) return;
    const pending = clarifications.pending(chatId(), trimmed, artifactIds);
    const resume = !pending && work.resumes();
    const parentRun = pending ? pending.runId : resume ? "" : run.currentRunId;
    if (parentRun && !(run.canIntervene || inTask())) return;

    chatSending = true;
    syncComposer();
    chatError("");
    let record = null;
    try {
      const chat = await ensureNativeChat();
      if (parentRun) record = clarifications.prepare(chat, parentRun, trimmed, artifactIds);
      let answer;
      if (record) {
        answer = await invoke("desktop_intervene_chat_run", {
          runId: record.runId,
          text: trimmed,
          partialOutput: run.draft,
          clientMessageId: record.id,
          artifactIds,
        });
        if (!answer || !answer.child_run_id) throw new Error("intervention_response_invalid");
        clarifications.acknowledge(chat, record.id);
      } else if (resume) {
        answer = await work.resume(chat, text, artifactIds);
      } else {
        answer = await invoke("desktop_send_chat_message", {
          chatId: chat,
          content: text,
          clientMessageId: messageId("u_", uuid),
          artifactIds,
        });
      }
      const sent = answer && typeof answer === "object" ? answer : {};
      if (input.value === text) input.value = "";
      await clearPendingChatAttachments({ discard: false });
      setOpenChat(sent.chat_id ? String(sent.chat_id) : chat);
      if (record) run.keepAnswerThinking();
      const next = sent.continuation_run_id || sent.child_run_id || sent.run_id || "";
      if (next) {
        run.adoptRun(next, "queued");
        run.adoptAssistant(sent.child_assistant_id || sent.assistant_id || "");
        run.startChatStream();
      } else {
        run.stopChatStream({ reset: true });
        await run.refreshActiveRun();
      }
      await Promise.all([refreshChatMessages(), refreshChats(false)]);
      if (inTask()) await work.afterSend();
    } catch (error) {
      chatError(errorText(error));
    } finally {
      chatSending = false;
      syncComposer();
      resizeInput(input);
    }
  }

  async function stop() {
    if (inTask()) {
      await work.stopTask();
      return;
    }
    const runId = run.currentRunId;
    const openChat = chatId();
    if (!runId || cancellingChatRun === runId || chatSending) return;
    cancellingChatRun = runId;
    run.closeGate();
    syncComposer();
    chatError("");
    run.updateRunStage("Останавливаю…");
    const isCurrent = () => run.currentRunId === runId && chatId() === openChat;
    try {
      const result = await stopAndWait({
        cancel: () => invoke("desktop_stop_chat_run", { runId, partialOutput: run.draft }),
        read: () => invoke("desktop_chat_run", { runId }),
        isCurrent,
        timers,
        now,
      });
      if (isCurrent()) await run.finishChatStream(String((result && result.status) || "cancelled"), result);
    } catch {
      if (isCurrent()) chatError(tr("Не удалось подтвердить остановку. Повторите попытку."));
    } finally {
      if (cancellingChatRun === runId) cancellingChatRun = "";
      syncComposer();
    }
  }

  element("chat-form").addEventListener("submit", (event) => {
    event.preventDefault();
    submit();
  });
  input.addEventListener("keydown", (event) => {
    if (event.key !== "Enter" || event.shiftKey || event.isComposing) return;
    event.preventDefault();
    element("chat-form").requestSubmit();
  });
  element("stop-chat-run").addEventListener("click", () => stop());

  return {
    get sending() {
      return chatSending;
    },
    get cancellingChatRun() {
      return cancellingChatRun;
    },
    submit,
    stop,
  };
}
