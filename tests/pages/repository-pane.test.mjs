import { test } from "node:test";
import assert from "node:assert/strict";
import { readFileSync } from "node:fs";
import { installDom } from "./dom.mjs";
import { fakeBridge, settle } from "./chat-fakes.mjs";
import { repoJoin, repoParent } from "../../desktop-ui/repo-paths.js";
import { tr as uiTr } from "../../desktop-ui/ui-locale.js";

const html = readFileSync(new URL("../../desktop-ui/index.html", import.meta.url), "utf8");

test("parent folders and joined entry names", () => {
  for (const [path, parent] of [[".", "."], ["docs", "."], ["docs/guide", "docs"], ["a/b/c", "a/b"], ["", "."]]) {
    assert.equal(repoParent(path), parent, path);
  }
  for (const [base, name, joined] of [["src", "a/b", "src/ab"], [".", "docs", "docs"], [".", "/x/", "x"], ["docs", "main file.txt", "docs/main file.txt"]]) {
    assert.equal(repoJoin(base, name), joined, `${base} + ${name}`);
  }
});

const lines = (from, count, width = 0) =>
  Array.from({ length: count }, (_, i) => `${from + i}: ${"x".repeat(width)}line ${from + i}`);

// The pane on the real page markup, the bridge faked; `state` is the work view's selection.
async function mountPane(handlers = {}) {
  const page = installDom({ html });
  const { installRepositoryPane } = await import("../../desktop-ui/repository-pane.js");
  const { readableError } = await import("../../desktop-ui/readable-error.js");
  const state = { task: "t1", phase: "ready", edits: 0 };
  const bridge = fakeBridge({
    desktop_task_repository: () => ({ repository: { display_name: "demo", git_available: true } }),
    desktop_task_repository_list: ({ path }) => ({ repository: { path, entries: [{ kind: "dir", name: "docs" }, { kind: "file", name: "a.txt", size: 2048 }] } }),
    ...handlers,
  });
  const $ = (id) => page.document.getElementById(id);
  const pane = installRepositoryPane({
    invoke: bridge.invoke,
    tr: uiTr,
    errorText: readableError,
    element: $,
    selectedTaskId: () => state.task,
    taskPhase: () => state.phase,
    openEdit: () => state.edits++,
  });
  const calls = (name) => bridge.named(name).map((call) => call.args);
  const close = () => page.close();
  return { page, pane, bridge, state, $, calls, close };
}

const treeText = (view) => [...view.$("repo-tree").children].map((row) => row.textContent);

test("the summary titles the pane; the files tab shows the pane and lists the top folder once", async () => {
  const view = await mountPane();
  await view.pane.refreshTaskRepository("t1");
  assert.equal(view.$("repo-title").textContent, "demo");
  assert.equal(view.$("repo-git-log").disabled, false);
  assert.equal(view.$("task-repository").hidden, true);
  await view.pane.loadFiles(false);
  assert.equal(view.$("task-repository").hidden, false);
  assert.deepEqual(view.calls("desktop_task_repository_list"), [{ taskId: "t1", path: ".", limit: 160 }]);
  assert.deepEqual(treeText(view), ["Ddocs", "Fa.txt2.0 KB"]);
  assert.deepEqual([...view.$("repo-tree").children].map((row) => row.className), ["repo-entry dir", "repo-entry file"]);
  await view.pane.loadFiles(false);
  assert.equal(view.calls("desktop_task_repository_list").length, 1, "a filled tree is not listed again");
  await view.pane.loadFiles(true);
  assert.deepEqual(view.calls("desktop_task_repository_git"), [{ taskId: "t1", action: "diff", path: ".", limit: 30 }]);
  view.close();
});

test("a summary without git disables the git views; a missing one is silent; others explain", async () => {
  const cases = [
    ["no git", () => ({ repository: {} }), { title: "Файлы проекта", gitDisabled: true, error: "" }],
    ["unavailable", () => { throw new Error("repository_unavailable"); }, { title: "Файлы проекта", error: "", reject: "repository_unavailable" }],
    ["not found", () => { throw new Error("repository_not_found: ."); }, { title: "Файлы проекта", error: "", reject: "repository_unavailable" }],
    ["refused", () => { throw new Error("desktop_daemon_unavailable"); },
      { title: "Файлы проекта недоступны", note: "Проверьте доступ к папке в настройках.", error: "Не удалось подключиться. Попробуйте ещё раз чуть позже.", reject: "repository_unavailable" }],
  ];
  for (const [name, summary, expected] of cases) {
    const view = await mountPane({ desktop_task_repository: summary });
    const loading = view.pane.loadFiles(false);
    if (expected.reject) await assert.rejects(loading, new RegExp(expected.reject), name);
    else await loading;
    assert.equal(view.$("repo-title").textContent, expected.title, name);
    if (expected.note) assert.equal(view.$("repo-binding-note").textContent, expected.note, name);
    if (expected.gitDisabled) assert.equal(view.$("repo-git-status").disabled, true, name);
    assert.equal(view.$("repo-error").textContent, expected.error, name);
    assert.equal(view.$("task-repository").hidden, Boolean(expected.reject), name);
    view.close();
  }
});

test("walking folders: into a folder, a normalised answer, up to the parent, a slash in a name, an empty folder", async () => {
  const view = await mountPane({
    desktop_task_repository_list: ({ path }) => {
      if (path === ".") return { repository: { path: ".", entries: [{ kind: "dir", name: "docs" }, { kind: "dir", name: "a/b" }, { kind: "file" }] } };
      if (path === "docs") return { repository: { path: "docs", entries: [{ kind: "dir", name: "guide" }] } };
      if (path === "docs/guide") return { repository: { path: "docs/guide", entries: [], truncated: true } };
      return { repository: { entries: [{ kind: "file", name: "x" }] } };
    },
  });
  await view.pane.refreshTaskRepository("t1");
  await view.pane.loadRepositoryDirectory();
  assert.deepEqual(treeText(view), ["Ddocs", "Da/b"], "an entry without a name is skipped");
  view.$("repo-tree").children[1].click();
  await settle();
  assert.equal(view.calls("desktop_task_repository_list").at(-1).path, "ab");
  assert.equal(view.$("repo-path").textContent, "ab", "an answer without a path keeps the folder asked for");
  await view.pane.loadRepositoryDirectory("docs");
  view.$("repo-tree").children[0].click();
  await settle();
  assert.deepEqual(treeText(view), ["Каталог пуст или недоступен."], "even when marked truncated");
  assert.equal(view.$("repo-tree").children[0].className, "empty-mini");
  for (const expected of ["docs", ".", "."]) {
    view.$("repo-up").click();
    await settle();
    assert.equal(view.calls("desktop_task_repository_list").at(-1).path, expected);
  }
  view.close();
});

test("reading a file in pages: the cursor, a cut line joined back, the end of the file", async () => {
  const pages = [
    { path: "data/log.txt", lines: lines(1, 180), next_cursor: { start: 180, column: 4000 }, truncated: true },
    { path: "data/log.txt", lines: ["180: tail", "181: next"], next_start: 182, truncated: true },
    { path: "data/log.txt", lines: ["182: last"] },
  ];
  const view = await mountPane({ desktop_task_repository_read: () => ({ repository: pages.shift() }) });
  await view.pane.refreshTaskRepository("t1");
  await view.pane.loadRepositoryFile("data/log.txt");
  const content = view.$("repo-view-content");
  assert.equal(view.$("repo-view-title").textContent, "data/log.txt");
  assert.equal(view.$("repo-view-meta").textContent, "Показана часть файла");
  assert.equal(view.$("repo-read-more").hidden, false);
  assert.equal(view.$("repo-edit-open").hidden, false);
  view.$("repo-read-more").click();
  await settle();
  view.$("repo-read-more").click();
  await settle();
  assert.deepEqual(view.calls("desktop_task_repository_read"), [
    { taskId: "t1", path: "data/log.txt", start: 1, column: 0, limit: 180 },
    { taskId: "t1", path: "data/log.txt", start: 180, column: 4000, limit: 180 },
    { taskId: "t1", path: "data/log.txt", start: 182, column: 0, limit: 180 },
  ]);
  const shown = content.textContent.split("\n");
  assert.equal(shown.length, 182);
  assert.equal(shown[179], "180: line 180tail");
  assert.deepEqual(shown.slice(180), ["181: next", "182: last"]);
  assert.equal(view.$("repo-read-more").hidden, true);
  assert.equal(view.$("repo-view-meta").textContent, "");
  view.close();
});

test("the edit button: only for a shown file of a ready task, gone for a folder or a git view", async () => {
  const view = await mountPane({
    desktop_task_repository_read: () => ({ repository: { lines: [] } }),
    desktop_task_repository_git: () => ({ repository: { stdout: "", stderr: "" } }),
  });
  await view.pane.refreshTaskRepository("t1");
  view.state.phase = "running";
  await view.pane.loadRepositoryFile("a.txt");
  assert.equal(view.$("repo-edit-open").hidden, true);
  assert.equal(view.$("repo-view-content").textContent, "Файл пуст.");
  assert.equal(view.pane.taskRepositoryFile, "a.txt", "an answer without a path keeps the file asked for");
  view.state.phase = "ready";
  await view.pane.loadRepositoryFile("a.txt");
  assert.equal(view.$("repo-edit-open").hidden, false);
  view.$("repo-edit-open").click();
  assert.equal(view.state.edits, 1);
  await view.pane.showRepositoryGit("log");
  assert.equal(view.$("repo-edit-open").hidden, true);
  assert.equal(view.$("repo-view-content").textContent, "(нет вывода)");
  await view.pane.loadRepositoryFile("a.txt");
  await view.pane.loadRepositoryDirectory(".");
  assert.equal(view.$("repo-edit-open").hidden, true);
  assert.equal(view.pane.taskRepositoryFile, "");
  view.close();
});

test("search: blank sends nothing, hits open 20 lines above, no hits keep the viewer, the limit note", async () => {
  let answer = { repository: { matches: [{ path: "a.txt", line: 5, text: "five" }, { path: "b.txt", line: 100, text: "hundred" }], truncated: true, files_scanned: 3, bytes_scanned: 2048 } };
  const view = await mountPane({
    desktop_task_repository_search: () => answer,
    desktop_task_repository_read: ({ path }) => ({ repository: { path, lines: ["1: a"], next_start: 2 } }),
  });
  await view.pane.refreshTaskRepository("t1");
  await view.pane.loadRepositoryDirectory("docs");
  view.$("repo-search-input").value = "   ";
  view.$("repo-search-button").click();
  await settle();
  assert.equal(view.calls("desktop_task_repository_search").length, 0);

  view.$("repo-search-input").value = "  needle ";
  const enter = new view.page.window.KeyboardEvent("keydown", { key: "Enter", cancelable: true });
  view.$("repo-search-input").dispatchEvent(enter);
  await settle();
  assert.equal(enter.defaultPrevented, true);
  assert.deepEqual(view.calls("desktop_task_repository_search"), [{ taskId: "t1", query: "needle", path: "docs", limit: 80 }]);
  assert.deepEqual(treeText(view), ["a.txt:5five", "b.txt:100hundred", "Поиск ограничен безопасным лимитом."]);
  assert.equal(view.$("repo-view-title").textContent, "Поиск · needle");
  assert.equal(view.$("repo-view-meta").textContent, "2 совпадений");
  assert.equal(view.$("repo-view-content").textContent, "Просканировано файлов: 3\nПросканировано: 2.0 KB\nРезультаты слева.");
  for (const row of [...view.$("repo-tree").querySelectorAll(".repo-search-result")]) row.click();
  await settle();
  assert.deepEqual(view.calls("desktop_task_repository_read").map(({ path, start }) => [path, start]), [["a.txt", 1], ["b.txt", 80]]);

  answer = { repository: { matches: [] } };
  await view.pane.searchRepository();
  assert.deepEqual(treeText(view), ["Совпадений нет."]);
  assert.equal(view.$("repo-view-content").textContent, "1: a", "the viewer keeps the file");
  view.close();
});

test("after a search the next page of the shown file redraws the gathered lines", async () => {
  const view = await mountPane({
    desktop_task_repository_read: ({ start }) => ({ repository: { path: "a.txt", lines: [`${start}: line`], next_start: start + 1 } }),
    desktop_task_repository_search: () => ({ repository: { matches: [{ path: "a.txt", line: 1, text: "x" }] } }),
  });
  await view.pane.refreshTaskRepository("t1");
  await view.pane.loadRepositoryFile("a.txt");
  view.$("repo-search-input").value = "x";
  await view.pane.searchRepository();
  view.$("repo-read-more").click();
  await settle();
  assert.equal(view.$("repo-view-content").textContent, "1: line\n2: line");
  assert.equal(view.$("repo-view-title").textContent, "a.txt");
  view.close();
});

test("git views: stdout, else stderr, the partial note, the title not translated", async () => {
  const answers = [{ stdout: " M a.txt\n", stderr: "warn", truncated: true }, { stdout: "", stderr: "fatal: no" }];
  const view = await mountPane({ desktop_task_repository_git: () => ({ repository: answers.shift() }) });
  await view.pane.refreshTaskRepository("t1");
  view.$("repo-git-status").click();
  await settle();
  assert.equal(view.$("repo-view-title").textContent, "Git status");
  assert.equal(view.$("repo-view-content").textContent, " M a.txt\n");
  assert.equal(view.$("repo-view-meta").textContent, "Показана часть результата");
  view.$("repo-git-diff").click();
  await settle();
  assert.equal(view.$("repo-view-content").textContent, "fatal: no");
  assert.deepEqual(view.calls("desktop_task_repository_git").map((args) => args.action), ["status", "diff"]);
  view.close();
});

test("failures keep what was shown; changed permissions replace the viewer's text", async () => {
  const permissions = "Разрешения проекта изменились. Создайте новую задачу после проверки доступа в настройках.";
  const cases = [
    ["binding_changed: x", "Данные изменились. Обновите их и повторите действие.", permissions],
    ["local_device_not_ready", "Проект пока недоступен. Проверьте подключение и разрешения в настройках.", permissions],
    ["desktop_repository_search_invalid", "Не удалось выполнить действие. Попробуйте ещё раз.", "1: a"],
  ];
  for (const [raw, error, viewer] of cases) {
    let fail = false;
    const view = await mountPane({
      desktop_task_repository_read: () => ({ repository: { path: "a.txt", lines: ["1: a"] } }),
      desktop_task_repository_list: () => {
        if (fail) throw new Error(raw);
        return { repository: { path: ".", entries: [{ kind: "file", name: "a.txt" }] } };
      },
    });
    await view.pane.refreshTaskRepository("t1");
    await view.pane.loadRepositoryDirectory(".");
    await view.pane.loadRepositoryFile("a.txt");
    fail = true;
    await view.pane.loadRepositoryDirectory("docs");
    assert.equal(view.$("repo-error").textContent, error, raw);
    assert.equal(view.$("repo-view-content").textContent, viewer, raw);
    assert.equal(view.$("repo-path").textContent, ".", raw);
    assert.deepEqual(treeText(view), ["Fa.txt"], raw);
    fail = false;
    await view.pane.loadRepositoryDirectory(".");
    assert.equal(view.$("repo-error").textContent, "", "the next loader clears the error line");
    view.close();
  }
});

test("answers of another task, or of a pane reset since, are dropped", async () => {
  const held = [];
  const view = await mountPane({
    desktop_task_repository: ({ taskId }) => ({ repository: { display_name: taskId } }),
    desktop_task_repository_list: ({ taskId }) => new Promise((resolve) =>
      held.push(() => resolve({ repository: { path: ".", entries: [{ kind: "file", name: `${taskId}.txt` }] } }))),
  });
  // A's listing answered after B is selected.
  view.state.task = "A";
  await view.pane.refreshTaskRepository("A");
  const a = view.pane.loadRepositoryDirectory(".");
  view.state.task = "B";
  view.pane.resetTaskRepository();
  await view.pane.refreshTaskRepository("B");
  const b = view.pane.loadRepositoryDirectory(".");
  held.shift()();
  await a;
  assert.deepEqual(treeText(view), []);
  held.shift()();
  await b;
  assert.deepEqual(treeText(view), ["FB.txt"]);

  // A → B → A with the first A answer late: the second A's pane is a new one.
  view.state.task = "A";
  view.pane.resetTaskRepository();
  await view.pane.refreshTaskRepository("A");
  const first = view.pane.loadRepositoryDirectory(".");
  view.state.task = "B";
  view.pane.resetTaskRepository();
  view.state.task = "A";
  view.pane.resetTaskRepository();
  await view.pane.refreshTaskRepository("A");
  held.shift()();
  await first;
  assert.deepEqual(treeText(view), []);
  assert.equal(view.$("repo-path").textContent, ".");
  view.close();
});

test("a late summary of another task is dropped, its failure too", async () => {
  const held = [];
  const view = await mountPane({ desktop_task_repository: () => new Promise((resolve, reject) => held.push({ resolve, reject })) });
  view.state.task = "A";
  const a = view.pane.refreshTaskRepository("A");
  view.state.task = "B";
  const b = view.pane.refreshTaskRepository("B");
  held[1].resolve({ repository: { display_name: "B" } });
  await b;
  held[0].reject(new Error("repository_unavailable"));
  await a;
  assert.equal(view.pane.taskRepository?.display_name, "B");
  assert.equal(view.$("repo-title").textContent, "B");
  view.close();
});

test("the refresh button reloads the summary, shows the pane and lists the top folder", async () => {
  const view = await mountPane();
  view.$("repo-refresh").click();
  await settle(8);
  assert.equal(view.bridge.named("desktop_task_repository").length, 1);
  assert.equal(view.$("task-repository").hidden, false);
  assert.deepEqual(treeText(view), ["Ddocs", "Fa.txt2.0 KB"]);
  view.pane.resetTaskRepository();
  assert.equal(view.$("task-repository").hidden, true);
  assert.equal(view.$("repo-view-title").textContent, "Выберите файл");
  assert.equal(view.$("repo-view-content").textContent, "Выберите файл слева.");
  assert.deepEqual(treeText(view), []);
  view.close();
});
