import { test } from "node:test";
import assert from "node:assert/strict";
import { readFileSync } from "node:fs";
import { installDom } from "./dom.mjs";
import { fakeBridge, settle } from "./chat-fakes.mjs";
import { editorDisplayText, editorLineEndingMode, editorRestoreText } from "../../desktop-ui/editor-text.js";
import { tr as uiTr } from "../../desktop-ui/ui-locale.js";

const html = readFileSync(new URL("../../desktop-ui/index.html", import.meta.url), "utf8");
const SHA = "a".repeat(64);
const OP_SHA = "b".repeat(64);
const MIXED = "mixed_or_lone_cr_line_endings_not_supported";

test("line-ending modes, the display form and its restoration", () => {
  const modes = [
    ["a\r\nb", "crlf"], ["a\nb", "lf"], ["x", "lf"], ["", "lf"], ["a\r\n", "crlf"],
    ["a\r\nb\nc", MIXED], ["a\rb", MIXED], ["\na\r\nb", MIXED], ["a\r", MIXED], ["a\r\r\n", MIXED],
  ];
  for (const [text, mode] of modes) {
    if (mode === MIXED) assert.throws(() => editorLineEndingMode(text), new RegExp(MIXED), JSON.stringify(text));
    else assert.equal(editorLineEndingMode(text), mode, JSON.stringify(text));
  }
  assert.equal(editorLineEndingMode(undefined), "lf");
  assert.equal(editorDisplayText("a\r\nb\r\n"), "a\nb\n");
  assert.equal(editorRestoreText("a\nb\n", "crlf"), "a\r\nb\r\n");
  assert.equal(editorRestoreText("a\nb\n", "lf"), "a\nb\n");
});

const waitingOperation = (extra = {}) => ({
  operation_id: "mp-1",
  operation_sha256: OP_SHA,
  status: "waiting_approval",
  approval: { status: "pending", version: 1 },
  review: { path: "docs/a.txt", expected_sha256: SHA, text: "one\r\nTWO\r\n" },
  ...extra,
});

// The dialog and the panel on the real page markup; the selection, the confirmation boxes and
// the clock are the test's.
async function mountEditor(handlers = {}) {
  const page = installDom({ html });
  const { installManualPatch } = await import("../../desktop-ui/manual-patch.js");
  const { readableError } = await import("../../desktop-ui/readable-error.js");
  const state = { task: "t1", phase: "ready", file: "docs/a.txt", clock: 0, answers: [], asked: [], repoErrors: [] };
  const bridge = fakeBridge({
    desktop_repository_edit_source: () => ({ repository: { text: "one\r\ntwo\r\n", sha256: SHA } }),
    desktop_prepare_repository_patch: () => ({ operation: waitingOperation() }),
    desktop_pending_repository_patches: () => ({ operations: [], truncated: false }),
    desktop_review_repository_patch: () => ({ operation: waitingOperation() }),
    desktop_decide_repository_patch: () => ({ operation: waitingOperation({ status: "approved" }) }),
    desktop_repository_patch_status: () => ({ operation: waitingOperation({ status: "applied", device_receipt_recorded: true }) }),
    ...handlers,
  });
  const $ = (id) => page.document.getElementById(id);
  const editor = installManualPatch({
    invoke: bridge.invoke,
    tr: uiTr,
    errorText: readableError,
    element: $,
    selectedTaskId: () => state.task,
    taskPhase: () => state.phase,
    repositoryFile: () => state.file,
    showRepoError: (error) => state.repoErrors.push(readableError(error)),
    confirm: (text) => {
      state.asked.push(text);
      return state.answers.length > 0 ? state.answers.shift() : true;
    },
    now: () => state.clock,
    randomUUID: () => "123e4567-e89b-12d3-a456-426614174000",
  });
  const calls = (name) => bridge.named(name).map((call) => call.args);
  const shown = (id) => !$(id).hidden;
  return { page, editor, bridge, state, $, calls, shown, close: () => page.close() };
}

test("a CRLF file is edited in LF and sent with CRLF at every break, added lines too", async () => {
  const view = await mountEditor();
  await view.editor.openRepositoryEdit();
  assert.equal(view.$("repo-edit-dialog").hasAttribute("open"), true);
  assert.equal(view.$("repo-edit-before").value, "one\ntwo\n");
  assert.equal(view.$("repo-edit-after").value, "one\ntwo\n");
  assert.equal(view.$("repo-edit-file").textContent, "docs/a.txt");
  assert.equal(view.$("repo-edit-status").textContent, "Внесите изменения и проверьте их перед применением.");
  assert.equal(view.shown("repo-edit-prepare"), true);
  assert.equal(view.shown("repo-edit-approval") || view.shown("repo-edit-approve") || view.shown("repo-edit-deny"), false);

  view.$("repo-edit-after").value = "one\nTWO\nthree\n";
  view.$("repo-edit-prepare").click();
  await settle();
  assert.deepEqual(view.state.asked, ["Подготовить изменение файла docs/a.txt? Вы сможете проверить его перед применением."]);
  assert.deepEqual(view.calls("desktop_prepare_repository_patch"), [{
    taskId: "t1", path: "docs/a.txt", expectedSha256: SHA, text: "one\r\nTWO\r\nthree\r\n", requestId: "123e4567-e89b-12d3-a456-426614174000",
  }]);
  assert.equal(view.$("repo-edit-status").textContent, "Изменение подготовлено. Сравните версии перед подтверждением.");
  assert.deepEqual(view.calls("desktop_pending_repository_patches"), [{ taskId: "t1" }], "the panel reloads, forced");
  assert.equal(view.shown("repo-edit-prepare"), false);
  assert.equal(view.shown("repo-edit-approve") && view.shown("repo-edit-deny") && view.shown("repo-edit-refresh"), true);
  assert.equal(view.$("repo-edit-after").readOnly, true);

  // Closed and opened again on the same file: the prepared operation, not a fresh editor.
  view.$("repo-edit-close").click();
  assert.equal(view.editor.editing(), false);
  await view.editor.openRepositoryEdit();
  assert.equal(view.editor.editing(), true);
  assert.equal(view.calls("desktop_repository_edit_source").length, 1);
  assert.equal(view.shown("repo-edit-approve"), true);

  view.$("repo-edit-approve").click();
  await settle();
  assert.equal(view.state.asked.at(-1), "Применить показанное изменение к файлу?");
  assert.deepEqual(view.calls("desktop_decide_repository_patch"), [{
    taskId: "t1", operationId: "mp-1", decision: "approve", expectedVersion: 1, operationSha256: OP_SHA,
  }]);
  assert.deepEqual(view.calls("desktop_repository_patch_status"), [{ taskId: "t1", operationId: "mp-1" }]);
  assert.equal(view.$("repo-edit-status").textContent, "Изменение применено.");
  assert.equal(view.shown("repo-edit-approve") || view.shown("repo-edit-deny") || view.shown("repo-edit-prepare"), false);
  assert.equal(view.shown("repo-edit-refresh") && view.shown("repo-edit-approval"), true);
  view.close();
});

test("an LF file goes out with exactly the breaks the text area holds", async () => {
  const view = await mountEditor({ desktop_repository_edit_source: () => ({ repository: { text: "a\nb", sha256: SHA } }) });
  await view.editor.openRepositoryEdit();
  view.$("repo-edit-after").value = "a\n\nb\n";
  await view.editor.prepareRepositoryEdit();
  assert.equal(view.calls("desktop_prepare_repository_patch")[0].text, "a\n\nb\n");
  view.close();
});

test("preparing: unchanged, over the limit, at the limit, refused in the box, a bad answer", async () => {
  const limit = 196608;
  // "я" is two bytes: a CRLF file of n lines "я" grows by one byte per break when restored.
  const cases = [
    ["unchanged", null, { status: "Файл не изменён.", sent: 0 }],
    ["196,609 bytes", "я".repeat(98304) + "x", { error: "Файл слишком большой для редактирования здесь.", sent: 0 }],
    ["196,608 bytes", "я".repeat(98304), { sent: 1 }],
    ["cancelled", "changed", { sent: 0, answer: false }],
    ["applied at once", "changed", { sent: 1, prepared: { operation: waitingOperation({ status: "applied" }) }, error: "Не удалось выполнить действие. Попробуйте ещё раз." }],
    ["bad digest", "changed", { sent: 1, prepared: waitingOperation({ operation_sha256: "B".repeat(64) }), error: "Не удалось выполнить действие. Попробуйте ещё раз." }],
    ["refused", "changed", { sent: 1, prepared: new Error("workspace_source_changed"), error: "Не удалось обновить снимок проекта на сервере. Повторите запуск задачи; если ошибка повторяется, требуется исправление сервера." }],
  ];
  for (const [name, edited, expected] of cases) {
    const view = await mountEditor({
      desktop_repository_edit_source: () => ({ repository: { text: "a", sha256: SHA } }),
      desktop_prepare_repository_patch: () => {
        if (expected.prepared instanceof Error) throw expected.prepared;
        return expected.prepared ?? { operation: waitingOperation() };
      },
    });
    await view.editor.openRepositoryEdit();
    if (edited !== null) view.$("repo-edit-after").value = edited;
    if (expected.answer === false) view.state.answers.push(false);
    await view.editor.prepareRepositoryEdit();
    const sent = view.calls("desktop_prepare_repository_patch");
    assert.equal(sent.length, expected.sent, name);
    if (name === "196,608 bytes") assert.equal(new TextEncoder().encode(sent[0].text).length, limit);
    if (expected.status) assert.equal(view.$("repo-edit-status").textContent, expected.status, name);
    assert.equal(view.$("repo-edit-error").textContent, expected.error ?? "", name);
    if (expected.error && expected.sent) {
      assert.equal(view.shown("repo-edit-prepare"), true, `${name}: still editing`);
      assert.equal(view.$("repo-edit-after").value, edited, `${name}: the text stays`);
      assert.equal(view.$("repo-edit-prepare").disabled, false);
    }
    view.close();
  }
});

test("the editor does not open: mixed endings, a bad digest, another file meanwhile, not ready", async () => {
  const cases = [
    ["mixed", { text: "a\r\nb\nc", sha256: SHA }, {}, "Не удалось выполнить действие. Попробуйте ещё раз."],
    ["lone CR", { text: "a\rb", sha256: SHA }, {}, "Не удалось выполнить действие. Попробуйте ещё раз."],
    ["upper-case digest", { text: "a", sha256: SHA.toUpperCase() }, {}, "Не удалось выполнить действие. Попробуйте ещё раз."],
    ["file changed", { text: "a", sha256: SHA }, { file: "b.txt" }, "Данные изменились. Обновите их и повторите действие."],
  ];
  for (const [name, repository, meanwhile, error] of cases) {
    const view = await mountEditor({
      desktop_repository_edit_source: () => {
        Object.assign(view.state, meanwhile);
        return { repository };
      },
    });
    await view.editor.openRepositoryEdit();
    assert.equal(view.editor.editing(), false, name);
    assert.deepEqual(view.state.repoErrors, [error], name);
    assert.equal(view.editor.repoPatchContext, null, name);
    assert.equal(view.$("repo-edit-open").disabled, false, name);
    view.close();
  }
  const view = await mountEditor();
  view.state.phase = "running";
  await view.editor.openRepositoryEdit();
  assert.equal(view.calls("desktop_repository_edit_source").length, 0);
  view.close();
});

test("the pending list: throttled for 10 s per task unless forced, rows, the limit line, failures", async () => {
  let answer = { operations: [waitingOperation(), waitingOperation({ operation_id: "mp-2", review: {} }), waitingOperation({ operation_id: "mp-3", status: "denied" })], truncated: false };
  const view = await mountEditor({
    desktop_pending_repository_patches: () => {
      if (answer instanceof Error) throw answer;
      return answer;
    },
  });
  const loads = () => view.calls("desktop_pending_repository_patches").length;
  await view.editor.refreshPendingRepositoryPatches("t1");
  const rows = [...view.$("repo-pending-list").querySelectorAll(".repo-pending-item")];
  assert.deepEqual(rows.map((row) => row.textContent), ["docs/a.txtПроверить и решить", "Изменение файлаПроверить и решить"]);
  assert.equal(view.shown("repo-pending-panel"), true);
  view.state.clock = 9999;
  await view.editor.refreshPendingRepositoryPatches("t1");
  assert.equal(loads(), 1);
  await view.editor.refreshPendingRepositoryPatches("t2");
  assert.equal(loads(), 1, "only the selected task");
  view.$("repo-pending-refresh").click();
  await settle();
  assert.equal(loads(), 2);
  view.state.clock = 9999 + 10000;
  answer = { operations: "none", truncated: true };
  await view.editor.refreshPendingRepositoryPatches("t1");
  assert.equal(loads(), 3);
  assert.equal(view.$("repo-pending-list").textContent, "Список ограничен. Обработай показанные операции и обнови список.");
  assert.equal(view.shown("repo-pending-panel"), true);
  answer = { operations: [] };
  await view.editor.refreshPendingRepositoryPatches("t1", true);
  assert.equal(view.shown("repo-pending-panel"), false);

  answer = new Error("desktop_daemon_unavailable");
  view.state.clock += 10000;
  await view.editor.refreshPendingRepositoryPatches("t1");
  assert.equal(view.$("repo-pending-error").textContent, "Не удалось загрузить подтверждения: Не удалось подключиться. Попробуйте ещё раз чуть позже.");
  assert.equal(view.shown("repo-pending-panel"), true);
  await view.editor.refreshPendingRepositoryPatches("t1");
  assert.equal(loads(), 6, "a failure leaves the throttle as it was");
  view.close();
});

test("review: an unchanged base can be approved; a changed one only denied", async () => {
  let base = { repository: { text: "one\r\ntwo\r\n", sha256: SHA } };
  const view = await mountEditor({
    desktop_pending_repository_patches: () => ({ operations: [waitingOperation()] }),
    desktop_repository_edit_source: () => {
      if (base instanceof Error) throw base;
      return base;
    },
    desktop_decide_repository_patch: () => ({ operation: waitingOperation({ status: "denied" }) }),
    desktop_repository_patch_status: () => ({ operation: waitingOperation({ status: "denied", approval: { status: "denied", version: 2 } }) }),
  });
  await view.editor.refreshPendingRepositoryPatches("t1");
  view.$("repo-pending-list").querySelector("button").click();
  await settle();
  assert.deepEqual(view.calls("desktop_review_repository_patch"), [{ taskId: "t1", operationId: "mp-1" }]);
  assert.deepEqual(view.calls("desktop_repository_edit_source"), [{ taskId: "t1", path: "docs/a.txt" }]);
  assert.equal(view.$("repo-edit-before").value, "one\ntwo\n");
  assert.equal(view.$("repo-edit-after").value, "one\nTWO\n");
  assert.equal(view.$("repo-edit-status").textContent, "Сравните версии перед подтверждением.");
  assert.equal(view.shown("repo-edit-approve"), true);
  assert.equal(view.editor.repoPatchContext.newlineMode, "crlf");

  for (const changed of [{ repository: { text: "other", sha256: "c".repeat(64) } }, new Error("repository_not_found: docs/a.txt")]) {
    base = changed;
    await view.editor.reviewPendingRepositoryPatch("t1", "mp-1");
    assert.equal(view.$("repo-edit-before").value, "");
    assert.equal(view.shown("repo-edit-approve"), false);
    assert.equal(view.shown("repo-edit-deny"), true);
    assert.equal(view.$("repo-edit-status").textContent, "Исходная версия недоступна или изменилась. Это изменение можно только отклонить.");
  }
  await view.editor.decideRepositoryEdit("approve");
  assert.equal(view.calls("desktop_decide_repository_patch").length, 0);
  assert.equal(view.$("repo-edit-error").textContent, "Исходная версия недоступна или изменилась. Применить это изменение нельзя.");

  view.state.answers.push(false);
  view.$("repo-edit-deny").click();
  await settle();
  assert.equal(view.state.asked.at(-1), "Отклонить изменение?");
  assert.equal(view.calls("desktop_decide_repository_patch").length, 0, "cancelled in the box");
  view.$("repo-edit-deny").click();
  await settle();
  assert.equal(view.calls("desktop_decide_repository_patch")[0].decision, "deny");
  assert.equal(view.$("repo-edit-status").textContent, "Изменение отклонено.");
  assert.equal(view.shown("repo-edit-deny"), false);
  view.close();
});

test("review answers that fail their checks go to the panel's error line", async () => {
  const cases = [
    ["another operation", waitingOperation({ operation_id: "mp-9" })],
    ["decided", waitingOperation({ status: "denied" })],
    ["no pending approval", waitingOperation({ approval: { status: "approved", version: 2 } })],
    ["bad expected digest", waitingOperation({ review: { path: "a", text: "x", expected_sha256: "x" } })],
    ["no text", waitingOperation({ review: { path: "a", expected_sha256: SHA } })],
  ];
  for (const [name, operation] of cases) {
    const view = await mountEditor({ desktop_review_repository_patch: () => operation });
    await view.editor.reviewPendingRepositoryPatch("t1", "mp-1");
    assert.equal(view.$("repo-pending-error").textContent, "Не удалось выполнить действие. Попробуйте ещё раз.", name);
    assert.equal(view.editor.editing(), false, name);
    assert.equal(view.calls("desktop_repository_edit_source").length, 0, name);
    view.close();
  }
});

test("status and decisions: identity, a refused decision, another task selected", async () => {
  let status = waitingOperation();
  let decide = () => { throw new Error("approval_version_conflict"); };
  const view = await mountEditor({
    desktop_repository_patch_status: () => ({ operation: status }),
    desktop_decide_repository_patch: () => decide(),
  });
  await view.editor.reviewPendingRepositoryPatch("t1", "mp-1");
  await view.editor.refreshRepositoryPatchStatus();
  assert.equal(view.$("repo-edit-status").textContent, "Ожидаем применения изменения.");
  assert.equal(view.shown("repo-edit-approve"), true, "the controls stay for a pending operation");

  view.$("repo-edit-approve").click();
  await settle();
  assert.equal(view.$("repo-edit-error").textContent, "Данные изменились. Обновите их и повторите действие.");
  assert.equal(view.$("repo-edit-status").textContent, "Ожидаем применения изменения.", "the status is read after the refusal");
  assert.equal(view.$("repo-edit-approve").disabled, false);

  status = waitingOperation({ operation_sha256: "c".repeat(64) });
  await view.editor.refreshRepositoryPatchStatus();
  assert.equal(view.$("repo-edit-error").textContent, "Данные изменились. Обновите их и повторите действие.");
  assert.equal(view.editor.repoPatchContext.operation.operation_sha256, OP_SHA);

  view.state.task = "t2";
  decide = () => waitingOperation({ status: "approved" });
  await view.editor.decideRepositoryEdit("approve");
  assert.equal(view.$("repo-edit-error").textContent, "Выбрана другая задача. Откройте изменение заново.");
  assert.equal(view.calls("desktop_decide_repository_patch").length, 1);
  view.close();
});
