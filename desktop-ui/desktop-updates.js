// Update status of the main window: the status line and the check button of the about pane,
// with an hourly check and one when the network comes back. Installing a candidate comes with
// the update feature; until then its controls stay hidden.

export const UPDATE_CHECK_MS = 3600000;

export function setupDesktopUpdates({
  invoke,
  element,
  tr,
  readableError,
  getChannel,
  timers = globalThis,
  events = globalThis,
}) {
  let checking = null;

  const setStatus = (text) => {
    const line = element("settings-update");
    if (line) line.textContent = text;
  };

  async function check() {
    let status;
    try {
      status = await invoke("desktop_update_status");
    } catch (error) {
      setStatus(tr("Не удалось проверить обновления"));
      throw error;
    }
    const channel = element("settings-update-channel");
    if (channel) channel.value = (status && status.channel) || getChannel();
    const candidate =
      status && status.update_available === true ? String(status.candidate_version ?? "") : "";
    if (candidate) setStatus(tr("Доступна версия ") + candidate);
    else if (status && status.configured === false) setStatus(tr("Автоматические обновления пока недоступны"));
    else setStatus(tr("Установлена последняя версия"));
    return status;
  }

  // Callers that arrive while a check runs share its outcome instead of starting another.
  function refresh() {
    if (!checking) {
      checking = check().finally(() => {
        checking = null;
      });
    }
    return checking;
  }

  const inBackground = () => {
    refresh().catch(() => {});
  };
  const timer = timers.setInterval(inBackground, UPDATE_CHECK_MS);
  events.addEventListener("online", inBackground);

  const button = element("check-update");
  if (button) {
    button.addEventListener("click", async () => {
      button.disabled = true;
      const errorLine = element("settings-error");
      if (errorLine) errorLine.textContent = "";
      try {
        await refresh();
      } catch (error) {
        if (errorLine) errorLine.textContent = readableError(error);
      } finally {
        button.disabled = false;
      }
    });
  }

  return {
    refresh,
    stop() {
      timers.clearInterval(timer);
      events.removeEventListener("online", inBackground);
    },
  };
}
