import { collaborators } from "./page-utils.js";
// The start screen's form: the goal, the project a new task goes to, and the hand-off of a task
// prepared in a chat. A handed-over task must name its project explicitly; without a hand-off
// the task goes to the project chosen in the access menu.

export const GOAL_LIMIT = 32000;
const HANDOFF_CODE = /^[A-Za-z0-9_-]{48}$/;
const MALFORMED_CODE = "Вставьте код целиком из сообщения Dad.";
const HANDOFF_INCOMPLETE = "Загрузите задание и выберите папку проекта.";

const isObject = (value) => value !== null && typeof value === "object" && !Array.isArray(value);

export const handoffCodeValid = (code) => HANDOFF_CODE.test(String(code ?? ""));

export function installTaskForm(given) {
  const {
    invoke,
    tr,
    errorText,
    element,
    isAuthenticated,
    pickerBusy,
    access,
    refreshTasks,
    selectTask,
  } = collaborators("installTaskForm", given, {
    required: [
      "invoke", "tr", "errorText", "element", "isAuthenticated", "pickerBusy", "access", "refreshTasks", "selectTask",
    ],
  });
  let workReadyWorkspaces = [];
  let previewedHandoff = "";
  let handoffWorkspace = "";
  let creating = false;

  const formNode = element("new-task-form");
  const goal = element("task-goal");
  const select = element("task-workspace");
  const code = element("task-handoff-code");
  const submitButton = element("task-submit");
  const setText = (id, text) => {
    element(id).textContent = text;
  };
  goal.maxLength = GOAL_LIMIT;

  function option(value, label) {
    const item = document.createElement("option");
    item.value = value;
    item.textContent = label;
    return item;
  }

  async function refreshWorkWorkspaceOptions() {
    const remembered = select.value;
    select.replaceChildren(option("", tr("Без проекта")));
    workReadyWorkspaces = [];
    setText("task-workspace-note", "");
    if (!isAuthenticated()) {
      select.disabled = true;
      syncSubmit();
      return;
    }
    syncSubmit();
    try {
      const [, workspaces] = await Promise.all([
        invoke("desktop_local_device_pairing"),
        invoke("desktop_workspaces").catch(() => ({ workspaces: [] })),
      ]);
      const rows = isObject(workspaces) && Array.isArray(workspaces.workspaces) ? workspaces.workspaces : [];
      workReadyWorkspaces = rows.filter((row) => isObject(row) && row.workspace_id);
      for (const row of workReadyWorkspaces) {
        select.append(option(String(row.workspace_id), row.display_name ? String(row.display_name) : tr("Проект")));
      }
      if ([...select.options].some((item) => item.value === remembered)) select.value = remembered;
      select.disabled = false;
      await access()?.refresh?.();
    } catch (error) {
      select.disabled = false;
      setText("task-workspace-note", errorText(error));
    }
  }

  function clearHandoff() {
    previewedHandoff = "";
    handoffWorkspace = "";
    select.hidden = true;
    delete select.dataset.handoff;
    code.value = "";
    setText("task-handoff-status", "");
    element("task-handoff-panel").open = false;
  }

  function syncSubmit() {
    submitButton.disabled = creating || pickerBusy() || !isAuthenticated();
  }

  async function submit() {
    const text = goal.value.trim();
    const mode = element("task-mode").value || "auto";
    const workspaceId = select.value || "";
    if (!text || pickerBusy() || creating) return;
    creating = true;
    syncSubmit();
    setText("task-create-error", "");
    try {
      const handoff = code.value.trim();
      if (handoff && (handoff !== previewedHandoff || !workspaceId || workspaceId !== handoffWorkspace)) {
        setText("task-create-error", tr(HANDOFF_INCOMPLETE));
        refreshWorkWorkspaceOptions().catch(() => {});
        return;
      }
      let answer;
      try {
        answer = await invoke("desktop_create_task", { goal: text, mode, workspaceId, handoffCode: handoff || null });
      } catch (error) {
        setText("task-create-error", errorText(error));
        refreshWorkWorkspaceOptions().catch(() => {});
        return;
      }
      clearHandoff();
      goal.value = "";
      const created = isObject(answer) ? answer : {};
      const id = created.task_id ?? (isObject(created.task) ? created.task.task_id : undefined);
      await Promise.allSettled([refreshTasks(), refreshWorkWorkspaceOptions()]);
      if (id !== undefined && id !== null && id !== "") await selectTask(String(id));
    } finally {
      creating = false;
      syncSubmit();
    }
  }

  async function preview() {
    const wanted = code.value.trim();
    previewedHandoff = "";
    if (!handoffCodeValid(wanted)) {
      setText("task-handoff-status", tr(MALFORMED_CODE));
      return;
    }
    try {
      const answer = await invoke("desktop_handoff_preview", { code: wanted });
      if (code.value.trim() !== wanted) return;
      const found = isObject(answer) ? answer : {};
      goal.value = found.goal === undefined || found.goal === null ? "" : String(found.goal);
      goal.dispatchEvent(new Event("input"));
      handoffWorkspace = "";
      select.dataset.handoff = "true";
      select.value = "";
      select.hidden = false;
      const parts = [];
      if (found.summary) parts.push(String(found.summary));
      parts.push(tr("Выберите папку проекта и запустите задачу."));
      setText("task-handoff-status", parts.join(" "));
      previewedHandoff = wanted;
    } catch (error) {
      if (code.value.trim() === wanted) setText("task-handoff-status", errorText(error));
    }
  }

  formNode.addEventListener("submit", (event) => {
    event.preventDefault();
    submit();
  });
  goal.addEventListener("input", syncSubmit);
  code.addEventListener("input", () => {
    previewedHandoff = "";
    setText("task-handoff-status", "");
  });
  element("task-handoff-preview").addEventListener("click", preview);
  select.addEventListener("change", () => {
    if (previewedHandoff) handoffWorkspace = select.value;
  });

  return {
    get workReadyWorkspaces() {
      return workReadyWorkspaces.slice();
    },
    refreshWorkWorkspaceOptions,
    clearHandoff,
    syncSubmit,
    submit,
  };
}
