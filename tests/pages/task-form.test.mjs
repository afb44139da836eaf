import { test } from "node:test";
import assert from "node:assert/strict";
import { mountWorkView, settle } from "./work-fakes.mjs";

const CODE = "A".repeat(24) + "b_-9".repeat(6);

async function form(handlers = {}) {
  const view = await mountWorkView({
    handlers: {
      desktop_handoff_preview: () => ({ goal: "Задание из чата", summary: "Сводка." }),
      desktop_create_task: () => ({ task: { task_id: "t1" } }),
      ...handlers,
    },
  });
  await view.work.refreshWorkWorkspaceOptions();
  const submit = async () => {
    view.$("new-task-form").dispatchEvent(new view.page.window.Event("submit", { cancelable: true }));
    await settle(8);
  };
  const preview = async (code) => {
    view.$("task-handoff-code").value = code;
    view.$("task-handoff-preview").click();
    await settle(8);
  };
  const pick = (value) => {
    view.$("task-workspace").value = value;
    view.$("task-workspace").dispatchEvent(new view.page.window.Event("change"));
  };
  return { ...view, submit, preview, pick };
}

test("a task without a hand-off goes out with a null code and opens", async () => {
  const view = await form();
  view.$("task-goal").value = "   ";
  await view.submit();
  assert.equal(view.bridge.named("desktop_create_task").length, 0, "a blank goal does nothing");
  assert.equal(view.$("task-create-error").textContent, "");
  view.$("task-goal").value = "  Почини тесты ";
  await view.submit();
  assert.deepEqual(view.bridge.named("desktop_create_task")[0].args, {
    goal: "Почини тесты", mode: "auto", workspaceId: "", handoffCode: null,
  });
  assert.equal(view.work.selectedTaskId, "t1");
  assert.equal(view.$("task-goal").value, "");
  assert.equal(view.$("task-submit").disabled, false);
  await settle(8);
  view.close();
});

test("a refused creation keeps the goal and shows the mapped error", async () => {
  const view = await form({
    desktop_create_task: () => {
      throw new Error("desktop_task_goal_invalid");
    },
  });
  view.$("task-goal").value = "я".repeat(20000);
  await view.submit();
  assert.notEqual(view.$("task-create-error").textContent, "");
  assert.equal(view.$("task-goal").value.length, 20000);
  view.close();
});

test("hand-off codes: malformed ones are refused before any request", async () => {
  for (const code of ["A".repeat(47), "A".repeat(20) + " " + "A".repeat(27), "A".repeat(47) + "!"]) {
    const view = await form();
    await view.preview(code);
    assert.equal(view.$("task-handoff-status").textContent, "Вставьте код целиком из сообщения Dad.", code);
    assert.equal(view.bridge.named("desktop_handoff_preview").length, 0, code);
    view.close();
  }
});

test("a hand-off needs the previewed code and a project picked after the preview", async () => {
  const cases = [
    ["code edited after the preview", async (view) => {
      await view.preview(` ${CODE} `);
      view.pick("w1");
      view.$("task-handoff-code").value = CODE.slice(1) + "x";
      view.$("task-handoff-code").dispatchEvent(new view.page.window.Event("input"));
    }, false],
    ["project picked before the preview", async (view) => {
      view.pick("w1");
      await view.preview(CODE);
      view.$("task-workspace").value = "w1";
    }, false],
    ["no project picked", async (view) => {
      await view.preview(CODE);
    }, false],
    ["previewed and picked", async (view) => {
      await view.preview(` ${CODE} `);
      view.pick("w1");
    }, true],
  ];
  for (const [name, steps, sent] of cases) {
    const view = await form();
    await steps(view);
    if (!view.$("task-goal").value) view.$("task-goal").value = "Задание из чата";
    await view.submit();
    const created = view.bridge.named("desktop_create_task");
    if (sent) {
      assert.deepEqual(created[0].args, { goal: "Задание из чата", mode: "auto", workspaceId: "w1", handoffCode: CODE }, name);
      assert.equal(view.$("task-workspace").hidden, true, name);
      assert.equal(view.$("task-handoff-code").value, "", name);
    } else {
      assert.equal(created.length, 0, name);
      assert.equal(view.$("task-create-error").textContent, "Загрузите задание и выберите папку проекта.", name);
    }
    await settle(8);
    view.close();
  }
});

test("a preview answer for a code no longer in the field changes nothing", async () => {
  let answer;
  const view = await form({ desktop_handoff_preview: () => new Promise((resolve) => (answer = resolve)) });
  view.$("task-handoff-code").value = CODE;
  view.$("task-handoff-preview").click();
  view.$("task-handoff-code").value = "";
  answer({ goal: "Чужое" });
  await settle(8);
  assert.equal(view.$("task-goal").value, "");
  assert.equal(view.$("task-workspace").hidden, true);
  assert.equal(view.$("task-workspace").dataset.handoff, undefined);

  const shown = await form();
  await shown.preview(CODE);
  assert.equal(shown.$("task-goal").value, "Задание из чата");
  assert.equal(shown.$("task-handoff-status").textContent, "Сводка. Выберите папку проекта и запустите задачу.");
  assert.equal(shown.$("task-workspace").hidden, false);
  view.close();
  shown.close();
});
