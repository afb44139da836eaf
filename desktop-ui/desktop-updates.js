import { collaborators } from "./page-utils.js";
// Updates in the main window: the corner notice offering to restart into a staged update, and
// the row of the about pane with the last check's result, the check and install buttons and
// the channel selector. A check also stages the verified package natively, so a candidate
// shown here can be installed at once; quitting installs it at the latest.

export const UPDATE_CHECK_MS = 3600000;

// A pattern, not a quoted name: quoted "desktop_…" texts in the pages are command names.
const CHECK_FAILED = /desktop_update_check_failed/;
const FINISH_WORK = "Завершите текущую работу и сохраните черновик перед обновлением.";
const INSTALL_FAILED =
  "Не удалось установить обновление. Повторите проверку или установите пакет с сайта.";

export function setupDesktopUpdates(given) {
  const {
    invoke,
    element,
    tr,
    readableError,
    getChannel,
    setChannel,
    busy,
    timers,
    events,
  } = collaborators("setupDesktopUpdates", given, {
    required: ["invoke", "element", "tr", "readableError", "getChannel", "setChannel", "busy"],
    optional: { timers: globalThis, events: globalThis },
  });
  let version = "";
  let checking = null;
  let installing = false;

  const setText = (id, text) => {
    const node = element(id);
    if (node) node.textContent = text;
  };
  const setHidden = (id, hidden) => {
    const node = element(id);
    if (node) node.hidden = hidden;
  };
  const setDisabled = (ids, disabled) => {
    for (const id of ids) {
      const node = element(id);
      if (node) node.disabled = disabled;
    }
  };
  const CONTROLS = ["desktop-update-restart", "apply-update", "check-update", "settings-update-channel"];

  function showCandidate(candidate) {
    version = candidate;
    setHidden("apply-update", !candidate);
    setHidden("desktop-update-notice", !candidate);
    if (!candidate) return;
    setText("desktop-update-restart", tr("Перезапустить и обновить до {0}", [candidate]));
    setText("desktop-update-hint", tr("Обновление установится при выходе из приложения."));
  }

  async function check() {
    let status;
    try {
      status = await invoke("desktop_update_status");
    } catch (error) {
      // Only a failed check leaves the staged package in place; any other failure dropped it.
      if (!CHECK_FAILED.test(String(error && error.message ? error.message : error))) {
        showCandidate("");
      }
      setText("settings-update", tr("Не удалось проверить обновления"));
      throw error;
    }
    const selector = element("settings-update-channel");
    if (selector) selector.value = (status && status.channel) || getChannel();
    const candidate =
      status && status.update_available === true ? String(status.candidate_version ?? "") : "";
    showCandidate(candidate);
    if (candidate) setText("settings-update", tr("Доступна версия ") + candidate);
    else if (status && status.configured === false) setText("settings-update", tr("Автоматические обновления пока недоступны"));
    else setText("settings-update", tr("Установлена последняя версия"));
    return status;
  }

  // Callers that arrive while a check runs share its outcome instead of starting another.
  function refresh() {
    if (installing) return Promise.resolve();
    if (!checking) {
      checking = check().finally(() => {
        checking = null;
      });
    }
    return checking;
  }

  async function install() {
    if (!version || installing) return;
    if (busy()) {
      setText("desktop-update-hint", tr(FINISH_WORK));
      setText("settings-error", tr(FINISH_WORK));
      return;
    }
    installing = true;
    setDisabled(CONTROLS, true);
    setText("settings-error", "");
    setText("settings-update", tr("Установка {0}…", [version]));
    try {
      await invoke("desktop_apply_update", { candidateVersion: version });
      // A successful install ends the application; nothing more happens here.
    } catch {
      installing = false;
      setDisabled(CONTROLS, false);
      showCandidate("");
      await refresh().catch(() => {});
      // Set after the new check: its result must not hide why the install did not happen.
      setText("desktop-update-hint", tr(INSTALL_FAILED));
      setText("settings-error", tr(INSTALL_FAILED));
    }
  }

  async function changeChannel(selector) {
    selector.disabled = true;
    const chosen = selector.value || "stable";
    setText("settings-error", "");
    try {
      if (checking) await checking.catch(() => {});
      showCandidate("");
      const answer = await invoke("desktop_set_update_channel", { channel: chosen });
      setChannel((answer && answer.update_channel) || chosen);
      await refresh();
    } catch (error) {
      selector.value = getChannel();
      setText("settings-error", readableError(error));
    } finally {
      selector.disabled = false;
    }
  }

  const inBackground = () => {
    refresh().catch(() => {});
  };
  const timer = timers.setInterval(inBackground, UPDATE_CHECK_MS);
  events.addEventListener("online", inBackground);

  const checkButton = element("check-update");
  if (checkButton) {
    checkButton.addEventListener("click", async () => {
      checkButton.disabled = true;
      setText("settings-error", "");
      try {
        await refresh();
      } catch (error) {
        setText("settings-error", readableError(error));
      } finally {
        checkButton.disabled = false;
      }
    });
  }
  for (const id of ["apply-update", "desktop-update-restart"]) {
    const button = element(id);
    if (button) button.addEventListener("click", () => install());
  }
  const selector = element("settings-update-channel");
  if (selector) selector.addEventListener("change", () => changeChannel(selector));

  return {
    refresh,
    stop() {
      timers.clearInterval(timer);
      events.removeEventListener("online", inBackground);
    },
  };
}
