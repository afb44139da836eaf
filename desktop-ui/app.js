// Controller of the main window: boot, onboarding, sign-in, the application frame, the
// settings dialog and the shell's periodic work. The features of the frame plug in through
// their installers; this module decides when they are loaded, shown and hidden.
import { backendBaseUrl } from "./build-config.js";
import { readableError as mapError } from "./readable-error.js";
import { onboardingErrorMessage, onboardingAutostartWarning } from "./onboarding-errors.js";
import { $, el } from "./page-utils.js";
import { replaceIconPlaceholders, setIcon } from "./icons.js";
import { accountDisplay } from "./account-display.js";
import { saveLanguageDraft, takeLanguageDraft } from "./language-draft.js";
import { startShellPoller } from "./shell-poller.js";
import { alignedTimers } from "./poll-cadence.js";
import {
  SETTINGS_SECTIONS,
  newItemShortcutApplies,
  settingsPaneId,
  settingsSection,
  setupWarningCode,
  workInProgress,
} from "./shell-rules.js";
import { installChatView } from "./chat-view.js";
import { setupTranscriptScroll } from "./transcript-scroll.js";
import { installWorkView } from "./work-view.js";
import { setupWorkPanel } from "./work-panel.js";
import { createFileChanges } from "./file-changes.js";
import { installRepositoryPane } from "./repository-pane.js";
import { installManualPatch } from "./manual-patch.js";
import { installProjectsView } from "./projects-view.js";
import { installIntegrationsView } from "./integrations-view.js";
import { createWorkMedia } from "./work-media.js";
import { installModelPicker } from "./model-picker.js";
import { setupMcpSettings } from "./mcp-settings.js";
import { setupAccessControls } from "./access-controls.js";
import { installVoice } from "./voice.js";
import { appendedText } from "./voice-rules.js";
import { installComputer } from "./computer.js";
import { setupDesktopUpdates } from "./desktop-updates.js";
import { installStudioBackdrop } from "./studio-backdrop.js";

const invoke = window.DesktopBridge.core.invoke;
const locale = window.YuvoLocale;
const tr = (key, values) => locale.tr(key, values);
const readableError = (error) => mapError(error);

let appState = null;
let authState = null;
let currentView = "chat";
let transcriptScroll = null;
let chatBeforeWork = "";

const isAuthenticated = () => authState !== null && authState.authenticated === true;

// Runs a step that may throw synchronously or reject, as one promise.
const attempt = (step) => new Promise((resolve) => resolve(step()));
const quietly = (step) => attempt(step).catch(() => {});

function setText(id, text) {
  const node = $(id);
  if (node) node.textContent = text;
}

function setHidden(id, hidden) {
  const node = $(id);
  if (node) node.hidden = hidden;
}

// ---------------------------------------------------------------------------------------------
// Features that need no account exist from the start.

// The repeating polls of every section share one grid, so that a window left alone wakes once
// for the polls whose periods meet rather than once for each.
const pollTimers = alignedTimers({ base: window });
const backdrop = installStudioBackdrop();
const workMedia = createWorkMedia({ invoke, tr });
const mcpSettings = setupMcpSettings({ invoke, tr });
let modelPicker = null;
let accessControls = null;
const work = installWorkView({
  invoke,
  tr,
  errorText: readableError,
  element: $,
  isAuthenticated,
  status: (text, options) => locale.status(text, options),
  chat: () => chat,
  workMedia,
  modelPicker: () => modelPicker,
  isWorkView: () => currentView === "work",
  showWorkView: () => {
    if (currentView !== "work") switchView("work");
  },
  pageVisible: () => document.visibilityState === "visible",
  closeAccessMenu: () => closeAccessMenu(),
  access: () => accessControls,
  refreshAuth: () => refreshAuth(),
  showLogin: (message) => showLogin(message),
  panes: {
    // ---- Repository pane and manual edit hooks
    editing: () => manualPatch.editing(),
    resetRepository: () => {
      repository.resetTaskRepository();
      manualPatch.resetPending();
    },
    hideRepository: () => repository.hideRepository(),
    repositoryLoaded: () => repository.taskRepository !== null,
    loadRepository: (taskId) => repository.refreshTaskRepository(taskId),
    refreshPatches: (taskId) => manualPatch.refreshPendingRepositoryPatches(taskId),
    // ---- end of repository pane and manual edit hooks
    // ---- Work tools pane hooks
    resetTools: () => workPanel.reset(),
    changedFiles: (value) => fileChanges.update(value, work.selectedTaskId),
    showBrowser: () => {
      if (repository.taskRepository?.browser_available === true) workPanel.refreshBrowser();
    },
    // ---- end of work tools pane hooks
  },
  timers: pollTimers,
});

// ---- Repository pane and manual edit
// Both read the open task and its phase from the work view.
const openTaskContext = {
  invoke,
  tr,
  errorText: readableError,
  element: $,
  selectedTaskId: () => work.selectedTaskId,
  taskPhase: () => work.taskCurrentPhase,
};
const repository = installRepositoryPane({ ...openTaskContext, openEdit: () => manualPatch.openRepositoryEdit() });
const manualPatch = installManualPatch({
  ...openTaskContext,
  repositoryFile: () => repository.taskRepositoryFile,
  showRepoError: (error) => repository.showRepoError(error),
  confirm: (text) => window.confirm(text),
});
// ---- end of repository pane and manual edit

// ---- Work tools pane
const workPanel = setupWorkPanel({
  invoke,
  tr,
  errorText: readableError,
  getTaskId: () => work.selectedTaskId,
  loadFiles: (changes) => repository.loadFiles(changes),
});
const fileChanges = createFileChanges({
  invoke,
  tr,
  openPanel: () => workPanel.openChange(),
  getTaskId: () => work.selectedTaskId,
  errorText: readableError,
  reviewPending: (taskId, operationId) => manualPatch.reviewPendingRepositoryPatch(taskId, operationId),
});
// ---- end of work tools pane
let computer = null;
let voice = null;
const chat = installChatView({
  invoke,
  tr,
  errorText: readableError,
  element: $,
  isAuthenticated,
  language: () => locale.locale,
  isChatView: () => currentView === "chat",
  isWorkView: () => currentView === "work",
  showChatView: () => {
    if (currentView !== "chat") switchView("chat");
  },
  pageVisible: () => document.visibilityState === "visible",
  modelPicker: () => modelPicker,
  voice: () => voice,
  newTaskDraft: () => work.createNativeTask(),
  activity: () => work.chatActivity(),
  taskDeleted: (taskId) => work.taskDeleted(taskId),
  work: work.composerHooks,
  refreshAuth: () => refreshAuth(),
  showLogin: (message) => showLogin(message),
  followsBottom: (list) => (transcriptScroll ? transcriptScroll.following(list) : true),
  timers: pollTimers,
});
const confirmWithUser = (text) => window.confirm(text);
const projects = installProjectsView({
  invoke,
  tr,
  errorText: readableError,
  element: $,
  isAuthenticated,
  confirm: confirmWithUser,
  timers: window,
  access: () => accessControls,
  refreshWorkWorkspaceOptions: () => work.refreshWorkWorkspaceOptions(),
  workReadyWorkspaces: () => work.workReadyWorkspaces || [],
  openSettings: (name) => openSettings(name),
  closeSettings: () => closeSettings(),
  showWorkView: () => switchView("work"),
  newTask: () => work.createNativeTask(),
});
const integrations = installIntegrationsView({
  invoke,
  tr,
  errorText: readableError,
  element: $,
  confirm: confirmWithUser,
});

replaceIconPlaceholders(document);

// ---------------------------------------------------------------------------------------------
// Queries of the shell.

async function refreshRuntime() {
  return invoke("desktop_runtime_status");
}

const refreshLocalDevice = () => projects.refreshLocalDevice();

async function refreshAuth() {
  authState = await invoke("desktop_auth_status");
  updateAccount();
  return authState;
}

function reportSetupWarning(state) {
  const text = onboardingAutostartWarning(
    setupWarningCode(state),
    tr("Автозапуск Windows не настроен. Dov доступна; изменить автозапуск можно позже в настройках."),
  );
  const box = $("startup-warning");
  box.textContent = text;
  box.hidden = !text;
}

const PLATFORM_NOTE =
  "Локальные проекты и управление компьютером для Windows ещё в разработке. Чаты, файлы, звонки и настройки MCP доступны отдельно.";

function showPlatformNote(pane) {
  if (!pane) return;
  let note = pane.firstElementChild;
  if (!note || !note.classList.contains("platform-note")) {
    note = el("p", "platform-note", tr(PLATFORM_NOTE));
    pane.prepend(note);
  }
  for (const child of pane.children) {
    if (child !== note) child.hidden = true;
  }
}

async function refreshAppState() {
  appState = await invoke("desktop_app_state");
  reportSetupWarning(appState);
  $("settings-autostart").checked = appState.autostart === true;
  setText("settings-version", appState.version || "—");
  $("settings-update-channel").value = appState.update_channel || "stable";
  const optIn = appState.workspace_capability_opt_in === true;
  setHidden("windows-project-permissions", !optIn);
  setHidden("windows-browser-origins", !optIn);
  if (appState.mcp_stdio_supported === false) setHidden("integration-stdio-card", true);
  if (appState.local_projects_supported === false) {
    showPlatformNote($("view-projects"));
    showPlatformNote($("view-integrations"));
  }
  return appState;
}

// ---------------------------------------------------------------------------------------------
// Account display.

function updateAccount() {
  const shown = accountDisplay(authState && authState.user, tr("Мой аккаунт"));
  setText("profile-name", shown.name);
  setText("settings-account-name", shown.name);
  setText("settings-account-login", shown.login);
  setText("profile-avatar", shown.initials);
  setText("settings-avatar", shown.initials);
}

// ---------------------------------------------------------------------------------------------
// Panels.

function hideEntry() {
  $("entry-language").hidden = false;
  $("onboarding-panel").hidden = true;
  $("login-panel").hidden = true;
  $("app-shell").hidden = true;
}

function showOnboarding() {
  hideEntry();
  $("onboarding-panel").hidden = false;
  setText("setup-error", "");
  $("setup-autostart").checked = Boolean(appState && appState.autostart === true);
}

function showLogin(message = "") {
  // The next account must never see this one's open task or its story.
  work.signedOut();
  hideEntry();
  $("login-panel").hidden = false;
  setText("login-error", message);
  closeSettings();
  // A sign-in that finishes before this turn would otherwise leave the caret in a hidden field.
  setTimeout(() => {
    if (!$("login-panel").hidden) $("login").focus();
  }, 0);
}

// The access menu reads the local service as it installs, so it waits for the frame: before
// onboarding and sign-in nothing may start that service behind the entry panels.
function installAccessControls() {
  if (accessControls) return;
  accessControls = setupAccessControls({
    invoke,
    tr,
    errorText: readableError,
    getChat: () => (currentView === "chat" ? chat.selectedChatId : ""),
    authenticated: isAuthenticated,
    timers: pollTimers,
    refreshProjects: async () => {
      await projects.refreshProjects();
      await work.refreshWorkWorkspaceOptions();
    },
  });
}

// WebKitGTK keeps a caret blinking where the focus left it once its field is hidden (the sign-in
// form's), and each blink asks for a frame: the display's frame clock then runs for as long as the
// page lives, in both processes. Can go once the engine stops blinking a caret nobody sees.
function dropHiddenCaret() {
  const selection = document.getSelection();
  if (selection && selection.type === "Caret" && !$("app-shell").contains(selection.anchorNode)) {
    selection.removeAllRanges();
  }
}

function showApp() {
  hideEntry();
  installAccessControls();
  $("entry-language").hidden = true;
  $("app-shell").hidden = false;
  dropHiddenCaret();
  updateAccount();
  chat.syncChatComposerState();
  chat.renderMessages([]);
  const draft = takeStoredDraft();
  Promise.allSettled([
    attempt(() => chat.refreshChats(false)),
    attempt(() => work.refreshTasks()),
    attempt(() => projects.refreshProjects()),
  ]).then(() => restoreLanguageDraft(draft));
}

// ---------------------------------------------------------------------------------------------
// Boot.

async function boot() {
  attempt(refreshUpdate).catch(() => {
    setText("settings-update", tr("Проверка обновлений временно недоступна"));
  });
  try {
    await locale.ready;
    await refreshAppState();
  } catch (error) {
    showLogin(tr("Не удалось открыть приложение: {0}", [readableError(error)]));
    return;
  }
  if (appState.onboarding_complete !== true) {
    showOnboarding();
    return;
  }
  await resume();
}

async function resume() {
  try {
    await refreshRuntime();
    await refreshLocalDevice();
    await refreshAuth();
  } catch (error) {
    showLogin(onboardingErrorMessage(error, tr("Не удалось подключиться. Попробуйте позже.")));
    return;
  }
  if (isAuthenticated()) showApp();
  else showLogin();
}

$("setup-continue").addEventListener("click", async () => {
  const button = $("setup-continue");
  button.disabled = true;
  setText("setup-error", "");
  let answer;
  try {
    answer = await invoke("desktop_complete_onboarding", { autostart: $("setup-autostart").checked });
    appState = answer;
  } catch (error) {
    setText("setup-error", onboardingErrorMessage(error, readableError(error)));
    button.disabled = false;
    return;
  }
  reportSetupWarning(answer);
  await resume();
  button.disabled = false;
});

// ---------------------------------------------------------------------------------------------
// Sign-in and sign-out.

$("login-form").addEventListener("submit", async (event) => {
  event.preventDefault();
  const submit = $("login-submit");
  const password = $("password");
  setText("login-error", "");
  submit.disabled = true;
  try {
    const answer = await invoke("desktop_login", {
      login: $("login").value.trim(),
      password: password.value,
    });
    password.value = "";
    authState = answer;
    updateAccount();
    showApp();
  } catch (error) {
    password.value = "";
    setText("login-error", readableError(error));
  } finally {
    submit.disabled = false;
  }
});

// A sign-out the service refused leaves the session alive there, so the frame stays and the
// failure is shown where the user asked for it.
$("logout").addEventListener("click", async () => {
  const button = $("logout");
  button.disabled = true;
  setText("settings-error", "");
  workMedia.clear();
  chat.signedOut();
  try {
    await invoke("desktop_logout");
  } catch (error) {
    setText("settings-error", readableError(error));
    button.disabled = false;
    return;
  }
  authState = { authenticated: false };
  button.disabled = false;
  showLogin();
});

// ---------------------------------------------------------------------------------------------
// Settings dialog.

const settingsDialog = $("settings-dialog");

function closeSettings() {
  if (settingsDialog.open) settingsDialog.close();
}

function openSettings(name = "general") {
  const section = settingsSection(name);
  for (const tab of document.querySelectorAll(".settings-tab")) {
    const active = tab.dataset.settings === section;
    tab.classList.toggle("active", active);
    tab.setAttribute("aria-current", active ? "page" : "false");
  }
  for (const other of SETTINGS_SECTIONS) {
    const pane = $(settingsPaneId(other));
    if (pane) pane.classList.toggle("active-pane", other === section);
  }
  syncThemeSelect();
  setText("settings-error", "");
  updateAccount();
  if (!settingsDialog.open) settingsDialog.showModal();
  $("settings-body").scrollTop = 0;

  const localProjects = !(appState && appState.local_projects_supported === false);
  if (section === "projects" && localProjects) quietly(() => projects.refreshProjects());
  if (section === "integrations" && localProjects) quietly(() => integrations.refreshIntegrations());
  if (section === "mcp") quietly(() => mcpSettings.refresh());
  if (section === "about") {
    quietly(refreshAppState);
    quietly(refreshUpdate);
  }
}

$("settings").addEventListener("click", () => openSettings("general"));
$("account-menu").addEventListener("click", () => openSettings("account"));
$("manage-projects").addEventListener("click", () => openSettings("projects"));
for (const tab of document.querySelectorAll(".settings-tab")) {
  tab.addEventListener("click", () => openSettings(tab.dataset.settings));
}
$("settings-close").addEventListener("click", closeSettings);
settingsDialog.addEventListener("click", (event) => {
  if (event.target !== settingsDialog) return;
  const box = settingsDialog.getBoundingClientRect();
  const inside =
    event.clientX >= box.left &&
    event.clientX <= box.right &&
    event.clientY >= box.top &&
    event.clientY <= box.bottom;
  if (!inside) closeSettings();
});

const themeSelect = $("settings-theme");
function syncThemeSelect() {
  if (window.YuvoAppearance) themeSelect.value = window.YuvoAppearance.get();
}
syncThemeSelect();
document.addEventListener("appearance-change", syncThemeSelect);
themeSelect.addEventListener("change", () => {
  if (window.YuvoAppearance) window.YuvoAppearance.set(themeSelect.value);
});

$("settings-autostart").addEventListener("change", async () => {
  const toggle = $("settings-autostart");
  toggle.disabled = true;
  setText("settings-error", "");
  try {
    const answer = await invoke("desktop_set_autostart", { enabled: toggle.checked });
    toggle.checked = answer.autostart === true;
    if (appState) appState.autostart = answer.autostart;
  } catch (error) {
    toggle.checked = Boolean(appState && appState.autostart === true);
    setText("settings-error", readableError(error));
  } finally {
    toggle.disabled = false;
  }
});

$("open-web-client").addEventListener("click", async () => {
  setText("settings-error", "");
  try {
    await invoke("desktop_open_web_source", { url: `${backendBaseUrl}/chat` });
  } catch (error) {
    setText("settings-error", readableError(error));
  }
});

$("open-chat-archive").addEventListener("click", () => {
  closeSettings();
  chat.showChatArchive(true);
  $("app-shell").classList.remove("sidebar-collapsed");
  switchView("chat");
});

$("quit-app").addEventListener("click", async () => {
  const button = $("quit-app");
  button.disabled = true;
  setText("settings-error", "");
  try {
    await invoke("desktop_quit");
  } catch (error) {
    button.disabled = false;
    setText("settings-error", readableError(error));
  }
});

// ---------------------------------------------------------------------------------------------
// Views and sidebar.

const conversationMenu = $("conversation-menu");

function closeConversationMenu() {
  conversationMenu.open = false;
}

function closeAccessMenu() {
  const menu = $("access-menu");
  if (menu) menu.open = false;
}

function switchView(name) {
  if (name !== "chat" && name !== "work") {
    openSettings(name);
    return;
  }
  const previous = currentView;
  if (previous === "chat" && name === "work") chatBeforeWork = chat.selectedChatId;
  currentView = name;
  if (previous !== name && modelPicker) {
    modelPicker.close();
    quietly(() => modelPicker.refresh());
  }
  closeAccessMenu();
  if (computer) computer.changedChat();

  const inChat = name === "chat";
  $("app-mode").value = name;
  setIcon($("app-mode-icon"), inChat ? "chat" : "terminal");
  $("view-chat").classList.toggle("active-view", inChat);
  $("view-work").classList.toggle("active-view", !inChat);

  $("sidebar-chats").hidden = !inChat;
  $("sidebar-search").hidden = !inChat;
  closeConversationMenu();
  conversationMenu.hidden = !inChat;
  $("chat-current-title").hidden = !inChat;
  $("sidebar-tasks").hidden = inChat;
  $("refresh-tasks").hidden = inChat;
  setText("new-item-label", tr(inChat ? "Новый диалог" : "Новая задача"));

  if (inChat) {
    quietly(() => chat.refreshChats(false));
    if (previous === "work" && chatBeforeWork) quietly(() => chat.selectChat(chatBeforeWork));
  } else {
    quietly(() => work.refreshTasks());
    quietly(() => work.refreshWorkWorkspaceOptions());
  }
  work.placeComposer();
}

function createNewItem() {
  if (currentView === "work") work.createNativeTask();
  else chat.createNativeChat();
}

$("app-mode").addEventListener("change", () => switchView($("app-mode").value));
// The button leaves the archive for the new chat; the keyboard shortcut keeps the sidebar as it is.
$("new-chat").addEventListener("click", () => {
  if (currentView === "chat" && chat.archiveView) chat.showChatArchive(false);
  createNewItem();
});
$("collapse-sidebar").addEventListener("click", () => $("app-shell").classList.add("sidebar-collapsed"));
$("expand-sidebar").addEventListener("click", () => $("app-shell").classList.remove("sidebar-collapsed"));

// ---------------------------------------------------------------------------------------------
// Keyboard and pointer.

document.addEventListener("keydown", (event) => {
  if (event.key === "Escape") closeConversationMenu();
  if (newItemShortcutApplies(event, { settingsOpen: settingsDialog.open, authenticated: isAuthenticated() })) {
    event.preventDefault();
    createNewItem();
  }
});

document.addEventListener("click", (event) => {
  if (conversationMenu.open && !conversationMenu.contains(event.target)) closeConversationMenu();
});

for (const id of ["rename-chat", "delete-chat", "refresh-chat", "pin-chat", "archive-chat"]) {
  $(id).addEventListener("click", closeConversationMenu);
}

// ---------------------------------------------------------------------------------------------
// Language draft.

document.addEventListener("language-will-change", () => {
  try {
    saveLanguageDraft(window.sessionStorage, {
      user: authState && authState.user ? authState.user.login : undefined,
      chat: chat.selectedChatId || "",
      input: $("chat-input").value,
      goal: $("task-goal").value,
      view: currentView,
      attachments: chat.pendingChatAttachments,
    });
  } catch {
    // Without session storage the switch simply starts from an empty composer.
  }
});

// The draft is taken when the frame is shown, not once its lists have loaded: a language switch
// made while they still load saves a new draft, which belongs to the next page, not this one.
function takeStoredDraft() {
  try {
    const login = authState && authState.user ? authState.user.login : undefined;
    return takeLanguageDraft(window.sessionStorage, login);
  } catch {
    return null;
  }
}

async function restoreLanguageDraft(draft) {
  if (!draft) return;
  try {
    switchView(draft.view);
    if (draft.chat) await chat.selectChat(draft.chat);
    $("chat-input").value = draft.input;
    $("task-goal").value = draft.goal;
    chat.restorePendingChatAttachments(draft.attachments);
    chat.resizeInput($("chat-input"));
  } catch {
    // A draft that cannot be put back is dropped; the page works without it.
  }
}

// ---------------------------------------------------------------------------------------------
// Start.

const updates = setupDesktopUpdates({
  invoke,
  element: $,
  tr,
  readableError,
  getChannel: () => (appState && appState.update_channel) || "stable",
  setChannel: (channel) => {
    if (appState) appState.update_channel = channel;
  },
  busy: () =>
    workInProgress({
      chatAnswering: Boolean(chat.currentRunId),
      chatSending: chat.sending,
      voiceBusy: Boolean(voice && voice.busy),
      pendingAttachments: chat.pendingChatAttachments.length,
      chatInput: $("chat-input").value,
      taskGoal: $("task-goal").value,
      repoEditOpen: manualPatch.editing(),
      taskPhase: work.taskCurrentPhase,
    }),
  timers: window,
  events: window,
});
const refreshUpdate = updates.refresh;

const shellPoller = startShellPoller({
  documentRef: document,
  timers: pollTimers,
  refreshRuntime,
  refreshLocalDevice,
  renderEndpoint: () => projects.renderEndpoint(),
});

// A page that is going away stops its own timers. The main window never navigates, so no
// page comes back from a cache needing them restarted.
window.addEventListener("pagehide", () => {
  backdrop.stop();
  shellPoller.stop();
  updates.stop();
  chat.closeSync();
  work.stop();
  chat.stopChatStream();
});

// Other clients change chats too; the sync reads them while the chat view is in sight, and at
// once when the window comes back.
transcriptScroll = setupTranscriptScroll({
  composer: $("shared-chat-composer"),
  lists: [$("chat-messages"), $("task-conversation")],
});
chat.startSync();
work.startPoll();
window.addEventListener("focus", () => chat.syncNow());
window.addEventListener("online", () => chat.syncNow());
document.addEventListener("visibilitychange", () => {
  if (document.visibilityState === "visible") chat.syncNow();
});

boot();

modelPicker = installModelPicker({
  invoke,
  tr,
  errorText: readableError,
  element: $,
  getChat: () => chat.selectedChatId,
  isEngineer: () => currentView === "work",
  ensureChat: () => chat.ensureNativeChat(),
  blocked: () =>
    !isAuthenticated() ||
    (currentView === "chat" && Boolean(chat.currentRunId)) ||
    chat.sending ||
    Boolean(voice && voice.busy),
  beforePick: async () => {
    if (voice) voice.close();
  },
  busyChanged: () => chat.syncChatComposerState(),
});
computer = installComputer({ invoke, tr, errorText: readableError, authenticated: isAuthenticated, timers: pollTimers });
voice = installVoice({
  invoke,
  tr,
  errorText: readableError,
  computer,
  canCall: () => currentView === "chat",
  getChat: () => chat.selectedChatId,
  ensureChat: () => chat.ensureNativeChat(),
  hasRun: () =>
    !isAuthenticated() || Boolean(chat.currentRunId) || chat.sending || Boolean(modelPicker && modelPicker.busy),
  busyChanged: chat.syncChatComposerState,
  transcript: (text) => {
    const input = $("chat-input");
    input.value = appendedText(input.value, text);
    chat.resizeInput(input);
  },
  refresh: (chatId) => chat.refreshAfterCall(chatId),
  element: $,
  // The call's end reaches this window as an event; a bridge without events leaves the focus check.
  listen: window.DesktopBridge.event ? window.DesktopBridge.event.listen : null,
  media: {
    getUserMedia: (constraints) => navigator.mediaDevices.getUserMedia(constraints),
    AudioContext: window.AudioContext,
  },
  timers: window,
  windowRef: window,
});
