// The work view as far as the shell drives it: the start screen with the goal field. Tasks are
// neither listed nor created here; the work feature replaces this module with the real one.

export function installWorkView({ element, tr, isAuthenticated }) {
  const goal = element("task-goal");
  let selectedTaskId = "";
  let taskCurrentPhase = "";

  const handle = {
    get selectedTaskId() {
      return selectedTaskId;
    },
    get taskCurrentPhase() {
      return taskCurrentPhase;
    },

    async refreshTasks() {},

    async refreshWorkWorkspaceOptions() {
      const select = element("task-workspace");
      const option = document.createElement("option");
      option.value = "";
      option.textContent = tr("Без проекта");
      select.replaceChildren(option);
      select.disabled = !isAuthenticated();
    },

    createNativeTask() {
      selectedTaskId = "";
      taskCurrentPhase = "";
      element("task-content").hidden = true;
      element("work-welcome").hidden = false;
      goal.value = "";
      element("task-create-error").textContent = "";
      goal.focus();
    },
  };

  element("new-task-form").addEventListener("submit", (event) => event.preventDefault());
  return handle;
}
