// The chat view: the sidebar's chat list, the open chat's transcript, selection and new chats,
// and the background sync, put together from their modules. The composer's send path and the
// live answer's run follower are not here yet: nothing can be sent, no run is followed, and the
// controls that would do so stay disabled.
import { clear, el } from "./page-utils.js";
import { installChatList } from "./chat-list.js";
import { installChatTranscript } from "./chat-transcript.js";
import { installChatSelection } from "./chat-selection.js";
import { createChatSync } from "./chat-sync.js";
import { isDefaultTitle, previewTitleOf, storedTitle } from "./chat-format.js";

export function installChatView({
  invoke,
  tr,
  errorText,
  element,
  isAuthenticated,
  language = () => "ru",
  isChatView = () => true,
  isWorkView = () => false,
  showChatView = () => {},
  pageVisible = () => true,
  modelPicker = () => null,
  voice = () => null,
  activity = () => null,
  newTaskDraft = () => {},
  taskDeleted = async () => {},
  timers = globalThis,
}) {
  // The run of the open chat: only forgotten here until the run follower takes it over.
  let currentRunId = "";
  let pending = [];
  const input = element("chat-input");

  function stopChatStream({ reset = false } = {}) {
    if (reset) currentRunId = "";
  }

  function clearRunState() {
    const line = element("chat-run-state");
    line.hidden = true;
    line.textContent = "";
  }

  const run = {
    forgetRun() {
      currentRunId = "";
      stopChatStream({ reset: true });
    },
    clearRunState,
    async refreshActiveRun() {},
  };

  function resizeInput(field) {
    if (!field) return;
    field.style.height = "auto";
    const max = parseFloat(getComputedStyle(field).maxHeight);
    const limit = Number.isFinite(max) ? max : Infinity;
    field.style.height = `${Math.min(field.scrollHeight, limit)}px`;
    field.style.overflowY = field.scrollHeight > limit ? "auto" : "hidden";
  }

  function renderPendingChatAttachments() {
    const row = element("chat-pending-attachments");
    clear(row);
    for (const item of pending) {
      row.appendChild(el("span", "pending-chip", item && item.name ? item.name : ""));
    }
    row.hidden = pending.length === 0;
  }

  // Nothing can be sent until the send path is in place, so the send controls stay off.
  function syncChatComposerState() {
    input.disabled = !isAuthenticated();
    element("chat-send").disabled = true;
    element("attach-chat-files").disabled = true;
  }

  const refreshChatModel = async () => {
    await modelPicker()?.refresh();
  };

  let selection = null;
  const list = installChatList({
    invoke,
    tr,
    errorText,
    element,
    language,
    isAuthenticated,
    timers,
    actions: {
      showChatView,
      selectChat: (id) => selection.selectChat(id),
      createNativeChat: () => selection.createNativeChat(),
      stopChatStream,
      taskDeleted,
    },
  });

  const transcript = installChatTranscript({
    invoke,
    tr,
    errorText,
    element,
    chatId: () => list.selectedChatId,
    epoch: () => selection.chatDraftEpoch,
    language,
    onNewestPage: (chatId, messages) => {
      const row = list.chatRow(chatId);
      if (!row) return;
      row.empty_draft = messages.length === 0;
      const stored = storedTitle(row);
      if (!stored || isDefaultTitle(stored)) row.preview_title = previewTitleOf(messages);
      list.renderChats();
      element("chat-current-title").textContent = list.shownTitle(row);
    },
  });

  selection = installChatSelection({
    invoke,
    tr,
    errorText,
    element,
    list,
    transcript,
    run,
    sending: () => false,
    isWorkView,
    collaborators: {
      modelPicker,
      voice,
      activity,
      newTaskDraft,
      refreshChatModel,
      // Replay of saved voice replies arrives with voice; there is nothing to pause before.
      pauseReplay: async () => {},
      discardPendingAttachments: () => {
        pending = [];
        renderPendingChatAttachments();
      },
      resizeInput,
      syncComposer: syncChatComposerState,
    },
  });

  async function refreshOpenChat() {
    const button = element("refresh-chat");
    if (!list.selectedChatId) return;
    button.disabled = true;
    element("chat-error").textContent = "";
    try {
      await Promise.all([transcript.refreshChatMessages(), refreshChatModel()]);
      await run.refreshActiveRun();
      await list.refreshChats();
    } catch (error) {
      element("chat-error").textContent = errorText(error);
    } finally {
      button.disabled = !list.selectedChatId;
    }
  }

  // After a call of this chat ends: its voice turns may have named the chat.
  async function refreshAfterCall(chatId) {
    await list.refreshChats();
    if (!chatId || chatId !== list.selectedChatId) return;
    const messages = await transcript.refreshChatMessages().catch(() => []);
    await list.persistOmniChatTitle(chatId, messages);
    await Promise.allSettled([refreshChatModel(), list.refreshChats()]);
  }

  const sync = createChatSync({
    state: () => ({
      enabled: isAuthenticated() && pageVisible() && isChatView(),
      blocked: selection.creating || transcript.loading,
      chatId: list.selectedChatId,
      epoch: selection.chatDraftEpoch,
      runId: currentRunId,
    }),
    readChats: () => invoke("desktop_chats"),
    applyChats: (answer) => list.applyChats(answer),
    readSnapshot: async ({ chatId }) => {
      const [messages, activeRun] = await Promise.all([
        invoke("desktop_chat_messages", { chatId, before: "", limit: 80 }),
        invoke("desktop_chat_active_run", { chatId }),
      ]);
      return { messages, activeRun };
    },
    applySnapshot: (answer) => {
      transcript.applyNewestPage(answer.messages);
      syncChatComposerState();
    },
    schedule: (step, ms) => timers.setTimeout(step, ms),
    unschedule: (timer) => timers.clearTimeout(timer),
  });

  input.addEventListener("input", () => resizeInput(input));
  element("chat-form").addEventListener("submit", (event) => event.preventDefault());
  element("refresh-chat").addEventListener("click", refreshOpenChat);

  return {
    get selectedChatId() {
      return list.selectedChatId;
    },
    get currentRunId() {
      return currentRunId;
    },
    get sending() {
      return false;
    },
    get archiveView() {
      return list.archiveView;
    },
    get pendingChatAttachments() {
      return pending;
    },
    get lastChatMessages() {
      return transcript.lastChatMessages;
    },
    refreshChats: () => list.refreshChats(),
    selectChat: (id) => selection.selectChat(id),
    createNativeChat: () => selection.createNativeChat(),
    ensureNativeChat: () => selection.ensureNativeChat(),
    refreshChatMessages: () => transcript.refreshChatMessages(),
    messageContent: (text) => transcript.messageContent(text),
    persistOmniChatTitle: (chatId, messages) => list.persistOmniChatTitle(chatId, messages),
    openDeleteTask: (task, label) => list.openDeleteTask(task, label),
    refreshAfterCall,
    stopChatStream,
    startSync: () => sync.start(),
    syncNow: () => sync.tick(),
    closeSync: () => sync.close(),

    // The language switch carries the list over as it was; nothing restarts an upload.
    restorePendingChatAttachments(rows) {
      pending = Array.isArray(rows) ? rows : [];
      renderPendingChatAttachments();
    },

    // Sign-out: the open chat, its run and its pending files go; the selections stay native,
    // since the next account must not discard what this one picked.
    signedOut() {
      stopChatStream({ reset: true });
      list.setOpenChat("");
      currentRunId = "";
      pending = [];
      renderPendingChatAttachments();
    },

    renderPendingChatAttachments,
    syncChatComposerState,
    renderMessages: (rows, options) => transcript.renderMessages(rows, options),

    placeComposer() {
      const host = element("chat-composer-host");
      const composer = element("shared-chat-composer");
      if (composer.parentElement !== host) host.prepend(composer);
    },

    resizeInput,
    showChatArchive: (on) => list.showChatArchive(on),
  };
}

