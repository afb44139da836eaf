// The work view's spine: the task list, the start screen, the open task kept fresh by a
// 5-second poll, the composer bound to the task's chat, stopping, resuming, the confirmation
// mode, deleting a task, and the engineer activity card the chat view shows. The story, the
// live run, the new-task form and the approvals are drawn by their own modules.
import { humanTaskPhase, resumableTask, taskIdentifier, taskLabel, taskPhase, taskRows, taskTitle, terminalTaskPhase } from "./work-tasks.js";
import { createWorkStream } from "./work-stream.js";
import { createTaskStory } from "./task-story.js";
import { createEngineerActivity } from "./engineer-activity.js";
import { installIntegrationApprovals } from "./integration-approvals.js";
import { installTaskForm } from "./task-form.js";
import { icon } from "./icons.js";
import { writeText, collaborators } from "./page-utils.js";
import { reconcileMessages } from "./chat-media.js";

export const WORK_POLL_MS = 5000;
export const WORK_PANES = Object.freeze([
  "editing", "resetRepository", "hideRepository", "repositoryLoaded", "loadRepository", "refreshPatches",
  "resetTools", "changedFiles", "showBrowser",
]);
const NEAR_BOTTOM_PX = 90;
const MODES = [
  ["ask", "Запрашивать разрешения"],
  ["auto", "Подтверждать за меня"],
  ["full", "Полный доступ"],
];
const RESUME_REFUSED = "Не удалось продолжить задачу. Сообщение сохранено в поле ввода.";

const isObject = (value) => value !== null && typeof value === "object" && !Array.isArray(value);
const filled = (value) => value !== undefined && value !== null && value !== "";

export function installWorkView(given) {
  const {
    invoke,
    tr,
    errorText,
    element,
    isAuthenticated,
    status,
    chat,
    workMedia,
    modelPicker,
    isWorkView,
    showWorkView,
    pageVisible,
    closeAccessMenu,
    access,
    refreshAuth,
    showLogin,
    panes,
    EventSource: Source,
    frame,
    timers,
    storage,
  } = collaborators("installWorkView", given, {
    required: [
      "invoke", "tr", "errorText", "element", "isAuthenticated", "status", "chat", "workMedia", "modelPicker",
      "isWorkView", "showWorkView", "pageVisible", "closeAccessMenu", "access", "refreshAuth", "showLogin",
      "panes",
    ],
    optional: {
      EventSource: globalThis.EventSource,
      frame: (step) => globalThis.requestAnimationFrame(step),
      timers: globalThis,
      storage: globalThis.sessionStorage,
    },
  });
  let selectedTaskId = "";
  let taskListRows = [];
  let taskCurrentPhase = "";
  let currentTaskFlow = null;
  let workControlBusy = false;
  let composerBinding = false;
  let confirmationBusy = false;
  let chatActivityBusy = false;
  let workLiveState = null;
  let taskPoll = null;
  const taskTranscripts = new Map();
  // The task list's row nodes by task id, kept while the row reads the same.
  let taskRowNodes = new Map();
  const taskTranscriptRevision = new Map();
  // The repository, files and tools panes hook in here, each by its own name.
  const pane = collaborators("installWorkView panes", panes, { required: WORK_PANES });

  const setText = (id, text) => writeText(element(id), text);
  const chatError = (text) => setText("chat-error", text);
  const syncComposer = () => chat()?.syncChatComposerState();
  const taskRow = (id = selectedTaskId) => taskListRows.find((row) => taskIdentifier(row) === id) ?? null;
  const taskChatId = () => {
    const row = taskRow();
    return row && filled(row.chat_id) ? String(row.chat_id) : (chat()?.selectedChatId ?? "");
  };
  const activeRunId = () => (currentTaskFlow && filled(currentTaskFlow.active_run_id) ? String(currentTaskFlow.active_run_id) : "");

  const openSource = (url) => invoke("desktop_open_web_source", { url }).catch((error) => chatError(errorText(error)));
  const taskActivity = createEngineerActivity(element("task-engineer-activity"), { tr, openSource, storage });
  const chatActivity = createEngineerActivity(element("chat-engineer-activity"), { tr, openSource, storage });

  const story = createTaskStory({
    element,
    tr,
    status,
    workMedia,
    messageContent: (text) => chat().messageContent(text),
    taskChatId,
    selectedTaskId: () => selectedTaskId,
    transcripts: () => taskTranscripts,
    liveState: () => workLiveState,
  });

  const stream = createWorkStream({
    invoke,
    render: renderLive,
    finish: (taskId) => {
      if (taskId === selectedTaskId) selectTask(taskId).catch(() => {});
    },
    onActivity: () => {
      if (isWorkView()) showTaskBrowser(selectedTaskId);
    },
    onTeam: (data, taskId) => {
      if (taskId === selectedTaskId) taskActivity.update(data, taskId);
    },
    refreshAuth,
    showLogin,
    EventSource: Source,
    timers,
    frame,
  });

  const approvals = installIntegrationApprovals({
    invoke,
    tr,
    errorText,
    element,
    selectedTaskId: () => selectedTaskId,
    selectTask: (id) => selectTask(id),
  });

  const form = installTaskForm({
    invoke,
    tr,
    errorText,
    element,
    isAuthenticated,
    pickerBusy: () => Boolean(modelPicker()?.busy),
    access,
    refreshTasks: () => refreshTasks(),
    selectTask: (id) => selectTask(id),
  });

  function renderLive(state) {
    workLiveState = state;
    const column = element("task-conversation");
    const nearBottom = column.scrollHeight - column.scrollTop - column.clientHeight <= NEAR_BOTTOM_PX;
    const mine = state.task !== "" && state.task === selectedTaskId;
    const shown = mine && Boolean(state.run || state.text || state.error);
    element("task-live").hidden = !shown;
    if (!shown) return;
    const thinking = element("task-thinking");
    thinking.hidden = true;
    writeText(thinking, "");
    setText("task-stream-error", state.error ? tr(state.error) : "");
    // With a flow held the story draws the text, with its cards.
    if (currentTaskFlow) story.renderTaskStory(currentTaskFlow);
    else element("task-live-text").replaceChildren(...(state.text ? [chat().messageContent(state.text)] : []));
    if (nearBottom) column.scrollTop = column.scrollHeight;
  }

  // ---- Task list --------------------------------------------------------------------------

  async function refreshTasks() {
    if (!isAuthenticated()) return;
    const listNode = element("tasks-list");
    let rows;
    try {
      rows = taskRows(await invoke("desktop_tasks"));
    } catch (error) {
      listNode.replaceChildren(emptyLine(errorText(error)));
      return;
    }
    taskListRows = rows;
    setText("tasks-count", String(rows.length));
    if (rows.length === 0) {
      listNode.replaceChildren(emptyLine(tr("Здесь появятся ваши задачи")));
      return;
    }
    const nodes = [];
    const kept = new Map();
    for (const row of rows) {
      const id = taskIdentifier(row);
      if (!id) continue;
      const label = taskLabel(row);
      const shownLabel = label === "Задача" ? tr(label) : label;
      const name = tr("Удалить чат");
      const made = JSON.stringify([shownLabel, name, filled(row.chat_id), id === selectedTaskId]);
      let entry = taskRowNodes.get(id);
      if (!entry || entry.made !== made || kept.has(id)) {
        entry = { made, row };
        entry.node = taskRowNode(id, shownLabel, name, entry);
      }
      entry.row = row;
      if (!kept.has(id)) kept.set(id, entry);
      nodes.push(entry.node);
    }
    taskRowNodes = kept;
    reconcileMessages(listNode, nodes);
  }

  // The delete button asks about the task as the newest list read it.
  function taskRowNode(id, shownLabel, name, entry) {
    const wrap = document.createElement("div");
    wrap.className = "task-history-row";
    const button = document.createElement("button");
    button.type = "button";
    button.className = id === selectedTaskId ? "task-row active" : "task-row";
    button.setAttribute("aria-current", id === selectedTaskId ? "true" : "false");
    button.dataset.taskId = id;
    // Text straight in the flex button cannot end in an ellipsis; its own box can.
    const title = document.createElement("span");
    title.className = "task-row-title";
    title.textContent = shownLabel;
    button.append(title);
    button.title = shownLabel;
    button.addEventListener("click", () => {
      showWorkView();
      selectTask(id).catch(() => {});
    });
    const remove = document.createElement("button");
    remove.type = "button";
    remove.className = "icon-button ghost task-delete-button";
    remove.title = name;
    remove.setAttribute("aria-label", `${name}: ${shownLabel}`);
    remove.append(icon("trash"));
    remove.disabled = !filled(entry.row.chat_id);
    remove.addEventListener("click", () => openDeleteTask(entry.row));
    wrap.append(button, remove);
    return wrap;
  }

  function emptyLine(text) {
    const line = document.createElement("p");
    line.className = "subtle";
    line.textContent = text;
    return line;
  }

  // ---- Opening a task ---------------------------------------------------------------------

  function showStartScreen() {
    element("task-content").hidden = true;
    element("work-welcome").hidden = false;
    element("task-empty").hidden = false;
    element("task-goal").value = "";
    setText("task-create-error", "");
  }

  function closeTask() {
    selectedTaskId = "";
    taskCurrentPhase = "";
    resetWorkPresentation();
  }

  function resetWorkPresentation() {
    currentTaskFlow = null;
    workLiveState = null;
    taskActivity.reset();
    pane.resetTools();
    stream.reset();
    pane.hideRepository();
  }

  function createNativeTask() {
    form.clearHandoff();
    closeTask();
    placeComposer();
    closeAccessMenu();
    showStartScreen();
    refreshTasks().catch(() => {});
    form.refreshWorkWorkspaceOptions().catch(() => {});
    element("task-goal").focus();
  }

  async function loadTranscript(id, row, flow) {
    if (!row || !filled(row.chat_id)) return;
    const revision = filled(flow.revision) ? String(flow.revision) : taskPhase(flow);
    if (taskTranscriptRevision.get(id) === revision) return;
    try {
      const answer = await invoke("desktop_chat_messages", { chatId: String(row.chat_id), before: "", limit: 30 });
      const messages = (Array.isArray(answer) ? answer : isObject(answer) && Array.isArray(answer.messages) ? answer.messages : [])
        .filter((message) => {
          if (!isObject(message) || (message.role !== "user" && message.role !== "assistant")) return false;
          const progress = isObject(message.response_meta) ? message.response_meta.engineer_progress_v1 : null;
          return String(message.content ?? "").trim() !== "" ||
            (Array.isArray(progress) && progress.length > 0) ||
            (Array.isArray(message.attachments) && message.attachments.length > 0);
        });
      taskTranscripts.set(id, messages);
      taskTranscriptRevision.set(id, revision);
      if (selectedTaskId === id && currentTaskFlow) story.renderTaskStory(currentTaskFlow);
    } catch {
      // The poll reads it again.
    }
  }

  async function selectTask(id) {
    const next = String(id ?? "");
    if (!next) return;
    const changed = next !== selectedTaskId;
    selectedTaskId = next;
    // Only a change of task closes the access menu: the poll refreshes the open task every few
    // seconds, and closing it then would snatch the menu from under the user.
    if (changed) closeAccessMenu();
    element("work-welcome").hidden = true;
    element("task-content").hidden = false;
    if (changed) {
      workMedia.clear();
      resetWorkPresentation();
      setText("task-title", tr("Загрузка задачи…"));
      setText("task-phase", "");
      element("task-summary").replaceChildren();
      pane.resetRepository();
      renderTaskRowsActive();
    }
    const current = () => selectedTaskId === next;
    try {
      const flow = await invoke("desktop_status", { taskId: next });
      if (!current()) return;
      const task = isObject(flow) ? flow : {};
      taskCurrentPhase = taskPhase(task).toLowerCase();
      setText("task-phase", tr(humanTaskPhase(taskCurrentPhase)));
      const row = taskRow(next);
      const title = taskTitle(row, task);
      setText("task-title", title === "Задача" ? tr(title) : title);
      currentTaskFlow = task;
      taskActivity.update(task.engineer_activity, next, { replace: true });
      story.renderTaskStory(task);
      approvals.renderIntegrationApprovals(task);
      pane.changedFiles(task.changed_files);
      if (isWorkView()) {
        placeComposer();
        const runId = activeRunId();
        const followed = chat()?.currentRunId ?? "";
        if (runId && runId !== followed) chat()?.refreshActiveRun()?.catch?.(() => {});
      }
      if (changed || !pane.repositoryLoaded()) {
        // Whether the task has a browser is known only once its repository answers; a newly
        // opened task would otherwise leave its browser, and the pane it opens, to the next poll.
        Promise.resolve(pane.loadRepository(next))
          .then(() => {
            if (current() && isWorkView()) showTaskBrowser(next);
          })
          .catch(() => {});
      } else if (isWorkView()) {
        showTaskBrowser(next);
      }
      stream.follow(next, activeRunId(), !terminalTaskPhase(taskCurrentPhase));
      await Promise.resolve(pane.refreshPatches(next)).catch(() => {});
      await refreshTasks().catch(() => {});
      if (!current()) return;
      await loadTranscript(next, taskRow(next), task);
      syncComposer();
    } catch (error) {
      if (current()) setText("task-phase", errorText(error));
    }
  }

  function renderTaskRowsActive() {
    for (const button of element("tasks-list").querySelectorAll(".task-row")) {
      const open = button.dataset.taskId === selectedTaskId;
      button.classList.toggle("active", open);
      button.setAttribute("aria-current", open ? "true" : "false");
    }
  }

  function showTaskBrowser(taskId) {
    if (!taskId || taskId !== selectedTaskId) return;
    pane.showBrowser(taskId);
  }

  // ---- The composer -----------------------------------------------------------------------

  function placeComposer() {
    const inTask = isWorkView() && selectedTaskId !== "";
    placeModelPicker(isWorkView() && !selectedTaskId);
    const composer = element("shared-chat-composer");
    if (inTask) {
      const host = element("work-composer-host");
      if (composer.parentElement !== host) host.prepend(composer);
    } else {
      chat()?.placeComposer();
    }
    element("work-confirmation").hidden = !inTask;
    if (inTask) renderConfirmationMode();
    const files = element("work-file-changes");
    if (files) files.hidden = !(inTask && files.childElementCount > 0);
    const input = element("chat-input");
    input.placeholder = tr(inTask ? "Уточните задачу для Инженера…" : "Напишите Юве…");
    if (selectedTaskId) bindComposer();
    syncComposer();
  }

  // The picker and its note sit on the start screen while no task is open, and go back to the
  // composer's foot otherwise.
  const pickerHome = [element("chat-model-wrap"), element("chat-model-note")].map((item) =>
    item ? { item, parent: item.parentElement, next: item.nextSibling } : null,
  );
  function placeModelPicker(onStartScreen) {
    const [wrap, note] = pickerHome;
    if (!wrap || !note) return;
    if (onStartScreen) {
      element("work-model-slot").append(wrap.item);
      element("work-model-feedback").append(note.item);
      return;
    }
    for (const home of pickerHome) {
      if (home.item.parentElement !== home.parent) home.parent.insertBefore(home.item, home.next);
    }
  }

  function bindComposer() {
    const row = taskRow();
    const view = chat();
    if (!view || !row || !filled(row.chat_id) || composerBinding) return;
    const chatId = String(row.chat_id);
    if (view.selectedChatId === chatId) return;
    composerBinding = true;
    syncComposer();
    Promise.resolve(view.selectChat(chatId))
      .catch(() => {})
      .finally(() => {
        composerBinding = false;
        syncComposer();
      });
  }

  async function resume(_chat, text, artifactIds) {
    const flow = currentTaskFlow ?? {};
    const answer = await invoke("desktop_resume_task", {
      taskId: selectedTaskId,
      expectedRevision: Number(flow.revision),
      message: String(text).trim(),
      artifactIds,
    });
    if (!isObject(answer) || !filled(answer.continuation_run_id)) throw new Error(tr(RESUME_REFUSED));
    return answer;
  }

  async function afterSend() {
    const id = selectedTaskId;
    if (!id) return;
    taskTranscriptRevision.delete(id);
    await selectTask(id);
  }

  async function stopTask() {
    const id = selectedTaskId;
    if (!id || workControlBusy) return;
    workControlBusy = true;
    syncComposer();
    try {
      await invoke("desktop_stop_task", { taskId: id });
      if (selectedTaskId === id) await selectTask(id);
    } catch (error) {
      chatError(errorText(error));
    } finally {
      workControlBusy = false;
      syncComposer();
    }
  }

  // ---- Confirmation mode ------------------------------------------------------------------

  const menu = element("work-confirmation");
  const radios = MODES.map(([value]) => menu.querySelector(`input[name="work-confirmation-mode"][value="${value}"]`));

  function renderConfirmationMode() {
    const mode = currentTaskFlow && filled(currentTaskFlow.approval_mode) ? String(currentTaskFlow.approval_mode) : "ask";
    const known = MODES.find(([value]) => value === mode) ?? MODES[0];
    setText("work-confirmation-label", tr(known[1]));
    for (const radio of radios) {
      if (!radio) continue;
      radio.checked = radio.value === mode;
      radio.disabled = confirmationBusy;
    }
  }

  async function chooseMode(mode) {
    const id = selectedTaskId;
    if (!id || confirmationBusy) return;
    confirmationBusy = true;
    menu.open = false;
    renderConfirmationMode();
    try {
      await invoke("desktop_task_confirmation", { taskId: id, mode });
      if (selectedTaskId === id) await selectTask(id);
    } catch (error) {
      chatError(errorText(error));
    } finally {
      confirmationBusy = false;
      renderConfirmationMode();
      menu.querySelector("summary")?.focus();
    }
  }

  for (const radio of radios) radio?.addEventListener("change", () => radio.checked && chooseMode(radio.value));
  document.addEventListener("pointerdown", (event) => {
    if (menu.open && !menu.contains(event.target)) menu.open = false;
  });
  menu.addEventListener("keydown", (event) => {
    if (event.key !== "Escape" || !menu.open) return;
    menu.open = false;
    menu.querySelector("summary")?.focus();
  });

  // ---- Deleting ---------------------------------------------------------------------------

  function openDeleteTask(row) {
    if (!row || !filled(row.chat_id)) return;
    const label = taskLabel(row);
    chat()?.openDeleteTask({ ...row, id: taskIdentifier(row) }, label === "Задача" ? tr(label) : label);
  }

  async function taskDeleted(taskId) {
    taskTranscripts.delete(taskId);
    taskTranscriptRevision.delete(taskId);
    if (taskId && taskId === selectedTaskId) {
      closeTask();
      chat()?.stopChatStream({ reset: true });
      showStartScreen();
      placeComposer();
    }
    await refreshTasks();
  }

  // ---- The chat view's activity card ------------------------------------------------------

  async function refreshChatActivity() {
    const view = chat();
    const chatId = view?.selectedChatId ?? "";
    if (chatActivityBusy || !chatId || isWorkView() || !isAuthenticated()) return;
    chatActivityBusy = true;
    try {
      const rows = taskRows(await invoke("desktop_tasks"));
      const row = rows.find((item) => isObject(item) && (item.chat_id === chatId || item.source_chat_id === chatId));
      if (view.selectedChatId !== chatId) return;
      if (!row) {
        chatActivity.reset();
        return;
      }
      const id = taskIdentifier(row);
      const flow = await invoke("desktop_status", { taskId: id });
      if (view.selectedChatId === chatId && isObject(flow)) chatActivity.update(flow.engineer_activity, id, { replace: true });
    } catch {
      // The poll tries again.
    } finally {
      chatActivityBusy = false;
    }
  }

  // ---- The poll ---------------------------------------------------------------------------

  function pollTick() {
    if (!pageVisible()) return;
    refreshChatActivity();
    if (selectedTaskId && isAuthenticated() && !pane.editing()) selectTask(selectedTaskId).catch(() => {});
  }

  function startPoll() {
    if (taskPoll === null) taskPoll = timers.setInterval(pollTick, WORK_POLL_MS);
  }

  function stop() {
    if (taskPoll !== null) timers.clearInterval(taskPoll);
    taskPoll = null;
    stream.reset();
  }

  // The sign-in panel: the next account must never see this one's task or its story.
  function signedOut() {
    form.clearHandoff();
    closeTask();
    taskListRows = [];
    taskTranscripts.clear();
    taskTranscriptRevision.clear();
    chatActivity.reset();
    element("tasks-list").replaceChildren();
    setText("tasks-count", "");
    showStartScreen();
    placeComposer();
  }

  return {
    get selectedTaskId() {
      return selectedTaskId;
    },
    get taskCurrentPhase() {
      return taskCurrentPhase;
    },
    get currentTaskFlow() {
      return currentTaskFlow;
    },
    get workReadyWorkspaces() {
      return form.workReadyWorkspaces;
    },
    get workLiveState() {
      return workLiveState;
    },
    refreshTasks,
    selectTask,
    placeComposer,
    refreshChatActivity,
    showTaskBrowser,
    resetWorkPresentation,
    renderConfirmationMode,
    openDeleteTask,
    taskDeleted,
    createNativeTask,
    refreshWorkWorkspaceOptions: () => form.refreshWorkWorkspaceOptions(),
    clearHandoff: () => form.clearHandoff(),
    renderTaskStory: (flow) => story.renderTaskStory(flow),
    chatActivity: () => ({
      reset: () => {
        chatActivity.reset();
        refreshChatActivity();
      },
    }),
    startPoll,
    stop,
    signedOut,
    // What the shared composer asks of the work view.
    composerHooks: {
      binding: () => composerBinding,
      inTask: () => isWorkView() && selectedTaskId !== "",
      taskSelected: () => selectedTaskId !== "",
      taskPhase: () => taskCurrentPhase,
      taskRunId: () => activeRunId(),
      controlBusy: () => workControlBusy,
      sendBlocked: () => isWorkView() && selectedTaskId !== "" && (taskCurrentPhase === "pause_requested" || workControlBusy),
      resumes: () => isWorkView() && selectedTaskId !== "" && resumableTask(currentTaskFlow, taskCurrentPhase),
      resume,
      afterSend,
      stopTask,
    },
  };
}
