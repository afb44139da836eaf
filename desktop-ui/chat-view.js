// The chat view: the sidebar's chat list, the open chat's transcript, selection and new chats,
// the composer with its files, the live answer and the background sync, put together from
// their modules.
import { installChatList } from "./chat-list.js";
import { installChatTranscript } from "./chat-transcript.js";
import { installChatSelection } from "./chat-selection.js";
import { createChatSync } from "./chat-sync.js";
import { installChatRun } from "./chat-run.js";
import { installChatComposer, resizeInput } from "./chat-composer.js";
import { composerControls, installChatAttachments } from "./chat-attachments.js";
import { createPendingImagePreviews } from "./work-media.js";
import { collaborators, writeAttribute, writeProperty } from "./page-utils.js";
import { warmLexer } from "./markdown-lexer.js";

export const COMPOSER_HOOKS = Object.freeze([
  "binding", "inTask", "taskSelected", "taskPhase", "taskRunId", "controlBusy", "sendBlocked", "resumes", "resume",
  "afterSend", "stopTask",
]);
// After this long the page has loaded and drawn what it opened with, and the message lexer is
// readied in the time left, rather than in the task that draws the first message sent.
const WARM_LEXER_MS = 200;
const NO_LIVE_RUN = Object.freeze({ runId: "", draft: "", thinking: null, progress: null, artifacts: [], assistantId: "" });

export function installChatView(given) {
  const {
    invoke,
    tr,
    errorText,
    element,
    isAuthenticated,
    language,
    isChatView,
    isWorkView,
    showChatView,
    pageVisible,
    modelPicker,
    voice,
    activity,
    newTaskDraft,
    taskDeleted,
    refreshAuth,
    showLogin,
    EventSource: Source,
    frame,
    followsBottom,
    readDataUrl,
    timers,
    now,
  } = collaborators("installChatView", given, {
    required: [
      "invoke", "tr", "errorText", "element", "isAuthenticated", "language", "isChatView", "isWorkView",
      "showChatView", "pageVisible", "modelPicker", "voice", "activity", "newTaskDraft", "taskDeleted", "refreshAuth",
      "showLogin", "work", "followsBottom",
    ],
    optional: {
      readDataUrl: undefined,
      EventSource: globalThis.EventSource,
      frame: (step) => globalThis.requestAnimationFrame(step),
      timers: globalThis,
      now: () => Date.now(),
    },
  });
  // What the shared composer asks of the work view (its `composerHooks`).
  const work = collaborators("installChatView work", given.work, { required: COMPOSER_HOOKS });
  const input = element("chat-input");
  let run = null;
  let composer = null;
  let attachments = null;

  // One rule decides every control of the composer, from the state of each section sharing it.
  function syncChatComposerState() {
    if (!run || !composer || !attachments) return;
    const controls = composerControls({
      authenticated: isAuthenticated(),
      binding: Boolean(work.binding()),
      workShown: isWorkView(),
      taskSelected: Boolean(work.taskSelected()),
      taskPhase: work.taskPhase(),
      taskRunId: work.taskRunId(),
      workControl: Boolean(work.controlBusy()),
      attachments: attachments.pendingChatAttachments,
      currentRunId: run.currentRunId,
      cancellingRunId: composer.cancellingChatRun,
      canIntervene: run.canIntervene,
      sending: composer.sending,
      voiceBusy: Boolean(voice()?.busy),
      pickerBusy: Boolean(modelPicker()?.busy),
    });
    // Run events and every sync tick ask for this; an attribute written again, even the same, is
    // restyled and announced again to assistive technology.
    writeProperty(input, "disabled", controls.inputDisabled);
    writeProperty(element("attach-chat-files"), "disabled", controls.attachDisabled);
    const send = element("chat-send");
    writeProperty(send, "hidden", controls.sendHidden);
    writeProperty(send, "disabled", controls.sendDisabled);
    writeProperty(send, "title", tr(controls.sendTitle));
    writeAttribute(send, "aria-label", tr(controls.sendLabel));
    const stop = element("stop-chat-run");
    writeProperty(stop, "disabled", controls.stopDisabled);
    if (controls.stopHidden !== undefined) writeProperty(stop, "hidden", controls.stopHidden);
    writeProperty(element("new-chat"), "disabled", controls.newChatDisabled);
    modelPicker()?.sync();
    voice()?.sync?.();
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
      stopChatStream: (options) => (options && options.reset ? run.forgetRun() : run.stopChatStream(options)),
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
    stream: () => (run ? run.live() : undefined) ?? NO_LIVE_RUN,
    frame,
    timers,
    followsBottom,
    onNewestPage: (chatId, messages) => list.noteNewestPage(chatId, messages),
  });

  selection = installChatSelection({
    invoke,
    tr,
    errorText,
    element,
    list,
    transcript,
    run: {
      forgetRun: () => run.forgetRun(),
      clearRunState: () => run.setChatRunState(null),
      refreshActiveRun: () => run.refreshActiveRun(),
    },
    sending: () => composer.sending,
    isWorkView,
    collaborators: {
      modelPicker,
      voice,
      activity,
      newTaskDraft,
      refreshChatModel,
      // Replay of saved voice replies arrives with voice; there is nothing to pause before.
      pauseReplay: async () => {},
      discardPendingAttachments: () => attachments.clearPendingChatAttachments({ discard: true }),
      resizeInput,
      syncComposer: syncChatComposerState,
    },
  });

  // A chat made for a message or a file is a new scope for the model picker.
  async function ensureNativeChat() {
    const existed = Boolean(list.selectedChatId);
    const id = await selection.ensureNativeChat();
    if (!existed) refreshChatModel().catch(() => {});
    return id;
  }

  run = installChatRun({
    invoke,
    tr,
    errorText,
    element,
    EventSource: Source,
    timers,
    frame,
    now,
    refreshAuth,
    showLogin,
    isAuthenticated,
    chatId: () => list.selectedChatId,
    detached: () => transcript.detached,
    onLiveChange: () => transcript.renderMessages(transcript.lastChatMessages),
    refreshMessages: () => transcript.refreshChatMessages(),
    hasMessage: (id) => transcript.hasMessage(id),
    keepAnswer: (row) => transcript.keepAnswer(row),
    keepThinking: (id, record) => transcript.keepThinking(id, record),
    refreshChats: () => list.refreshChats(),
    refreshChatModel,
    syncComposer: syncChatComposerState,
  });

  attachments = installChatAttachments({
    invoke,
    tr,
    errorText,
    element,
    chatId: () => list.selectedChatId,
    ensureNativeChat,
    previews: createPendingImagePreviews({ invoke, tr }),
    syncComposer: syncChatComposerState,
    readDataUrl,
  });

  composer = installChatComposer({
    invoke,
    tr,
    errorText,
    element,
    run,
    chatId: () => list.selectedChatId,
    setOpenChat: (id) => {
      if (id !== list.selectedChatId) list.setOpenChat(id);
    },
    ensureNativeChat,
    attachments: () => attachments.pendingChatAttachments,
    clearPendingChatAttachments: (options) => attachments.clearPendingChatAttachments(options),
    refreshChatMessages: () => transcript.refreshChatMessages(),
    refreshChats: () => list.refreshChats(),
    syncComposer: syncChatComposerState,
    voiceBusy: () => Boolean(voice()?.busy),
    pickerBusy: () => Boolean(modelPicker()?.busy),
    work,
    timers,
    now,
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
      blocked:
        composer.sending ||
        selection.creating ||
        transcript.loading ||
        run.finishing ||
        Boolean(work.binding()),
      chatId: list.selectedChatId,
      epoch: selection.chatDraftEpoch,
      runId: run.currentRunId,
    }),
    readChats: () => invoke("desktop_chats"),
    applyChats: (answer) => list.applyChats(answer),
    readSnapshot: async ({ chatId }) => {
      try {
        const [messages, activeRun] = await Promise.all([
          invoke("desktop_chat_messages", { chatId, before: "", limit: 80 }),
          invoke("desktop_chat_active_run", { chatId }),
        ]);
        return { messages, activeRun };
      } catch (error) {
        await run.checkSignedOut(error);
        throw error;
      }
    },
    applySnapshot: (answer) => {
      run.followActiveRun(answer.activeRun);
      transcript.applyNewestPage(answer.messages);
      run.endVanishedRun(answer.activeRun);
      syncChatComposerState();
    },
    schedule: (step, ms) => timers.setTimeout(step, ms),
    unschedule: (timer) => timers.clearTimeout(timer),
    repeat: (step, ms) => timers.setInterval(step, ms),
    stopRepeat: (timer) => timers.clearInterval(timer),
    frame,
  });

  input.addEventListener("input", () => resizeInput(input));
  const goal = element("task-goal");
  if (goal) goal.addEventListener("input", () => resizeInput(goal));
  // The field's height depends on its width, which is not known until it is laid out.
  if (typeof ResizeObserver === "function") {
    const widths = new WeakMap();
    const observer = new ResizeObserver((entries) => {
      for (const entry of entries) {
        const width = entry.contentRect.width;
        if (width > 0 && widths.get(entry.target) !== width) resizeInput(entry.target);
        widths.set(entry.target, width);
      }
    });
    for (const field of [input, goal]) if (field) observer.observe(field);
  }
  element("refresh-chat").addEventListener("click", refreshOpenChat);
  timers.setTimeout(warmLexer, WARM_LEXER_MS);

  return {
    get selectedChatId() {
      return list.selectedChatId;
    },
    get currentRunId() {
      return run.currentRunId;
    },
    get sending() {
      return composer.sending;
    },
    get archiveView() {
      return list.archiveView;
    },
    get pendingChatAttachments() {
      return attachments.pendingChatAttachments;
    },
    get lastChatMessages() {
      return transcript.lastChatMessages;
    },
    refreshChats: () => list.refreshChats(),
    selectChat: (id) => selection.selectChat(id),
    createNativeChat: () => selection.createNativeChat(),
    ensureNativeChat,
    refreshChatMessages: () => transcript.refreshChatMessages(),
    messageContent: (text) => transcript.messageContent(text),
    persistOmniChatTitle: (chatId, messages) => list.persistOmniChatTitle(chatId, messages),
    openDeleteTask: (task, label) => list.openDeleteTask(task, label),
    refreshAfterCall,
    stopChatStream: (options) => run.stopChatStream(options),
    refreshActiveRun: () => run.refreshActiveRun(),
    startSync: () => sync.start(),
    syncNow: () => sync.tick(),
    closeSync: () => sync.close(),

    restorePendingChatAttachments: (rows) => attachments.restore(rows),

    // Sign-out: the open chat, its run and its pending files go; the selections stay native,
    // since the next account must not discard what this one picked.
    signedOut() {
      run.forgetRun();
      list.setOpenChat("");
      attachments.forget();
    },

    renderPendingChatAttachments: () => attachments.renderPendingChatAttachments(),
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

