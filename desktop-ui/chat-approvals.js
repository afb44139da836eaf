// Requests of the open chat that wait for the user's consent, polled every 3 seconds and shown
// as cards above the composer. Identical answers keep the cards, so a button the user is about
// to press does not move under the pointer.
import { decisionButtons, renderApproval } from "./approval-presentation.js";
import { collaborators, writeProperty, writeText } from "./page-utils.js";

export const APPROVAL_POLL_MS = 3000;

export function startChatApprovals(given) {
  const {
    invoke,
    tr,
    errorText,
    getChat,
    authenticated,
    element,
    visible,
    timers,
  } = collaborators("startChatApprovals", given, {
    required: ["invoke", "tr", "errorText", "getChat", "authenticated"],
    optional: {
      element: (id) => document.getElementById(id),
      visible: () => document.visibilityState === "visible",
      timers: globalThis,
    },
  });
  const section = element("chat-approvals");
  const status = document.createElement("p");
  status.className = "muted approval-connection";
  status.setAttribute("role", "status");
  status.hidden = true;
  section.before(status);
  let inFlight = false;
  let fingerprint = "";

  const setStatus = (text) => {
    writeText(status, text);
    writeProperty(status, "hidden", !text);
  };

  function card(chatId, row) {
    const article = document.createElement("article");
    article.appendChild(renderApproval(row.request && typeof row.request === "object" ? row.request : {}, tr));
    const { actions, allow, decline } = decisionButtons("approval-actions", tr);
    const buttons = [allow, decline];
    const decide = async (decision) => {
      if (getChat() !== chatId) return;
      for (const button of buttons) button.disabled = true;
      try {
        await invoke("desktop_decide_integration_approval", {
          taskId: row.task_id,
          operationId: row.operation_id,
          decision,
          expectedVersion: row.version,
          operationSha256: row.operation_sha256,
        });
        fingerprint = "";
        poll();
      } catch (error) {
        element("chat-error").textContent = errorText(error);
        for (const button of buttons) button.disabled = false;
      }
    };
    allow.addEventListener("click", () => decide("approve"));
    decline.addEventListener("click", () => decide("deny"));
    article.appendChild(actions);
    return article;
  }

  async function poll() {
    const chatId = getChat();
    if (!chatId) {
      if (section.firstChild) section.replaceChildren();
      writeProperty(section, "hidden", true);
      setStatus("");
      fingerprint = "";
      return;
    }
    if (inFlight || !authenticated() || !visible()) return;
    inFlight = true;
    try {
      const answer = await invoke("desktop_chat_approvals", { chatId });
      if (getChat() !== chatId) return;
      setStatus("");
      const rows = answer && Array.isArray(answer.approvals) ? answer.approvals : [];
      const seen = JSON.stringify([chatId, rows]);
      if (seen === fingerprint) return;
      fingerprint = seen;
      section.replaceChildren(...rows.map((row) => card(chatId, row && typeof row === "object" ? row : {})));
      section.hidden = rows.length === 0;
    } catch {
      if (getChat() === chatId) setStatus(tr("Не удалось обновить запросы подтверждения. Повторяю подключение…"));
    } finally {
      inFlight = false;
    }
  }

  const timer = timers.setInterval(poll, APPROVAL_POLL_MS);
  return { poll, stop: () => timers.clearInterval(timer) };
}
