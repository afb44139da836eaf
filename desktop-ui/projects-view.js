// The projects pane of the settings (the device card, the permission form and the project
// cards) and the sidebar's project list. This module owns what the page knows of the local
// device and its pairing; the shell reads them through the handle.
import { el, clear, collaborators, writeProperty } from "./page-utils.js";
import { icon } from "./icons.js";
import { CAPABILITY, deviceActions, deviceState, permissionPlan, projectTrust } from "./settings-rules.js";

const ADD_PROJECT_DELAY_MS = 450;

export function installProjectsView(given) {
  const {
    invoke,
    tr,
    errorText,
    element,
    isAuthenticated,
    confirm,
    timers,
    access,
    refreshWorkWorkspaceOptions,
    workReadyWorkspaces,
    openSettings,
    closeSettings,
    showWorkView,
    newTask,
  } = collaborators("installProjectsView", given, {
    required: [
      "invoke", "tr", "errorText", "element", "isAuthenticated", "confirm", "timers", "access",
      "refreshWorkWorkspaceOptions", "workReadyWorkspaces", "openSettings", "closeSettings", "showWorkView",
      "newTask",
    ],
  });
  let localDevice = null;
  let devicePairing = null;
  let permissionWorkspaces = [];
  const errorLine = element("projects-error");
  const showError = (error) => {
    errorLine.textContent = errorText(error);
  };
  const startWorkList = () => {
    Promise.resolve()
      .then(refreshWorkWorkspaceOptions)
      .catch(() => {});
  };
  const paired = () => Boolean(devicePairing && devicePairing.paired === true);

  async function refreshLocalDevice() {
    localDevice = await invoke("desktop_local_device_status");
    return localDevice;
  }

  // What the card shows, as last drawn: the shell redraws it after every 15 s read of the device,
  // which nearly always reads the same, and a card built again loses the focus of its buttons.
  let drawnEndpoint = "";
  function renderEndpoint() {
    const card = element("endpoint-card");
    const state = deviceState(localDevice);
    const plan = deviceActions({ status: localDevice, pairing: devicePairing, authenticated: isAuthenticated() });
    writeProperty(element("add-project"), "disabled", !plan.canAddProject);
    const shown = JSON.stringify([
      state.word === "online",
      plan.paired ? [tr(state.title), state.detail ? tr(state.detail) : ""] : tr("Этот компьютер"),
      plan.actions.map((entry) => [entry.action, tr(entry.label), Boolean(entry.secondary), Boolean(entry.disabled)]),
    ]);
    if (shown === drawnEndpoint && card.firstChild) return;
    drawnEndpoint = shown;
    clear(card);

    const main = el("div", "endpoint-main");
    const dot = el("span", "endpoint-dot");
    if (state.word === "online") dot.classList.add("online");
    const text = el("div", "endpoint-text");
    if (plan.paired) {
      text.append(el("strong", "", tr(state.title)));
      if (state.detail) text.append(el("small", "", tr(state.detail)));
    } else {
      text.append(
        el("strong", "", tr("Этот компьютер")),
        el("small", "", tr("Подключите компьютер, чтобы добавить папки для работы.")),
      );
    }
    main.append(dot, text);

    const row = el("div", "endpoint-actions");
    const run = {
      pair: pairLocalDevice,
      start: () => localDeviceAction("desktop_local_device_start", "starting"),
      restart: () => localDeviceAction("desktop_local_device_restart", "restarting"),
      unpair: unpairLocalDevice,
    };
    for (const entry of plan.actions) {
      const button = el("button", entry.secondary ? "secondary" : "", tr(entry.label));
      button.type = "button";
      button.dataset.action = entry.action;
      button.disabled = entry.disabled;
      button.addEventListener("click", () => run[entry.action]());
      row.append(button);
    }
    card.append(main, row);
  }

  const canAddProject = () =>
    deviceActions({ status: localDevice, pairing: devicePairing, authenticated: isAuthenticated() }).canAddProject;

  async function localDeviceAction(command, interim) {
    errorLine.textContent = "";
    localDevice = { ...(localDevice || {}), lifecycle_state: interim };
    renderEndpoint();
    try {
      localDevice = await invoke(command);
    } catch (error) {
      showError(error);
      try {
        await refreshLocalDevice();
      } catch {
        // The interim word stays until the next read; the error is already shown.
      }
      renderEndpoint();
      return;
    }
    await refreshProjects();
  }

  async function pairLocalDevice() {
    errorLine.textContent = "";
    try {
      devicePairing = await invoke("desktop_pair_local_device");
    } catch (error) {
      showError(error);
      return;
    }
    await refreshProjects();
  }

  async function unpairLocalDevice() {
    if (!confirm(tr("Отключить этот компьютер? Доступ к его проектам будет отозван. Файлы останутся на месте."))) {
      return;
    }
    errorLine.textContent = "";
    try {
      await invoke("desktop_unpair_local_device");
    } catch (error) {
      showError(error);
      return;
    }
    devicePairing = null;
    await refreshProjects();
  }

  async function refreshProjects() {
    errorLine.textContent = "";
    try {
      await refreshLocalDevice();
      try {
        devicePairing = await invoke("desktop_local_device_pairing");
      } catch (error) {
        devicePairing = { paired: false, workspaces: [] };
        if (localDevice && localDevice.configured === true) showError(error);
      }
      renderEndpoint();
      if (!paired() || !(localDevice && localDevice.running === true)) {
        renderProjects(Array.isArray(localDevice && localDevice.workspaces) ? localDevice.workspaces : []);
        startWorkList();
        return;
      }
      const answer = await invoke("desktop_workspaces");
      renderProjects(answer && Array.isArray(answer.workspaces) ? answer.workspaces : []);
      startWorkList();
    } catch (error) {
      renderEndpoint();
      showError(error);
      renderProjects([]);
    }
  }

  function renderProjects(workspaces) {
    permissionWorkspaces = paired() ? workspaces : [];
    const select = element("windows-permission-workspace");
    const previous = select.value;
    const first = el("option", "", tr("Выберите проект"));
    first.value = "";
    select.replaceChildren(first);
    for (const record of permissionWorkspaces) {
      const option = el("option", "", record.display_name || record.workspace_id);
      option.value = record.workspace_id;
      select.append(option);
    }
    select.value = permissionWorkspaces.some((record) => record.workspace_id === previous) ? previous : "";
    updatePermissionForm();
    renderSidebarProjects(workspaces);

    const list = element("projects-list");
    clear(list);
    if (!paired()) return;
    if (workspaces.length === 0) {
      const empty = el("div", "empty-state");
      empty.append(
        el("h3", "", tr("Добавьте первый проект")),
        el("p", "", tr("Выберите папку, к которой YuvoAI получит доступ.")),
      );
      list.append(empty);
      return;
    }
    for (const record of workspaces) list.append(projectCard(record));
  }

  function projectCard(record) {
    const name = record.display_name || tr("Проект");
    const trust = projectTrust(record, devicePairing);
    const card = el("article", "project-card");
    const head = el("div", "project-card-head");
    head.append(el("h3", "", name), el("span", `trust-state ${trust.tone}`, tr(trust.label)));

    const controls = el("div", "project-controls");
    const remove = el("button", "remove-project", tr("Убрать"));
    remove.type = "button";
    remove.addEventListener("click", async () => {
      if (!confirm(tr("Убрать проект «") + name + tr("»? Доступ к его файлам будет отозван."))) return;
      remove.disabled = true;
      try {
        await invoke("desktop_remove_workspace", { workspaceId: record.workspace_id });
        await refreshProjects();
      } catch (error) {
        showError(error);
      } finally {
        remove.disabled = false;
      }
    });
    const work = el("button", "secondary", tr("Работать с этой папкой"));
    work.type = "button";
    work.addEventListener("click", async () => {
      try {
        await access().selectWorkspace(record.workspace_id);
      } catch (error) {
        showError(error);
        return;
      }
      closeSettings();
      showWorkView();
    });
    controls.append(remove, work);
    card.append(head, controls);
    return card;
  }

  const SWITCHES = [
    ["windows-project-execution", CAPABILITY.run],
    ["windows-project-browser", CAPABILITY.browser],
    ["windows-project-mcp", CAPABILITY.mcp],
  ];

  function chosenRecord() {
    const id = element("windows-permission-workspace").value;
    return permissionWorkspaces.find((record) => record.workspace_id === id) || null;
  }

  function updatePermissionForm() {
    const record = chosenRecord();
    const capabilities = record && Array.isArray(record.capabilities) ? record.capabilities : [];
    for (const [id, capability] of SWITCHES) {
      const toggle = element(id);
      toggle.checked = capabilities.includes(capability);
      toggle.disabled = !record;
    }
    element("windows-project-save").disabled = !record;
  }

  async function savePermissions() {
    const record = chosenRecord();
    if (!record) return;
    const button = element("windows-project-save");
    button.disabled = true;
    const calls = permissionPlan(record.workspace_id, record.capabilities, {
      run: element("windows-project-execution").checked,
      browser: element("windows-project-browser").checked,
      mcp: element("windows-project-mcp").checked,
    });
    try {
      for (const [command, args] of calls) await invoke(command, args);
    } catch (error) {
      await refreshProjects();
      showError(error);
      return;
    }
    await refreshProjects();
  }

  function renderSidebarProjects(workspaces) {
    const list = element("sidebar-project-list");
    clear(list);
    const button = (text, onClick) => {
      const node = el("button", "sidebar-project");
      node.type = "button";
      node.append(icon("folder"), el("span", "", text));
      node.addEventListener("click", onClick);
      list.append(node);
    };
    if (!paired() || workspaces.length === 0) {
      button(tr("Добавить проект"), () => openSettings("projects"));
      return;
    }
    for (const record of workspaces) {
      button(record.display_name || tr("Проект"), async () => {
        showWorkView();
        newTask();
        try {
          await refreshWorkWorkspaceOptions();
        } catch {
          // The list decides below; an unreadable one offers nothing.
        }
        const offered = (workReadyWorkspaces() || []).some((entry) => entry.workspace_id === record.workspace_id);
        if (!offered) {
          openSettings("projects");
          return;
        }
        try {
          await access().selectWorkspace(record.workspace_id);
        } catch (error) {
          openSettings("projects");
          showError(error);
        }
      });
    }
  }

  async function addProject() {
    const button = element("add-project");
    button.disabled = true;
    errorLine.textContent = "";
    try {
      const answer = await invoke("desktop_pick_workspace_and_add");
      if (!(answer && answer.cancelled === true)) {
        await new Promise((resolve) => timers.setTimeout(resolve, ADD_PROJECT_DELAY_MS));
        await refreshProjects();
      }
    } catch (error) {
      showError(error);
    } finally {
      button.disabled = !canAddProject();
    }
  }

  element("windows-permission-workspace").addEventListener("change", updatePermissionForm);
  element("windows-project-save").addEventListener("click", savePermissions);
  element("refresh-projects").addEventListener("click", () => refreshProjects());
  element("add-project").addEventListener("click", addProject);

  return {
    get localDevice() {
      return localDevice;
    },
    get devicePairing() {
      return devicePairing;
    },
    // The work view's project list reads the pairing too and hands its answer here.
    setDevicePairing(pairing) {
      devicePairing = pairing;
    },
    refreshLocalDevice,
    refreshProjects,
    renderEndpoint,
  };
}
