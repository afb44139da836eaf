import { test } from "node:test";
import assert from "node:assert/strict";
import { readFileSync } from "node:fs";
import { installDom } from "./dom.mjs";
import { fakeBridge, settle } from "./chat-fakes.mjs";
import { createFileChanges, diffLineClass, versionLabels } from "../../desktop-ui/file-changes.js";
import { readableError } from "../../desktop-ui/readable-error.js";
import { tr } from "../../desktop-ui/ui-locale.js";

const html = readFileSync(new URL("../../desktop-ui/index.html", import.meta.url), "utf8");
const text = (node) => node.textContent.replace(/\s+/g, " ").trim();
const change = (extra = {}) => ({
  diff: "--- a/src/a.c\n+++ b/src/a.c\n@@ -1 +1 @@\n-old\n+new\n",
  content: "new\n",
  candidate: false,
  truncated: false,
  undo_available: true,
  ...extra,
});
const preview = (extra = {}) => ({
  diff: "--- a/src/a.c\n+++ b/src/a.c\n-new\n+old\n",
  can_apply: true,
  path: "src/a.c",
  expected_sha256: "a".repeat(64),
  text: "old\n",
  ...extra,
});
const files = {
  files: [
    { path: "src/a.c", operation_id: "op-3", history: ["op-1", "op-2", "op-3"] },
    { path: "docs/new.md", operation_id: "op-4", kind: "created" },
    { path: "draft/x.txt", operation_id: "op-5", candidate: true },
  ],
  truncated: true,
};

function mountChanges(handlers = {}) {
  const page = installDom({ html });
  const state = { task: "t1", opened: 0, reviews: [] };
  const bridge = fakeBridge({
    desktop_task_file_change: () => change(),
    desktop_undo_preview: ({ exportPatch }) => (exportPatch ? { saved: true } : preview()),
    desktop_prepare_repository_patch: () => ({ operation: { operation_id: "mp-1", status: "waiting_approval" } }),
    ...handlers,
  });
  const $ = (id) => page.document.getElementById(id);
  const changes = createFileChanges({
    invoke: bridge.invoke,
    tr,
    errorText: readableError,
    openPanel: () => state.opened++,
    getTaskId: () => state.task,
    reviewPending: (taskId, operationId) => state.reviews.push([taskId, operationId]),
    randomId: () => "0f8fad5b-d9cb-469f-a165-70867728950e",
  });
  const rows = () => [...$("work-file-changes").querySelectorAll(".file-change-row")];
  const open = async (index) => {
    rows()[index].click();
    await settle();
  };
  return { page, changes, bridge, state, $, rows, open, close: () => page.close() };
}

test("version labels run newest first with a minus sign; diff lines colour only single +/-", () => {
  assert.deepEqual(versionLabels(["op-1", "op-2", "op-3"]), [
    { id: "op-3", label: "Последняя правка" },
    { id: "op-2", label: "Предыдущая правка \u22121" },
    { id: "op-1", label: "Предыдущая правка \u22122" },
  ]);
  const lines = [
    ["+++ a", ""],
    ["--- a", ""],
    ["+x", "diff-add"],
    ["-x", "diff-remove"],
    ["+", "diff-add"],
    [" context", ""],
    ["@@ -1 +1 @@", ""],
  ];
  for (const [line, kind] of lines) assert.equal(diffLineClass(line), kind, line);
});

test("the list: project rows and drafts in groups, the summary's count, the cut note; empty hides", () => {
  const view = mountChanges();
  const { $, changes, rows } = view;
  changes.update(files, "t1");
  const details = $("work-file-changes").querySelector("details.file-changes");
  assert.equal(details.querySelector("summary").textContent, "Изменено файлов: 2");
  assert.deepEqual(
    [...details.querySelectorAll(".file-changes-group")].map((node) => node.textContent),
    ["В проекте", "Черновики субагентов"],
  );
  assert.deepEqual(rows().map((row) => [row.title, ...[...row.children].map((part) => part.textContent)]), [
    ["src/a.c", "a.c", "Изменён"],
    ["docs/new.md", "new.md", "Создан"],
    ["draft/x.txt", "x.txt", "Изменён"],
  ]);
  assert.ok(rows()[1].querySelector(".file-created"));
  assert.equal(text($("work-file-changes").querySelector(".file-changes-note")), "Показана часть списка.");

  // The rebuild every poll keeps the disclosure as the user left it.
  details.open = true;
  changes.update({ files: files.files.slice(2) }, "t1");
  const drafts = $("work-file-changes").querySelector("details.file-changes");
  assert.equal(drafts.open, true);
  assert.equal(drafts.querySelector("summary").textContent, "Черновики субагентов: 1");
  assert.deepEqual([...drafts.querySelectorAll(".file-changes-group")].map((node) => node.textContent), ["Черновики субагентов"]);

  changes.update({ files: "nope" }, "t1");
  assert.equal($("work-file-changes").hidden, true);
  assert.equal($("work-file-changes").childElementCount, 0);
  view.close();
});

test("opening a change: versions, diff and file modes, drafts, truncated files, file list only", async () => {
  const answers = {
    "op-3": change(),
    "op-2": change({ diff: "", content: "old\n", truncated: true, undo_available: false }),
    "op-4": change({ diff: "", content: "" }),
    "op-5": change({ candidate: true }),
  };
  const view = mountChanges({ desktop_task_file_change: ({ operationId }) => answers[operationId] });
  const { $, changes, open, state, bridge } = view;
  changes.update(files, "t1");
  await open(0);
  assert.equal(state.opened, 1);
  assert.equal($("work-file-changes").querySelector("details").open, false);
  assert.equal($("task-file-title").textContent, "src/a.c");
  assert.equal($("task-file-history-label").hidden, false);
  assert.deepEqual([...$("task-file-history").options].map((o) => [o.value, o.textContent]), [
    ["op-3", "Последняя правка"],
    ["op-2", "Предыдущая правка \u22121"],
    ["op-1", "Предыдущая правка \u22122"],
  ]);
  assert.equal($("task-file-history").value, "op-3");
  const spans = [...$("task-file-content").children];
  assert.deepEqual(spans.map((s) => [s.className, s.textContent]), [
    ["", "--- a/src/a.c\n"],
    ["", "+++ b/src/a.c\n"],
    ["", "@@ -1 +1 @@\n"],
    ["diff-remove", "-old\n"],
    ["diff-add", "+new\n"],
  ]);
  assert.equal($("task-file-diff").getAttribute("aria-pressed"), "true");
  assert.equal($("task-file-note").textContent, "Сохранённый результат изменения.");
  assert.equal($("task-undo-controls").hidden, false);
  $("task-file-file").click();
  assert.equal($("task-file-content").textContent, "new\n");
  assert.equal($("task-file-file").getAttribute("aria-pressed"), "true");

  // An earlier version: no diff, so the file; cut short; no undo offered.
  $("task-file-history").value = "op-2";
  $("task-file-history").dispatchEvent(new view.page.window.Event("change"));
  await settle();
  assert.deepEqual(bridge.named("desktop_task_file_change").map((c) => c.args.operationId), ["op-3", "op-2"]);
  assert.equal($("task-file-content").textContent, "old\n");
  assert.equal($("task-file-note").textContent, "Сохранённый результат изменения. Показана часть файла.");
  assert.equal($("task-undo-controls").hidden, true);
  assert.equal($("task-file-history").options.length, 3, "the row keeps its history");

  await open(1);
  assert.equal($("task-file-history-label").hidden, true);
  assert.equal($("task-file-content").textContent, "Для этого изменения сохранён только список файлов.");
  $("task-file-diff").click();
  assert.equal($("task-file-content").textContent, "Для этого изменения сохранён только список файлов.");

  await open(2);
  assert.equal($("task-file-note").textContent, "Черновик субагента. В проект ещё не внесён.");
  view.close();
});

test("late answers: another open or another task drops the change and its failure; old rows ask nothing", async () => {
  const pending = [];
  const view = mountChanges({
    desktop_task_file_change: () => new Promise((resolve, reject) => pending.push({ resolve, reject })),
  });
  const { $, changes, rows, state } = view;
  changes.update(files, "t1");
  rows()[0].click();
  state.task = "t2";
  changes.update({ files: [{ path: "b/other.txt", operation_id: "op-9" }] }, "t2");
  rows()[0].click();
  pending[0].resolve(change({ diff: "", content: "from t1" }));
  await settle();
  assert.equal($("task-file-title").textContent, "b/other.txt");
  assert.equal($("task-file-content").textContent, "Загрузка…");
  pending[1].reject(new Error("daemon_unreachable"));
  await settle();
  assert.equal($("task-file-content").textContent, "Не удалось подключиться. Попробуйте ещё раз чуть позже.");
  assert.equal($("task-undo-controls").hidden, true);

  // Task t3 is selected and its status not yet read: t2's rows still show but ask nothing.
  state.task = "t3";
  rows()[0].click();
  await settle();
  assert.equal(pending.length, 2);
  view.close();
});

test("undo: review, prepare into a manual patch and its review, export; the refusals", async () => {
  const view = mountChanges();
  const { $, changes, open, bridge, state } = view;
  changes.update(files, "t1");
  await open(0);
  $("task-undo-apply").click();
  await settle();
  assert.equal(bridge.named("desktop_prepare_repository_patch").length, 0, "nothing to prepare before a review");

  $("task-undo-preview").click();
  assert.equal($("task-undo-preview").disabled, true, "the button waits for its own answer");
  await settle();
  assert.equal($("task-undo-preview").disabled, false);
  assert.deepEqual(bridge.named("desktop_undo_preview")[0].args, { taskId: "t1", operationId: "op-3", exportPatch: false });
  assert.equal($("task-file-content").textContent, preview().diff);
  assert.equal($("task-file-content").children.length, 0, "the reverse diff is plain text");
  assert.equal($("task-file-note").textContent, "Обратное изменение");
  assert.equal($("task-undo-status").textContent, "Сравните строки перед подготовкой отмены.");
  assert.equal($("task-undo-apply").hidden, false);
  assert.equal($("task-undo-export").hidden, false);

  $("task-undo-apply").click();
  await settle();
  assert.deepEqual(bridge.named("desktop_prepare_repository_patch")[0].args, {
    taskId: "t1",
    path: "src/a.c",
    expectedSha256: "a".repeat(64),
    text: "old\n",
    requestId: "0f8fad5b-d9cb-469f-a165-70867728950e",
  });
  assert.deepEqual(state.reviews, [["t1", "mp-1"]]);
  assert.equal($("task-undo-status").textContent, "Отмена ожидает подтверждения.");
  assert.equal($("task-undo-apply").hidden, true);

  $("task-undo-export").click();
  await settle();
  assert.deepEqual(bridge.named("desktop_undo_preview")[1].args, { taskId: "t1", operationId: "op-3", exportPatch: true });
  assert.match($("task-undo-status").textContent, /^Патч сохранён\. В корне проекта выполните git apply --check/);

  bridge.handlers.desktop_undo_preview = () => ({ cancelled: true });
  $("task-undo-status").textContent = "";
  $("task-undo-export").click();
  await settle();
  assert.equal($("task-undo-status").textContent, "", "a dismissed dialog changes nothing");
  view.close();
});

test("undo refusals: closed task, a prepare not waiting for approval, a changed or incomplete file", async () => {
  const cases = [
    {
      name: "can_apply false",
      handlers: { desktop_undo_preview: () => preview({ can_apply: false }) },
      steps: ["task-undo-preview"],
      status: "Задача закрыта для ручных изменений. Обратный патч можно сохранить для проверки в Git.",
      apply: true,
      exportShown: true,
    },
    {
      name: "prepare answered applied",
      handlers: { desktop_prepare_repository_patch: () => ({ operation_id: "mp-2", status: "applied" }) },
      steps: ["task-undo-preview", "task-undo-apply"],
      status: readableError("manual_patch_not_waiting_exact_approval"),
      apply: true,
      exportShown: false,
    },
    {
      name: "file changed",
      handlers: {
        desktop_undo_preview: () => {
          throw new Error("desktop_undo_file_changed");
        },
      },
      steps: ["task-undo-preview"],
      status: "Файл изменился после этой операции. Отмена остановлена.",
      apply: true,
      exportShown: false,
    },
    {
      name: "incomplete",
      handlers: {
        desktop_undo_preview: () => {
          throw new Error("desktop_undo_incomplete");
        },
      },
      steps: ["task-undo-preview"],
      status: "По сохранённым данным не удалось проверить исходную версию файла.",
      apply: true,
      exportShown: false,
    },
  ];
  for (const item of cases) {
    const view = mountChanges(item.handlers);
    view.changes.update(files, "t1");
    await view.open(0);
    for (const id of item.steps) {
      view.$(id).click();
      await settle();
    }
    assert.equal(view.$("task-undo-status").textContent, item.status, item.name);
    assert.equal(view.$("task-undo-apply").hidden, item.apply, item.name);
    assert.equal(view.$("task-undo-export").hidden, !item.exportShown, item.name);
    assert.deepEqual(view.state.reviews, [], item.name);
    view.close();
  }
});
