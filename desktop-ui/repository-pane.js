// The repository pane of the work tools: the selected task's project folder walked as a tree,
// a file read in pages of lines, a text search, and read-only git views. It keeps the pane's
// state; the work view resets it when the task changes and the tools pane shows it.
import { repoJoin, repoParent } from "./repo-paths.js";
import { formatBytes } from "./chat-format.js";
import { STALE, el, unlessStale, collaborators } from "./page-utils.js";

const LIST_LIMIT = 160;
const READ_LIMIT = 180;
const SEARCH_LIMIT = 80;
const GIT_LIMIT = 30;
// A hit opens with this many lines of the file above it.
const HIT_CONTEXT = 20;
const CONTINUED_LINE = /^\d+: /;
const SILENT = /repository_unavailable|repository_not_found/;
const PERMISSIONS = /registration_changed|capabilities_changed|binding_changed|device_changed|not_ready/;
const PERMISSIONS_TEXT = "Разрешения проекта изменились. Создайте новую задачу после проверки доступа в настройках.";
const PICK_TITLE = "Выберите файл";
const PICK_TEXT = "Выберите файл слева.";

const isObject = (value) => value !== null && typeof value === "object" && !Array.isArray(value);
const repositoryOf = (answer) => (isObject(answer) && isObject(answer.repository) ? answer.repository : {});
const whole = (value) => (Number.isFinite(Number(value)) ? Number(value) : 0);
const rawText = (error) => String(error?.message ?? error ?? "");

export function installRepositoryPane(given) {
  const {
    invoke,
    tr,
    errorText,
    element,
    selectedTaskId,
    taskPhase,
    openEdit,
  } = collaborators("installRepositoryPane", given, {
    required: ["invoke", "tr", "errorText", "selectedTaskId", "taskPhase", "openEdit"],
    optional: { element: (id) => document.getElementById(id) },
  });
  let taskRepository = null;
  let taskRepositoryPath = ".";
  let taskRepositoryFile = "";
  let taskRepositoryNextStart = 0;
  let taskRepositoryNextColumn = 0;
  let taskRepositoryReadLines = [];
  // Counts resets: an answer asked for before one belongs to a pane that no longer exists.
  let resets = 0;
  // The summary failed as "no repository": the pane stays hidden until the next try.
  let unavailable = false;
  // True while the viewer's text is exactly the gathered lines, so a page can be appended.
  let showingLines = false;

  const pane = element("task-repository");
  const tree = element("repo-tree");
  const content = element("repo-view-content");
  const readMore = element("repo-read-more");
  const editOpen = element("repo-edit-open");
  const gitButtons = ["repo-git-status", "repo-git-diff", "repo-git-log"].map((id) => element(id));
  const setText = (id, text) => {
    element(id).textContent = text;
  };
  const clearError = () => setText("repo-error", "");
  const selection = () => [selectedTaskId(), resets];
  const usable = () => selectedTaskId() !== "" && taskRepository !== null;
  const note = (text) => el("p", "empty-mini", tr(text));

  function showViewer(title, meta, text) {
    setText("repo-view-title", title);
    setText("repo-view-meta", meta);
    content.textContent = text;
    showingLines = false;
  }

  function resetTaskRepository() {
    resets += 1;
    taskRepository = null;
    taskRepositoryPath = ".";
    taskRepositoryFile = "";
    taskRepositoryNextStart = 0;
    taskRepositoryNextColumn = 0;
    taskRepositoryReadLines = [];
    pane.hidden = true;
    clearError();
    tree.replaceChildren();
    showViewer(tr(PICK_TITLE), "", tr(PICK_TEXT));
    readMore.hidden = true;
    editOpen.hidden = true;
  }

  function hideRepository() {
    pane.hidden = true;
  }

  function showRepoError(error) {
    setText("repo-error", errorText(error));
    if (PERMISSIONS.test(rawText(error))) {
      content.textContent = tr(PERMISSIONS_TEXT);
      showingLines = false;
    }
  }

  // Runs one loader's command; its answer lands only in the pane it was asked for.
  async function load(command, args) {
    clearError();
    try {
      return await unlessStale(selection, invoke(command, args));
    } catch (error) {
      showRepoError(error);
      return STALE;
    }
  }

  async function refreshTaskRepository(taskId) {
    resetTaskRepository();
    unavailable = false;
    const asked = [taskId, resets];
    const current = () => selectedTaskId() === asked[0] && resets === asked[1];
    let answer;
    try {
      answer = await invoke("desktop_task_repository", { taskId });
    } catch (error) {
      // A late failure of another task's summary must not blank the pane of the task now open.
      if (!current()) return;
      if (SILENT.test(rawText(error))) {
        resetTaskRepository();
        unavailable = true;
        return;
      }
      setText("repo-title", tr("Файлы проекта недоступны"));
      setText("repo-binding-note", tr("Проверьте доступ к папке в настройках."));
      showRepoError(error);
      return;
    }
    if (!current()) return;
    if (!isObject(answer) || !isObject(answer.repository)) return;
    taskRepository = answer.repository;
    const name = taskRepository.display_name;
    setText("repo-title", name !== undefined && name !== null && name !== "" ? String(name) : tr("Файлы проекта"));
    setText("repo-binding-note", "");
    for (const button of gitButtons) button.disabled = taskRepository.git_available !== true;
    editOpen.hidden = true;
  }

  function entryRow(entry) {
    const kind = entry.kind === "dir" ? "dir" : "file";
    const button = el("button", `repo-entry ${kind}`);
    button.type = "button";
    const size = entry.kind === "file" ? formatBytes(entry.size) : "";
    button.append(el("span", "kind", kind === "dir" ? "D" : "F"), el("span", "name", String(entry.name)), el("span", "size", size));
    const path = repoJoin(taskRepositoryPath, String(entry.name));
    button.addEventListener("click", () => {
      if (kind === "dir") loadRepositoryDirectory(path);
      else loadRepositoryFile(path, 1, false);
    });
    return button;
  }

  function renderRepositoryEntries(payload) {
    const repository = isObject(payload) ? payload : {};
    const entries = Array.isArray(repository.entries) ? repository.entries : [];
    if (entries.length === 0) {
      tree.replaceChildren(note("Каталог пуст или недоступен."));
      return;
    }
    const rows = entries.filter((entry) => isObject(entry) && entry.name !== undefined && entry.name !== null && entry.name !== "")
      .map(entryRow);
    if (repository.truncated === true) rows.push(note("Показана ограниченная часть каталога."));
    tree.replaceChildren(...rows);
  }

  async function loadRepositoryDirectory(path = ".") {
    if (!usable()) return;
    const answer = await load("desktop_task_repository_list", { taskId: selectedTaskId(), path, limit: LIST_LIMIT });
    if (answer === STALE) return;
    const repository = repositoryOf(answer);
    taskRepositoryPath = typeof repository.path === "string" && repository.path !== "" ? repository.path : path;
    taskRepositoryFile = "";
    editOpen.hidden = true;
    setText("repo-path", taskRepositoryPath);
    renderRepositoryEntries(repository);
  }

  // The viewer holds a file's lines in one block per page, and a further page is appended
  // as a block of its own: what is already shown is not laid out again, so reading far into a
  // long file costs no more per page than reading its start. The text stays the lines joined
  // by line feeds.
  const pageBlock = (lines) => el("span", "repo-page", lines.join("\n"));

  function appendToViewer(joined, lines) {
    const last = content.lastElementChild;
    if (joined !== null) last.append(joined);
    if (lines.length === 0) return;
    last.append("\n");
    content.append(pageBlock(lines));
  }

  async function loadRepositoryFile(path, start = 1, append = false) {
    if (!usable()) return;
    const answer = await load("desktop_task_repository_read", {
      taskId: selectedTaskId(),
      path,
      start,
      column: append ? taskRepositoryNextColumn : 0,
      limit: READ_LIMIT,
    });
    if (answer === STALE) return;
    const repository = repositoryOf(answer);
    const lines = Array.isArray(repository.lines) ? repository.lines.map((line) => String(line)) : [];
    taskRepositoryFile = typeof repository.path === "string" && repository.path !== "" ? repository.path : path;
    const continues = append && taskRepositoryNextColumn > 0 && lines.length > 0 && taskRepositoryReadLines.length > 0;
    const incremental = append && showingLines && taskRepositoryReadLines.length > 0;
    let joined = null;
    let added = lines;
    if (continues) {
      joined = lines[0].replace(CONTINUED_LINE, "");
      added = lines.slice(1);
      taskRepositoryReadLines[taskRepositoryReadLines.length - 1] += joined;
      taskRepositoryReadLines.push(...added);
    } else if (append) {
      taskRepositoryReadLines.push(...lines);
    } else {
      taskRepositoryReadLines = lines.slice();
    }
    const cursor = isObject(repository.next_cursor) ? repository.next_cursor : null;
    taskRepositoryNextStart = whole(cursor ? cursor.start : repository.next_start);
    taskRepositoryNextColumn = whole(cursor ? cursor.column : 0);

    setText("repo-view-title", taskRepositoryFile);
    setText("repo-view-meta", repository.truncated === true ? tr("Показана часть файла") : "");
    if (incremental) {
      appendToViewer(joined, added);
    } else {
      if (taskRepositoryReadLines.length > 0) content.replaceChildren(pageBlock(taskRepositoryReadLines));
      else content.textContent = tr("Файл пуст.");
    }
    showingLines = taskRepositoryReadLines.length > 0;
    readMore.hidden = taskRepositoryNextStart <= 0;
    editOpen.hidden = !(taskPhase() === "ready" && taskRepositoryFile !== "");
  }

  function hitRow(hit) {
    const button = el("button", "repo-search-result");
    button.type = "button";
    const line = whole(hit.line);
    button.append(el("strong", "", `${String(hit.path ?? "")}:${line}`), el("span", "", String(hit.text ?? "")));
    button.addEventListener("click", () => loadRepositoryFile(String(hit.path ?? ""), Math.max(1, line - HIT_CONTEXT), false));
    return button;
  }

  async function searchRepository() {
    const query = element("repo-search-input").value.trim();
    if (query === "" || !usable()) return;
    const answer = await load("desktop_task_repository_search", {
      taskId: selectedTaskId(),
      query,
      path: taskRepositoryPath,
      limit: SEARCH_LIMIT,
    });
    if (answer === STALE) return;
    const repository = repositoryOf(answer);
    const matches = Array.isArray(repository.matches) ? repository.matches.filter(isObject) : [];
    if (matches.length === 0) {
      tree.replaceChildren(note("Совпадений нет."));
      return;
    }
    const rows = matches.map(hitRow);
    if (repository.truncated === true) rows.push(note("Поиск ограничен безопасным лимитом."));
    tree.replaceChildren(...rows);
    const scanned = repository.files_scanned;
    showViewer(
      tr("Поиск · {0}", [query]),
      tr("{0} совпадений", [String(matches.length)]),
      tr("Просканировано файлов: {0}\nПросканировано: {1}\nРезультаты слева.", [
        scanned === undefined || scanned === null ? "—" : String(scanned),
        formatBytes(repository.bytes_scanned),
      ]),
    );
  }

  async function showRepositoryGit(action) {
    if (!usable()) return;
    const answer = await load("desktop_task_repository_git", {
      taskId: selectedTaskId(),
      action,
      path: taskRepositoryPath,
      limit: GIT_LIMIT,
    });
    if (answer === STALE) return;
    const repository = repositoryOf(answer);
    const stdout = typeof repository.stdout === "string" ? repository.stdout : "";
    const stderr = typeof repository.stderr === "string" ? repository.stderr : "";
    showViewer(
      `Git ${action}`,
      repository.truncated === true ? tr("Показана часть результата") : "",
      stdout !== "" ? stdout : stderr !== "" ? stderr : tr("(нет вывода)"),
    );
    readMore.hidden = true;
    editOpen.hidden = true;
  }

  // The work tools pane's "files" and "changes" tabs.
  async function loadFiles(changes) {
    if (taskRepository === null && selectedTaskId() !== "") await refreshTaskRepository(selectedTaskId());
    if (taskRepository === null) throw new Error("repository_unavailable");
    pane.hidden = false;
    if (changes) await showRepositoryGit("diff");
    else if (tree.childElementCount === 0) await loadRepositoryDirectory(".");
  }

  async function refreshPane() {
    const taskId = selectedTaskId();
    if (!taskId) return;
    await refreshTaskRepository(taskId);
    if (selectedTaskId() !== taskId || unavailable) return;
    pane.hidden = false;
    await loadRepositoryDirectory(".");
  }

  const click = (id, step) => element(id).addEventListener("click", () => step());
  click("repo-root", () => loadRepositoryDirectory("."));
  click("repo-up", () => loadRepositoryDirectory(repoParent(taskRepositoryPath)));
  click("repo-refresh", refreshPane);
  click("repo-search-button", searchRepository);
  element("repo-search-input").addEventListener("keydown", (event) => {
    if (event.key !== "Enter") return;
    event.preventDefault();
    searchRepository();
  });
  click("repo-git-status", () => showRepositoryGit("status"));
  click("repo-git-diff", () => showRepositoryGit("diff"));
  click("repo-git-log", () => showRepositoryGit("log"));
  click("repo-read-more", () => {
    if (taskRepositoryFile !== "" && taskRepositoryNextStart > 0) loadRepositoryFile(taskRepositoryFile, taskRepositoryNextStart, true);
  });
  click("repo-edit-open", openEdit);

  return {
    get taskRepository() {
      return taskRepository;
    },
    get taskRepositoryFile() {
      return taskRepositoryFile;
    },
    get taskRepositoryPath() {
      return taskRepositoryPath;
    },
    resetTaskRepository,
    hideRepository,
    showRepoError,
    renderRepositoryEntries,
    refreshTaskRepository,
    loadRepositoryDirectory,
    loadRepositoryFile,
    searchRepository,
    showRepositoryGit,
    loadFiles,
  };
}
