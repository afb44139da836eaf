// The access menu of the projects pane: how the Engineer's actions are approved, which project
// is the working folder, and the protected paths dialog. The local service stores all of it;
// this module keeps only its last answer and sends one change at a time.
import { el, clear, $, collaborators } from "./page-utils.js";
import { menuPlacement } from "./settings-rules.js";
import { startChatApprovals } from "./chat-approvals.js";

export const ACCESS_MODES = Object.freeze([
  {
    value: "ask",
    title: "Запрашивать разрешения",
    description: "Всегда запрашивать разрешения перед изменением внешних файлов или использованием интернета.",
  },
  {
    value: "auto",
    title: "Подтверждать за меня",
    description: "Запрашивать разрешения перед подтверждением небезопасных действий.",
  },
  { value: "full", title: "Полный доступ", description: "Неограниченный доступ к интернету и файлам." },
]);

const UNAVAILABLE_TEXT =
  "Рабочая папка недоступна или была заменена. Выберите её заново в меню разрешений.";

export function setupAccessControls(given) {
  const {
    invoke,
    tr,
    errorText,
    refreshProjects,
    getChat,
    authenticated,
    timers,
  } = collaborators("setupAccessControls", given, {
    required: ["invoke", "tr", "errorText", "refreshProjects", "getChat", "authenticated"],
    optional: { timers: globalThis },
  });
  const menu = $("access-menu");
  const trigger = $("access-trigger");
  const label = $("access-label");
  const options = $("access-options");
  const workspaceSelect = $("access-workspace");
  const addProject = $("access-add-project");
  const protect = $("access-protect");
  const errorLine = $("access-error");
  const dialog = $("access-protection-dialog");
  const protectedList = $("access-protected-list");
  const protectionForm = $("access-protection-form");
  const pathInput = $("access-protected-path");
  const protectionError = $("access-protection-error");

  let state = null;
  let busy = false;
  let workspaceUnavailable = false;
  const modeButtons = [];

  const showError = (line, error) => {
    line.textContent = errorText(error);
  };

  function render() {
    if (!state) return;
    const mode = ACCESS_MODES.find((entry) => entry.value === state.mode);
    if (mode) label.textContent = tr(mode.title);
    for (const button of modeButtons) {
      button.setAttribute("aria-checked", button.dataset.mode === state.mode ? "true" : "false");
      button.disabled = busy;
    }
    const workingFolder = state.workspace_id || "";
    workspaceSelect.value = workingFolder;
    const taskSelect = $("task-workspace");
    if (taskSelect && !("handoff" in taskSelect.dataset)) taskSelect.value = workingFolder;
    if (workspaceUnavailable) errorLine.textContent = tr(UNAVAILABLE_TEXT);

    clear(protectedList);
    for (const path of Array.isArray(state.protected_paths) ? state.protected_paths : []) {
      const item = el("li", "access-protected-item");
      const remove = el("button", "secondary", tr("Убрать"));
      remove.type = "button";
      remove.addEventListener("click", async () => {
        const rest = state.protected_paths.filter((entry) => entry !== path);
        try {
          await save({ protected_paths: rest });
        } catch (error) {
          showError(protectionError, error);
        }
      });
      item.append(el("span", "access-protected-path", path), remove);
      protectedList.append(item);
    }
  }

  async function save(patch) {
    if (busy) throw new Error("desktop_access_busy");
    busy = true;
    errorLine.textContent = "";
    render();
    try {
      state = await invoke("desktop_set_access_preferences", { preferences: patch });
      render();
      return state;
    } catch (error) {
      try {
        state = await invoke("desktop_access_preferences");
      } catch {
        // The old answer stays shown; it is the best the page knows.
      }
      showError(errorLine, error);
      throw error;
    } finally {
      busy = false;
      render();
    }
  }

  function markUnavailable(select) {
    if (!select) return;
    for (const option of [...select.options]) if ("unavailable" in option.dataset) option.remove();
    if (!workspaceUnavailable) return;
    const option = el("option", "", tr("Недоступная папка"));
    option.value = state.workspace_id;
    option.disabled = true;
    option.dataset.unavailable = "true";
    select.append(option);
  }

  async function refresh() {
    state = await invoke("desktop_access_preferences");
    let workspaces = [];
    try {
      const answer = await invoke("desktop_workspaces");
      if (answer && Array.isArray(answer.workspaces)) workspaces = answer.workspaces;
    } catch {
      // An unreadable list reads as empty: the stored folder then shows as unavailable.
    }
    const none = el("option", "", tr("Без локальной папки"));
    none.value = "";
    workspaceSelect.replaceChildren(none);
    for (const record of workspaces) {
      const option = el("option", "", record.display_name);
      option.value = record.workspace_id;
      workspaceSelect.append(option);
    }
    const id = state.workspace_id || "";
    workspaceUnavailable = id !== "" && !workspaces.some((record) => record.workspace_id === id);
    markUnavailable(workspaceSelect);
    markUnavailable($("task-workspace"));
    if (!workspaceUnavailable) errorLine.textContent = "";
    render();
    positionMenu();
  }

  async function selectWorkspace(id) {
    await save({ workspace_id: id });
    await refresh();
  }

  function positionMenu() {
    if (!menu.open) return;
    const header = document.querySelector(".workspace-header");
    const box = menu.getBoundingClientRect();
    const headerBottom = header ? header.getBoundingClientRect().bottom : 0;
    const above = box.top - headerBottom - 24;
    const below = window.innerHeight - box.bottom - 24;
    const placement = menuPlacement(above, below);
    menu.classList.toggle("opens-down", placement.down);
    const popover = menu.querySelector(".access-popover");
    if (popover) popover.style.maxHeight = `${placement.maxHeight}px`;
  }

  const closeMenu = () => {
    menu.open = false;
  };

  trigger.addEventListener("click", (event) => {
    event.preventDefault();
    menu.open = !menu.open;
    positionMenu();
  });
  window.addEventListener("resize", positionMenu);

  options.setAttribute("role", "radiogroup");
  for (const mode of ACCESS_MODES) {
    const button = el("button", "access-option");
    button.type = "button";
    button.dataset.mode = mode.value;
    button.setAttribute("role", "radio");
    button.setAttribute("aria-checked", "false");
    button.append(el("strong", "", tr(mode.title)), el("small", "", tr(mode.description)));
    button.addEventListener("click", async () => {
      try {
        await save({ mode: mode.value });
        closeMenu();
      } catch {
        // The save has shown what there is to show.
      }
    });
    modeButtons.push(button);
    options.append(button);
  }

  workspaceSelect.addEventListener("change", async () => {
    workspaceSelect.disabled = true;
    try {
      await selectWorkspace(workspaceSelect.value);
    } catch (error) {
      showError(errorLine, error);
      render();
    } finally {
      workspaceSelect.disabled = false;
    }
  });
  const attach = $("attach-work-project");
  if (attach) attach.addEventListener("click", () => addProject.click());
  addProject.addEventListener("click", async () => {
    addProject.disabled = true;
    try {
      const answer = await invoke("desktop_pick_workspace_and_add");
      if (!(answer && answer.cancelled === true)) {
        await refresh();
        await refreshProjects();
      }
    } catch (error) {
      showError(errorLine, error);
    } finally {
      addProject.disabled = false;
    }
  });
  protect.addEventListener("click", () => {
    closeMenu();
    protectionError.textContent = "";
    render();
    if (!dialog.open) dialog.showModal();
  });
  protectionForm.addEventListener("submit", async (event) => {
    event.preventDefault();
    const path = pathInput.value.trim();
    if (!path || !state) return;
    try {
      await save({ protected_paths: [...state.protected_paths, path] });
      pathInput.value = "";
      protectionError.textContent = "";
    } catch (error) {
      showError(protectionError, error);
    }
  });

  menu.addEventListener("toggle", () => {
    if (!menu.open) return;
    positionMenu();
    refresh().catch((error) => showError(errorLine, error));
  });
  document.addEventListener("pointerdown", (event) => {
    if (menu.open && !menu.contains(event.target)) closeMenu();
  });
  document.addEventListener("keydown", (event) => {
    if (event.key === "Escape") closeMenu();
  });

  startChatApprovals({ invoke, tr, errorText, getChat, authenticated, timers });

  refresh().catch((error) => showError(errorLine, error));

  return { refresh, selectWorkspace };
}
