// Decisions of the main window's shell that depend on state alone.

export const SETTINGS_SECTIONS = Object.freeze([
  "general",
  "projects",
  "integrations",
  "mcp",
  "account",
  "about",
]);

export function settingsSection(name) {
  return SETTINGS_SECTIONS.includes(name) ? name : "general";
}

// The projects and connections panes belong to the workspace feature and keep its ids.
export function settingsPaneId(section) {
  return section === "projects" || section === "integrations"
    ? `view-${section}`
    : `settings-${section}`;
}

// A failed start-at-login change wins over a failed status query.
export function setupWarningCode(state) {
  if (!state || typeof state !== "object") return undefined;
  return state.autostart_warning ? state.autostart_warning : state.autostart_status_error;
}

export function newItemShortcutApplies(event, { settingsOpen, authenticated }) {
  if (!(event.ctrlKey || event.metaKey)) return false;
  if (String(event.key ?? "").toLowerCase() !== "n") return false;
  return !settingsOpen && authenticated === true;
}

const ACTIVE_TASK_PHASES = new Set(["planning", "running", "executing", "reviewing"]);

function holdsText(value) {
  return typeof value === "string" && value.trim() !== "";
}

// Whether restarting into an update now would throw work away.
export function workInProgress({
  chatAnswering = false,
  chatSending = false,
  voiceBusy = false,
  pendingAttachments = 0,
  chatInput = "",
  taskGoal = "",
  repoEditOpen = false,
  taskPhase = "",
} = {}) {
  return (
    chatAnswering === true ||
    chatSending === true ||
    voiceBusy === true ||
    pendingAttachments > 0 ||
    holdsText(chatInput) ||
    holdsText(taskGoal) ||
    repoEditOpen === true ||
    ACTIVE_TASK_PHASES.has(taskPhase)
  );
}
