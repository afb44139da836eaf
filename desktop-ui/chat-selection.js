// Opening a chat, starting a new one as a draft that lives only on the page, and creating the
// draft's chat on the service once something needs its id. The draft counter is owned here: it
// rises whenever the user leaves what is open, so an answer or a creation that was asked for the
// previous chat or draft is never adopted by the next one.
import { createdChatId } from "./chat-format.js";
import { collaborators as declared } from "./page-utils.js";

export function installChatSelection(given) {
  const {
    invoke,
    tr,
    errorText,
    element,
    list,
    transcript,
    run,
    collaborators,
    sending,
    isWorkView,
  } = declared("installChatSelection", given, {
    required: [
      "invoke", "tr", "errorText", "element", "list", "transcript", "run", "collaborators", "sending", "isWorkView",
    ],
  });
  let chatDraftEpoch = 0;
  let chatCreation = null;
  const composerDrafts = new Map();
  const input = element("chat-input");
  const setText = (id, text) => {
    element(id).textContent = text;
  };

  function enableChatActions(on) {
    element("rename-chat").disabled = !on;
    element("delete-chat").disabled = !on;
  }

  function leaveOpenChat() {
    collaborators.modelPicker()?.close();
    collaborators.voice()?.changedChat();
    run.forgetRun();
    transcript.forgetHistory();
  }

  async function selectChat(id) {
    if (sending()) return;
    const next = String(id ?? "");
    chatDraftEpoch += 1;
    await collaborators.pauseReplay();
    const previous = list.selectedChatId;
    if (next !== previous) {
      composerDrafts.set(previous, input.value);
      input.value = composerDrafts.get(next) ?? "";
      collaborators.resizeInput(input);
      if (previous) collaborators.discardPendingAttachments();
    }
    list.setOpenChat(next);
    collaborators.activity()?.reset?.(next);
    leaveOpenChat();
    setText("chat-error", "");
    setText("chat-model-note", "");
    list.renderChats();
    const row = list.chatRow(next) || list.resultRow(next);
    setText("chat-current-title", row ? list.shownTitle(row) : tr("Диалог"));
    enableChatActions(true);
    collaborators.syncComposer();
    run.clearRunState();

    const epoch = chatDraftEpoch;
    const current = () => epoch === chatDraftEpoch;
    try {
      await Promise.all([transcript.refreshChatMessages(), collaborators.refreshChatModel()]);
      if (current()) await run.refreshActiveRun();
    } catch (error) {
      if (current()) setText("chat-error", errorText(error));
    }
  }

  async function createNativeChat() {
    if (sending() || collaborators.modelPicker()?.busy) return;
    chatDraftEpoch += 1;
    const button = element("new-chat");
    button.disabled = true;
    try {
      await collaborators.pauseReplay();
      if (isWorkView()) {
        collaborators.newTaskDraft();
        return;
      }
      collaborators.discardPendingAttachments();
      list.setOpenChat("");
      leaveOpenChat();
      setText("chat-current-title", "");
      input.value = "";
      composerDrafts.delete("");
      setText("chat-error", "");
      setText("chat-model-note", "");
      enableChatActions(false);
      run.clearRunState();
      list.renderChats();
      transcript.renderMessages([]);
      collaborators.refreshChatModel().catch(() => {});
      collaborators.syncComposer();
      collaborators.resizeInput(input);
      input.focus();
    } finally {
      button.disabled = false;
    }
  }

  function ensureNativeChat() {
    if (list.selectedChatId) return Promise.resolve(list.selectedChatId);
    if (chatCreation && chatCreation.epoch === chatDraftEpoch) return chatCreation.promise;
    const epoch = chatDraftEpoch;
    const creation = { epoch, promise: null };
    chatCreation = creation;
    creation.promise = (async () => {
      try {
        const answer = await invoke("desktop_create_chat", { title: tr("Новый чат") });
        if (epoch !== chatDraftEpoch) throw new Error("chat_draft_changed");
        const id = createdChatId(answer);
        if (!id) throw new Error("chat_create_failed");
        list.setOpenChat(id);
        enableChatActions(true);
        return id;
      } finally {
        if (chatCreation === creation) chatCreation = null;
      }
    })();
    return creation.promise;
  }

  return {
    get chatDraftEpoch() {
      return chatDraftEpoch;
    },
    get creating() {
      return chatCreation !== null;
    },
    selectChat,
    createNativeChat,
    ensureNativeChat,
  };
}
