import { collaborators } from "./page-utils.js";
// The files the Engineer changed in the open task: the list in the composer, one recorded change
// (its diff or the resulting file, by version) in the work tools pane, and its undo. An undo is
// never applied here: the reverse change is previewed, then either prepared as a manual patch
// that goes through the usual approval, or saved as a patch file for Git.

const isObject = (value) => value !== null && typeof value === "object" && !Array.isArray(value);
const filled = (value) => value !== undefined && value !== null && value !== "";
// Refusals of an undo that say more than the general error text can.
const UNDO_REFUSALS = [
  [/desktop_undo_file_changed/, "Файл изменился после этой операции. Отмена остановлена."],
  [/desktop_undo_incomplete/, "По сохранённым данным не удалось проверить исходную версию файла."],
];
// U+2212, the minus sign, counts the earlier versions back from the latest.
const MINUS = "\u2212";

export function versionLabels(ids, tr = (text) => text) {
  return [...ids]
    .reverse()
    .map((id, index) => ({ id, label: index === 0 ? tr("Последняя правка") : `${tr("Предыдущая правка")} ${MINUS}${index}` }));
}

// The class of one line of a unified diff: the file headers "+++" and "---" stay plain.
export function diffLineClass(line) {
  if (line.startsWith("+") && !line.startsWith("+++")) return "diff-add";
  if (line.startsWith("-") && !line.startsWith("---")) return "diff-remove";
  return "";
}

export function createFileChanges(given) {
  const {
    invoke,
    tr,
    openPanel,
    getTaskId,
    errorText,
    reviewPending,
    element,
    randomId,
  } = collaborators("createFileChanges", given, {
    required: ["invoke", "tr", "openPanel", "getTaskId", "errorText", "reviewPending"],
    optional: { element: (id) => document.getElementById(id), randomId: () => globalThis.crypto.randomUUID() },
  });
  let task = "";
  let rows = [];
  let selection = 0;
  let view = null;
  let selectedRow = null;
  let reverse = null;
  let mode = "diff";

  const host = element("work-file-changes");
  const history = element("task-file-history");
  const content = element("task-file-content");
  const undoButtons = {
    preview: element("task-undo-preview"),
    apply: element("task-undo-apply"),
    export: element("task-undo-export"),
  };
  const setText = (id, text) => {
    element(id).textContent = text;
  };
  const note = (text) => setText("task-file-note", text);
  const undoStatus = (text) => setText("task-undo-status", text);

  function resetUndo() {
    selectedRow = null;
    reverse = null;
    element("task-undo-controls").hidden = true;
    undoButtons.preview.hidden = false;
    undoButtons.apply.hidden = true;
    undoButtons.export.hidden = true;
    undoStatus("");
  }

  // ---- The list ---------------------------------------------------------------------------

  function rowButton(row, details) {
    const path = String(row.path ?? "");
    const button = document.createElement("button");
    button.type = "button";
    button.className = "file-change-row";
    button.title = path;
    const name = document.createElement("span");
    name.className = "file-change-name";
    name.textContent = path.slice(path.lastIndexOf("/") + 1);
    const created = row.kind === "created";
    const kind = document.createElement("span");
    kind.className = created ? "file-change-kind file-created" : "file-change-kind";
    kind.textContent = tr(created ? "Создан" : "Изменён");
    button.append(name, kind);
    button.addEventListener("click", () => {
      details.open = false;
      openRow(row);
    });
    return button;
  }

  function group(heading, items, details) {
    const title = document.createElement("p");
    title.className = "file-changes-group";
    title.textContent = tr(heading);
    return [title, ...items.map((row) => rowButton(row, details))];
  }

  function update(value, id) {
    const taskId = String(id ?? "");
    if (taskId !== task) {
      task = taskId;
      selection += 1;
      view = null;
      resetUndo();
      host.replaceChildren();
    }
    rows = isObject(value) && Array.isArray(value.files) ? value.files.filter(isObject) : [];
    const wasOpen = Boolean(host.querySelector(".file-changes")?.open);
    const project = rows.filter((row) => row.candidate !== true);
    const drafts = rows.filter((row) => row.candidate === true);
    host.replaceChildren();
    if (rows.length === 0) {
      host.hidden = true;
      return;
    }
    const details = document.createElement("details");
    details.className = "file-changes";
    details.open = wasOpen;
    const summary = document.createElement("summary");
    summary.textContent =
      project.length > 0 ? tr("Изменено файлов: {0}", [project.length]) : tr("Черновики субагентов: {0}", [drafts.length]);
    const list = document.createElement("div");
    list.className = "file-changes-list";
    if (project.length > 0) list.append(...group("В проекте", project, details));
    if (drafts.length > 0) list.append(...group("Черновики субагентов", drafts, details));
    if (isObject(value) && value.truncated === true) {
      const cut = document.createElement("p");
      cut.className = "file-changes-note";
      cut.textContent = tr("Показана часть списка.");
      list.append(cut);
    }
    details.append(summary, list);
    host.append(details);
  }

  // ---- One recorded change ----------------------------------------------------------------

  function fillVersions(row) {
    const ids = Array.isArray(row.history) && row.history.length > 0 ? row.history.map(String) : [String(row.operation_id ?? "")];
    const options = versionLabels(ids, tr).map(({ id, label }) => {
      const option = document.createElement("option");
      option.value = id;
      option.textContent = label;
      return option;
    });
    history.replaceChildren(...options);
    history.value = String(row.operation_id ?? "");
    element("task-file-history-label").hidden = ids.length < 2;
  }

  async function openRow(row) {
    const taskId = getTaskId();
    // While another task's status loads, the list still shows the old task's rows; their
    // operations must not be asked of the new task.
    if (taskId !== task) return;
    selection += 1;
    const epoch = selection;
    view = null;
    resetUndo();
    selectedRow = row;
    openPanel();
    fillVersions(row);
    setText("task-file-title", String(row.path ?? ""));
    content.replaceChildren();
    content.textContent = tr("Загрузка…");
    note("");
    try {
      const answer = await invoke("desktop_task_file_change", { taskId, operationId: String(row.operation_id ?? "") });
      if (epoch !== selection || getTaskId() !== taskId) return;
      view = isObject(answer) ? answer : {};
      element("task-undo-controls").hidden = view.undo_available !== true;
      render(filled(view.diff) ? "diff" : "file");
    } catch (error) {
      if (epoch === selection && getTaskId() === taskId) content.textContent = errorText(error);
    }
  }

  function render(next) {
    mode = next;
    content.replaceChildren();
    element("task-file-diff").setAttribute("aria-pressed", mode === "diff" ? "true" : "false");
    element("task-file-file").setAttribute("aria-pressed", mode === "file" ? "true" : "false");
    if (!view) return;
    const text = mode === "file" ? view.content : view.diff;
    note(tr(view.candidate === true ? "Черновик субагента. В проект ещё не внесён." : "Сохранённый результат изменения."));
    if (typeof text !== "string" || text === "") {
      content.textContent = tr("Для этого изменения сохранён только список файлов.");
      return;
    }
    if (mode === "diff") {
      const lines = text.split("\n");
      if (lines[lines.length - 1] === "") lines.pop();
      content.append(
        ...lines.map((line, index) => {
          const span = document.createElement("span");
          const kind = diffLineClass(line);
          if (kind) span.className = kind;
          span.textContent = index < lines.length - 1 || text.endsWith("\n") ? `${line}\n` : line;
          return span;
        }),
      );
      return;
    }
    content.textContent = text;
    if (view.truncated === true) note(`${element("task-file-note").textContent} ${tr("Показана часть файла.")}`);
  }

  // ---- Undo -------------------------------------------------------------------------------

  function undoFailed(error) {
    reverse = null;
    undoButtons.apply.hidden = true;
    undoButtons.export.hidden = true;
    const raw = String(error?.message ?? error);
    const known = UNDO_REFUSALS.find(([pattern]) => pattern.test(raw));
    undoStatus(known ? tr(known[1]) : errorText(error));
  }

  // Each undo button blocks only itself while its step runs; an answer counts only while the
  // same task and the same open change are shown.
  async function undoStep(button, step) {
    if (!selectedRow || view?.undo_available !== true) return;
    const taskId = getTaskId();
    const operationId = String(selectedRow.operation_id ?? "");
    const epoch = selection;
    const current = () => getTaskId() === taskId && selection === epoch;
    button.disabled = true;
    try {
      await step({ taskId, operationId, current });
    } catch (error) {
      if (current()) undoFailed(error);
    } finally {
      button.disabled = false;
    }
  }

  async function reviewUndo({ taskId, operationId, current }) {
    const answer = await invoke("desktop_undo_preview", { taskId, operationId, exportPatch: false });
    if (!current()) return;
    reverse = isObject(answer) ? answer : {};
    const canApply = reverse.can_apply === true;
    undoButtons.apply.hidden = !canApply;
    undoButtons.export.hidden = false;
    content.replaceChildren();
    content.textContent = typeof reverse.diff === "string" ? reverse.diff : "";
    note(tr("Обратное изменение"));
    undoStatus(
      tr(
        canApply
          ? "Сравните строки перед подготовкой отмены."
          : "Задача закрыта для ручных изменений. Обратный патч можно сохранить для проверки в Git.",
      ),
    );
  }

  async function prepareUndo({ taskId, current }) {
    if (reverse?.can_apply !== true) return;
    const answer = await invoke("desktop_prepare_repository_patch", {
      taskId,
      path: String(reverse.path ?? ""),
      expectedSha256: String(reverse.expected_sha256 ?? ""),
      text: String(reverse.text ?? ""),
      requestId: randomId(),
    });
    if (!current()) return;
    const operation = isObject(answer) && isObject(answer.operation) ? answer.operation : answer;
    if (!isObject(operation) || operation.status !== "waiting_approval") throw new Error("manual_patch_not_waiting_exact_approval");
    reverse = null;
    undoButtons.apply.hidden = true;
    undoStatus(tr("Отмена ожидает подтверждения."));
    reviewPending(taskId, String(operation.operation_id ?? ""));
  }

  async function exportUndo({ taskId, operationId, current }) {
    const answer = await invoke("desktop_undo_preview", { taskId, operationId, exportPatch: true });
    if (!current()) return;
    if (isObject(answer) && answer.saved === true) {
      undoStatus(tr("Патч сохранён. В корне проекта выполните git apply --check с путём к патчу, затем git apply с тем же путём."));
    }
  }

  element("task-file-diff").addEventListener("click", () => render("diff"));
  element("task-file-file").addEventListener("click", () => render("file"));
  history.addEventListener("change", () => {
    if (selectedRow) openRow({ ...selectedRow, operation_id: history.value });
  });
  undoButtons.preview.addEventListener("click", () => undoStep(undoButtons.preview, reviewUndo));
  undoButtons.apply.addEventListener("click", () => undoStep(undoButtons.apply, prepareUndo));
  undoButtons.export.addEventListener("click", () => undoStep(undoButtons.export, exportUndo));

  resetUndo();
  return { update };
}
