// Operations of the open task that the local service holds back until the user allows them,
// shown as cards above the composer in the work view. The same flow drawn again keeps the cards
// and any error a failed decision left, so a button does not move under the pointer.
import { decisionButtons, renderApproval } from "./approval-presentation.js";
import { collaborators } from "./page-utils.js";

const DIGEST = /^[0-9a-f]{64}$/;
const DIGITS = /^[0-9]+$/;

const isObject = (value) => value !== null && typeof value === "object" && !Array.isArray(value);

// The version the decision is sent with: a number, or a string of digits read as one.
export function approvalVersion(value) {
  if (typeof value === "number") return value;
  if (typeof value === "string" && DIGITS.test(value)) return Number(value);
  return 0;
}

// A decision goes out only for an operation the service named exactly; anything less could
// approve something other than what the card shows.
export function decidable(row) {
  const id = row.operation_id === undefined || row.operation_id === null ? "" : String(row.operation_id);
  const version = approvalVersion(row.version);
  return id !== "" && typeof row.operation_sha256 === "string" && DIGEST.test(row.operation_sha256) &&
    Number.isSafeInteger(version) && version >= 1;
}

export function installIntegrationApprovals(given) {
  const {
    invoke,
    tr,
    errorText,
    element,
    selectedTaskId,
    selectTask,
  } = collaborators("installIntegrationApprovals", given, {
    required: ["invoke", "tr", "errorText", "selectedTaskId", "selectTask"],
    optional: { element: (id) => document.getElementById(id) },
  });
  const section = element("integration-approvals");
  const list = element("integration-approval-list");
  const errorLine = element("integration-approval-error");

  function card(taskId, row) {
    const article = document.createElement("article");
    article.className = "integration-approval-card";
    article.append(renderApproval(isObject(row.request) ? row.request : {}, tr));
    const { actions, allow, decline } = decisionButtons("integration-item", tr);
    const buttons = [allow, decline];
    const usable = decidable(row);
    for (const button of buttons) button.disabled = !usable;

    async function decide(decision, button) {
      if (selectedTaskId() !== taskId || button.disabled) return;
      for (const each of buttons) each.disabled = true;
      errorLine.textContent = "";
      try {
        await invoke("desktop_decide_integration_approval", {
          taskId,
          operationId: String(row.operation_id),
          decision,
          expectedVersion: approvalVersion(row.version),
          operationSha256: row.operation_sha256,
        });
      } catch (error) {
        errorLine.textContent = errorText(error);
        for (const each of buttons) each.disabled = false;
        return;
      }
      if (selectedTaskId() === taskId) await selectTask(taskId);
    }
    allow.addEventListener("click", () => decide("approve", allow));
    decline.addEventListener("click", () => decide("deny", decline));
    article.append(actions);
    return article;
  }

  function renderIntegrationApprovals(flow) {
    const taskId = selectedTaskId();
    const rows = isObject(flow) && Array.isArray(flow.approvals) ? flow.approvals : [];
    const fingerprint = JSON.stringify([taskId, rows]);
    if (list.dataset.approvals === fingerprint) return;
    list.dataset.approvals = fingerprint;
    list.replaceChildren(...rows.map((row) => card(taskId, isObject(row) ? row : {})));
    section.hidden = rows.length === 0;
    errorLine.textContent = "";
  }

  return { renderIntegrationApprovals };
}
