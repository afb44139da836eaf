// Manual edits of a project file, held by the local service until the user approves them: the
// edit dialog (current text beside an editable copy), preparing the change against the SHA-256
// of the content it was edited from, the review of a waiting change, the decision and its
// status, and the panel of the selected task's waiting changes. A decision always names the
// prepared operation by its version and digest, never the text shown in the dialog.
import { editorDisplayText, editorLineEndingMode, editorRestoreText } from "./editor-text.js";
import { el, collaborators } from "./page-utils.js";

export const PATCH_TEXT_LIMIT = 196608;
export const PENDING_THROTTLE_MS = 10000;
const DIGEST = /^[0-9a-f]{64}$/;
const BASE_CHANGED = "Исходная версия недоступна или изменилась. Это изменение можно только отклонить.";

const isObject = (value) => value !== null && typeof value === "object" && !Array.isArray(value);
const digest = (value) => typeof value === "string" && DIGEST.test(value);
const operationOf = (answer) => (isObject(answer) && isObject(answer.operation) ? answer.operation : isObject(answer) ? answer : {});
const approvalOf = (operation) => (isObject(operation.approval) ? operation.approval : {});
const waiting = (operation) =>
  isObject(operation) && operation.status === "waiting_approval" && approvalOf(operation).status === "pending";
const utf8Length = (text) => new TextEncoder().encode(text).length;

export function installManualPatch(given) {
  const {
    invoke,
    tr,
    errorText,
    element,
    selectedTaskId,
    taskPhase,
    repositoryFile,
    showRepoError,
    confirm,
    now,
    randomUUID,
  } = collaborators("installManualPatch", given, {
    required: [
      "invoke", "tr", "errorText", "selectedTaskId", "taskPhase", "repositoryFile", "showRepoError", "confirm",
    ],
    optional: {
      element: (id) => document.getElementById(id),
      now: () => Date.now(),
      randomUUID: () => globalThis.crypto.randomUUID(),
    },
  });
  let repoPatchContext = null;
  let pendingPatchLastTask = "";
  let pendingPatchLastAt = 0;

  const dialog = element("repo-edit-dialog");
  const before = element("repo-edit-before");
  const after = element("repo-edit-after");
  const openButton = element("repo-edit-open");
  const prepareButton = element("repo-edit-prepare");
  const approveButton = element("repo-edit-approve");
  const denyButton = element("repo-edit-deny");
  const refreshButton = element("repo-edit-refresh");
  const approvalBlock = element("repo-edit-approval");
  const panel = element("repo-pending-panel");
  const list = element("repo-pending-list");
  const pendingError = element("repo-pending-error");

  function repoPatchMessage(value) {
    element("repo-edit-status").textContent = value ? String(value) : "";
  }

  function repoPatchError(error) {
    element("repo-edit-error").textContent = error ? errorText(error) : "";
  }

  function showDialog() {
    if (!dialog.open) dialog.showModal();
  }

  function renderManualPatchState() {
    const operation = repoPatchContext?.operation ?? null;
    const pending = operation !== null && waiting(operation);
    prepareButton.hidden = operation !== null;
    approvalBlock.hidden = operation === null;
    refreshButton.hidden = operation === null;
    denyButton.hidden = !pending;
    approveButton.hidden = !pending || repoPatchContext.baseChanged === true;
    after.readOnly = operation !== null;
  }

  function fillDialog(context, newText) {
    element("repo-edit-file").textContent = context.path;
    before.value = context.displayOriginal;
    after.value = newText;
  }

  async function openRepositoryEdit() {
    const taskId = selectedTaskId();
    const path = repositoryFile();
    if (!taskId || !path || taskPhase() !== "ready") return;
    if (repoPatchContext?.operation && repoPatchContext.taskId === taskId && repoPatchContext.path === path) {
      renderManualPatchState();
      showDialog();
      return;
    }
    repoPatchContext = null;
    repoPatchError("");
    repoPatchMessage(tr("Открываем файл…"));
    openButton.disabled = true;
    try {
      const answer = await invoke("desktop_repository_edit_source", { taskId, path });
      const repository = isObject(answer) && isObject(answer.repository) ? answer.repository : {};
      const text = typeof repository.text === "string" ? repository.text : "";
      const sha = typeof repository.sha256 === "string" ? repository.sha256 : "";
      if (!digest(sha)) throw new Error("invalid_repository_source_sha");
      if (selectedTaskId() !== taskId || repositoryFile() !== path) throw new Error("editor_source_changed");
      const newlineMode = editorLineEndingMode(text);
      const displayOriginal = editorDisplayText(text);
      repoPatchContext = { taskId, path, original: text, displayOriginal, newlineMode, sha, operation: null };
      fillDialog(repoPatchContext, displayOriginal);
      repoPatchMessage(tr("Внесите изменения и проверьте их перед применением."));
      renderManualPatchState();
      showDialog();
    } catch (error) {
      repoPatchMessage("");
      showRepoError(error);
    } finally {
      openButton.disabled = false;
    }
  }

  async function prepareRepositoryEdit() {
    const context = repoPatchContext;
    if (!context || context.operation) return;
    repoPatchError("");
    if (after.value === context.displayOriginal) {
      repoPatchMessage(tr("Файл не изменён."));
      return;
    }
    const text = editorRestoreText(after.value, context.newlineMode);
    if (utf8Length(text) > PATCH_TEXT_LIMIT) {
      repoPatchError(tr("Файл слишком большой для редактирования здесь."));
      return;
    }
    if (!confirm(tr("Подготовить изменение файла ") + context.path + tr("? Вы сможете проверить его перед применением."))) return;
    prepareButton.disabled = true;
    try {
      const answer = await invoke("desktop_prepare_repository_patch", {
        taskId: context.taskId,
        path: context.path,
        expectedSha256: context.sha,
        text,
        requestId: randomUUID(),
      });
      const operation = operationOf(answer);
      if (operation.status !== "waiting_approval" || !isObject(operation.approval) || !digest(operation.operation_sha256)) {
        throw new Error("manual_patch_not_waiting_exact_approval");
      }
      context.operation = operation;
      if (repoPatchContext === context) {
        renderManualPatchState();
        repoPatchMessage(tr("Изменение подготовлено. Сравните версии перед подтверждением."));
      }
      await refreshPendingRepositoryPatches(context.taskId, true);
    } catch (error) {
      repoPatchError(error);
    } finally {
      prepareButton.disabled = false;
    }
  }

  function pendingRow(taskId, operation) {
    const row = el("div", "repo-pending-item");
    const path = isObject(operation.review) && typeof operation.review.path === "string" ? operation.review.path : "";
    const review = el("button", "secondary", tr("Проверить и решить"));
    review.type = "button";
    review.addEventListener("click", () => reviewPendingRepositoryPatch(taskId, String(operation.operation_id ?? "")));
    row.append(el("span", "repo-pending-path", path || tr("Изменение файла")), review);
    return row;
  }

  async function refreshPendingRepositoryPatches(taskId = selectedTaskId(), force = false) {
    if (!taskId || taskId !== selectedTaskId()) return;
    if (!force && pendingPatchLastTask === taskId && now() - pendingPatchLastAt < PENDING_THROTTLE_MS) return;
    pendingError.textContent = "";
    let answer;
    try {
      answer = await invoke("desktop_pending_repository_patches", { taskId });
    } catch (error) {
      if (selectedTaskId() !== taskId) return;
      pendingError.textContent = tr("Не удалось загрузить подтверждения: {0}", [errorText(error)]);
      panel.hidden = false;
      return;
    }
    if (selectedTaskId() !== taskId) return;
    pendingPatchLastTask = taskId;
    pendingPatchLastAt = now();
    const operations = isObject(answer) && Array.isArray(answer.operations) ? answer.operations : [];
    const rows = operations.filter((operation) => waiting(operation) && digest(operation.operation_sha256))
      .map((operation) => pendingRow(taskId, operation));
    if (isObject(answer) && answer.truncated === true) {
      rows.push(el("p", "subtle", tr("Список ограничен. Обработай показанные операции и обнови список.")));
    }
    list.replaceChildren(...rows);
    panel.hidden = rows.length === 0;
  }

  async function reviewPendingRepositoryPatch(taskId, operationId) {
    if (!taskId || taskId !== selectedTaskId()) return;
    pendingError.textContent = "";
    let operation;
    let review;
    try {
      const answer = await invoke("desktop_review_repository_patch", { taskId, operationId });
      operation = operationOf(answer);
      review = isObject(operation.review) ? operation.review : {};
      if (selectedTaskId() !== taskId || String(operation.operation_id ?? "") !== operationId || !waiting(operation) ||
          !digest(operation.operation_sha256) || !digest(review.expected_sha256) ||
          typeof review.path !== "string" || typeof review.text !== "string") {
        throw new Error("manual_patch_review_invalid");
      }
    } catch (error) {
      pendingError.textContent = errorText(error);
      return;
    }
    let original = "";
    let baseChanged = true;
    try {
      const source = await invoke("desktop_repository_edit_source", { taskId, path: review.path });
      const repository = isObject(source) && isObject(source.repository) ? source.repository : {};
      if (repository.sha256 === review.expected_sha256 && typeof repository.text === "string") {
        original = repository.text;
        baseChanged = false;
      }
    } catch {
      // An unreadable base leaves only the denial.
    }
    if (selectedTaskId() !== taskId) return;
    repoPatchContext = {
      taskId,
      path: review.path,
      original,
      displayOriginal: editorDisplayText(original),
      newlineMode: review.text.includes("\r\n") ? "crlf" : "lf",
      sha: review.expected_sha256,
      operation,
      baseChanged,
    };
    fillDialog(repoPatchContext, editorDisplayText(review.text));
    repoPatchError("");
    repoPatchMessage(tr(baseChanged ? BASE_CHANGED : "Сравните версии перед подтверждением."));
    renderManualPatchState();
    showDialog();
  }

  async function refreshRepositoryPatchStatus() {
    const context = repoPatchContext;
    if (!context?.operation) return;
    repoPatchError("");
    try {
      const answer = await invoke("desktop_repository_patch_status", {
        taskId: context.taskId,
        operationId: String(context.operation.operation_id ?? ""),
      });
      const operation = operationOf(answer);
      if (operation.operation_id !== context.operation.operation_id || operation.operation_sha256 !== context.operation.operation_sha256) {
        throw new Error("operation_identity_changed");
      }
      context.operation = operation;
      if (repoPatchContext === context) {
        renderManualPatchState();
        repoPatchMessage(tr(
          operation.device_receipt_recorded === true ? "Изменение применено."
            : operation.status === "denied" ? "Изменение отклонено."
              : "Ожидаем применения изменения.",
        ));
      }
      await refreshPendingRepositoryPatches(context.taskId, true);
    } catch (error) {
      repoPatchError(error);
    }
  }

  async function decideRepositoryEdit(decision) {
    const context = repoPatchContext;
    if (!context?.operation || !waiting(context.operation)) return;
    if (context.taskId !== selectedTaskId()) {
      repoPatchError(tr("Выбрана другая задача. Откройте изменение заново."));
      return;
    }
    if (decision === "approve" && context.baseChanged === true) {
      repoPatchError(tr("Исходная версия недоступна или изменилась. Применить это изменение нельзя."));
      return;
    }
    if (!confirm(tr(decision === "approve" ? "Применить показанное изменение к файлу?" : "Отклонить изменение?"))) return;
    approveButton.disabled = true;
    denyButton.disabled = true;
    repoPatchError("");
    const operation = context.operation;
    try {
      await invoke("desktop_decide_repository_patch", {
        taskId: context.taskId,
        operationId: String(operation.operation_id ?? ""),
        decision,
        expectedVersion: Number(approvalOf(operation).version),
        operationSha256: operation.operation_sha256,
      });
      repoPatchMessage(tr(decision === "approve" ? "Изменение подтверждено. Ожидаем применения." : "Изменение отклонено."));
      await refreshRepositoryPatchStatus();
    } catch (error) {
      await refreshRepositoryPatchStatus();
      repoPatchError(error);
    } finally {
      approveButton.disabled = false;
      denyButton.disabled = false;
    }
  }

  // The panel belongs to the task it was loaded for.
  function resetPending() {
    list.replaceChildren();
    pendingError.textContent = "";
    panel.hidden = true;
  }

  element("repo-edit-close").addEventListener("click", () => dialog.close());
  prepareButton.addEventListener("click", () => prepareRepositoryEdit());
  approveButton.addEventListener("click", () => decideRepositoryEdit("approve"));
  denyButton.addEventListener("click", () => decideRepositoryEdit("deny"));
  refreshButton.addEventListener("click", () => refreshRepositoryPatchStatus());
  element("repo-pending-refresh").addEventListener("click", () => refreshPendingRepositoryPatches(selectedTaskId(), true));

  return {
    get repoPatchContext() {
      return repoPatchContext;
    },
    editing: () => dialog.open,
    repoPatchMessage,
    repoPatchError,
    renderManualPatchState,
    openRepositoryEdit,
    prepareRepositoryEdit,
    refreshPendingRepositoryPatches,
    reviewPendingRepositoryPatch,
    refreshRepositoryPatchStatus,
    decideRepositoryEdit,
    resetPending,
  };
}
