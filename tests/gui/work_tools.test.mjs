// The work tools pane and the changed files of a task in the real client, against the stand-in's
// seeded tasks: a recorded change opened from the composer's list, its undo reviewed, saved as
// a patch file through the preset dialog answer and prepared as a manual patch; the Engineer's
// browser taken over, clicked and handed back. The request log shows what went out.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { mkdtempSync, readFileSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { setTimeout as delay } from "node:timers/promises";
import { scriptStandIn, standInRequests, startSignedIn, switchView, textOf, visible, waitFor } from "./lib/main-page.mjs";

let client;
let profile;
let dir;
before(async () => {
  ({ client, profile } = await startSignedIn());
  dir = mkdtempSync(join(tmpdir(), "yuvo-tools-"));
  await switchView(client, "work");
  await waitFor(client, `document.querySelectorAll("#tasks-list .task-row").length >= 6`, { what: "the seeded tasks" });
});
after(async () => {
  await client?.stop();
  if (dir) rmSync(dir, { recursive: true, force: true });
});

const js = (value) => JSON.stringify(value);
const click = (id) => client.eval("main", `(document.getElementById(${js(id)}).click(), true)`);
const requests = (from, test) => standInRequests(profile).filter((r) => r.time_ms >= from && test(r));
const openTask = async (label) => {
  await client.eval("main", `(() => {
    const row = [...document.querySelectorAll("#tasks-list .task-row")].find((r) => r.textContent === ${js(label)});
    row.click();
    return true;
  })()`);
  await waitFor(client, `${visible("task-content")} && ${textOf("task-title")} === ${js(label)} && ${textOf("task-phase")} !== ""`,
    { what: `the task ${label}` });
};
// Polls a check on this side (the request log) until it answers something truthy.
async function until(check, timeoutMs = 20_000) {
  const end = Date.now() + timeoutMs;
  for (;;) {
    const value = check();
    if (value || Date.now() > end) return value;
    await delay(100);
  }
}
// The stand-in's own answer, asked with the client's token.
async function standIn(path) {
  const d = client.descriptor();
  const response = await fetch(`${d.origin}${path}`, { headers: { "x-yuvo-desktop-ipc": d.ipc_token } });
  return response.json();
}

test("changes: a recorded change opens in the pane; its undo is reviewed, saved as a patch and prepared", async () => {
  const task = "/v1/work/tasks/task-completed";
  await openTask("Считать CR LF как перевод строки");
  await waitFor(client, `${visible("work-file-changes")} && document.querySelector("#work-file-changes summary")?.textContent === "Изменено файлов: 2"`,
    { what: "the changed files" });
  const rows = await client.eval("main", `[...document.querySelectorAll("#work-file-changes .file-change-row")].map((r) => r.title)`);
  assert.deepEqual(rows, ["src/util/strings.cpp", "docs/windows-notes.txt"]);

  let from = Date.now();
  await client.eval("main", `(document.querySelector("#work-file-changes .file-change-row").click(), true)`);
  await waitFor(client, `${visible("task-tools-panel")} && ${visible("task-file-preview")} && document.querySelector("#task-file-content .diff-add") !== null`,
    { what: "the change in the pane" });
  assert.equal(await client.eval("main", textOf("task-file-title")), "src/util/strings.cpp");
  assert.equal(await client.eval("main", `document.getElementById("task-workspace-layout").classList.contains("has-tools")`), true);
  assert.equal(requests(from, (r) => r.method === "GET" && r.path === `${task}/changes/change-1`).length, 1);

  from = Date.now();
  await click("task-undo-preview");
  await waitFor(client, `${textOf("task-undo-status")} === "Сравните строки перед подготовкой отмены."`, { what: "the reviewed undo" });
  assert.equal(requests(from, (r) => r.method === "GET" && r.path === `${task}/changes/change-1/undo-preview`).length, 1);
  const reverse = await standIn(`${task}/changes/change-1/undo-preview`);
  assert.equal(await client.eval("main", textOf("task-file-content")), reverse.diff);

  const target = join(dir, "undo-change-1.patch");
  assert.equal((await client.ctl("dialog-answer", js([target]))).code, 0);
  await click("task-undo-export");
  await waitFor(client, `${textOf("task-undo-status")}.startsWith("Патч сохранён.")`, { what: "the saved patch" });
  assert.equal(readFileSync(target, "utf8"), reverse.patch);

  from = Date.now();
  await click("task-undo-apply");
  await waitFor(client, `${textOf("task-undo-status")} === "Отмена ожидает подтверждения."`, { what: "the prepared undo" });
  const [prepared] = requests(from, (r) => r.method === "POST" && r.path === `${task}/repository/manual-patches`);
  assert.deepEqual(Object.keys(prepared.body).sort(), ["expected_sha256", "path", "request_id", "text"]);
  assert.equal(prepared.body.path, reverse.path);
  assert.equal(prepared.body.expected_sha256, reverse.expected_sha256);
  assert.equal(prepared.body.text, reverse.text);
  assert.match(prepared.body.request_id, /^[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}$/);
  assert.equal(await client.eval("main", visible("task-undo-apply")), false);
  // The prepared undo opens in the manual patch review, with its approval offered.
  await waitFor(client, `document.getElementById("repo-edit-dialog").open && ${textOf("repo-edit-status")} === "Сравните версии перед подтверждением."`,
    { what: "the review of the prepared undo" });
  assert.equal(requests(from, (r) => r.method === "GET" && /\/repository\/manual-patches\/[^/]+\/review$/.test(r.path)).length, 1);
  assert.deepEqual(await client.eval("main", `[${textOf("repo-edit-file")}, ${visible("repo-edit-approve")}, ${visible("repo-edit-deny")}]`),
    [reverse.path, true, true]);
  await click("repo-edit-close");

  scriptStandIn(profile, { rules: [{ method: "GET", path: `${task}/changes/change-1/undo-preview`, status: 409,
    body: js({ detail: "desktop_undo_file_changed" }) }] });
  try {
    await click("task-undo-preview");
    await waitFor(client, `${textOf("task-undo-status")} === "Файл изменился после этой операции. Отмена остановлена."`,
      { what: "the refused undo" });
    assert.deepEqual(await client.eval("main", `[${visible("task-undo-apply")}, ${visible("task-undo-export")}]`), [false, false]);
  } finally {
    scriptStandIn(profile, {});
  }
});

test("browser: control taken and handed back, a corner click, quick clicks one after another, close", async () => {
  const task = "/v1/work/tasks/task-ready";
  const interactions = (from) => requests(from, (r) => r.method === "POST" && r.path === `${task}/browser/interact`);
  await openTask("Добавить флаг --lines");
  // The task's repository reports a browser and the Engineer has a page open: the first state
  // read opens the pane by itself, on the browser tab.
  await waitFor(client, `${visible("task-tools-panel")} && document.getElementById("task-tab-browser").getAttribute("aria-selected") === "true"`,
    { what: "the pane opened by the first page" });
  await waitFor(client, `${visible("task-browser-image")} && document.getElementById("task-browser-image").complete && document.getElementById("task-browser-image").naturalWidth > 0`,
    { what: "the browser's page" });
  assert.equal(await client.eval("main", textOf("task-browser-status")), "demo-project: wordcount · http://127.0.0.1:5173/");
  assert.equal(await client.eval("main", `document.getElementById("task-tab-browser").getAttribute("aria-selected")`), "true");

  let from = Date.now();
  await click("task-browser-control");
  await waitFor(client, `${textOf("task-browser-control")} === "Передать Инженеру"`, { what: "control taken" });
  assert.deepEqual(interactions(from).map((r) => r.body), [{ action: { action: "control", enabled: true } }]);
  assert.equal(await client.eval("main", `document.activeElement.id`), "task-browser-image");

  from = Date.now();
  await client.eval("main", `(() => {
    const image = document.getElementById("task-browser-image");
    const box = image.getBoundingClientRect();
    // Events carry whole pixels; the corner is the first whole pixel at or past the edge.
    image.dispatchEvent(new MouseEvent("click", { clientX: Math.ceil(box.right), clientY: Math.ceil(box.bottom), bubbles: true }));
    return true;
  })()`);
  const corner = (await until(() => interactions(from).length > 0 && interactions(from))) || [];
  assert.deepEqual(corner.map((r) => r.body), [{ action: { action: "click", x: 959, y: 679 } }]);

  scriptStandIn(profile, { rules: [{ method: "POST", path: `${task}/browser/interact`, delay_ms: 300 }] });
  try {
    from = Date.now();
    await client.eval("main", `(() => {
      const image = document.getElementById("task-browser-image");
      const box = image.getBoundingClientRect();
      for (const step of [0.25, 0.5, 0.75]) {
        image.dispatchEvent(new MouseEvent("click", { clientX: box.left + box.width * step, clientY: box.top + 10, bubbles: true }));
      }
      return true;
    })()`);
    await until(() => interactions(from).length >= 3);
    const quick = interactions(from);
    // A quarter, a half and three quarters across: they arrive in the order they were made.
    const xs = quick.map((r) => r.body.action.x);
    assert.equal(xs.length, 3);
    assert.ok(Math.abs(xs[0] - 240) <= 2 && Math.abs(xs[1] - 480) <= 2 && Math.abs(xs[2] - 720) <= 2, String(xs));
    for (let i = 1; i < quick.length; i++) {
      assert.ok(quick[i].time_ms - quick[i - 1].time_ms >= 300, `click ${i + 1} came ${quick[i].time_ms - quick[i - 1].time_ms} ms after the one before`);
    }
    // The last answer is in before the pane is closed, so control is still the user's.
    await waitFor(client, `${textOf("task-browser-control")} === "Передать Инженеру" && document.getElementById("task-browser-control").disabled === false`);
  } finally {
    scriptStandIn(profile, {});
  }

  from = Date.now();
  await click("task-tools-close");
  await waitFor(client, `!(${visible("task-tools-panel")})`, { what: "the pane closed" });
  await waitFor(client, `${textOf("task-browser-control")} === "Управлять"`, { what: "control handed back" });
  assert.deepEqual(interactions(from).map((r) => r.body), [{ action: { action: "control", enabled: false } }]);
  assert.equal(await client.eval("main", `document.activeElement.id`), "refresh-tasks");
  // The work view's next poll of the task leaves the pane closed.
  const polled = Date.now();
  const statusRead = () => requests(polled, (r) => r.method === "GET" && r.path === task).length > 0;
  assert.ok(await until(statusRead), "the poll read the task again");
  assert.equal(await client.eval("main", visible("task-tools-panel")), false);
});

test("layout: the task column fills the height between its header and composer, beside the pane or across the view", async () => {
  await openTask("Прогнать тесты перед релизом");
  // The task column takes its size from the view alone (its story never sizes it): if that
  // ever stopped holding, the column would collapse rather than grow.
  const boxes = () => client.eval("main", `(() => {
    const box = (el) => { const r = el.getBoundingClientRect(); return { top: r.top, bottom: r.bottom, left: r.left, right: r.right, width: r.width, height: r.height }; };
    const layout = document.getElementById("task-workspace-layout");
    return {
      layout: box(layout),
      main: box(layout.querySelector(".task-main")),
      header: box(layout.querySelector(".task-header")),
      story: box(document.getElementById("task-conversation")),
      composer: box(document.getElementById("shared-chat-composer")),
      pane: box(document.getElementById("task-tools-panel")),
      window: { width: innerWidth, height: innerHeight },
    };
  })()`);
  const column = (b) => {
    assert.ok(b.story.height > 200, `the story is ${b.story.height} px high`);
    assert.ok(b.story.top >= b.header.bottom - 1 && b.story.bottom <= b.composer.top + 1, JSON.stringify(b));
    assert.ok(b.composer.height > 40 && b.composer.bottom <= b.window.height, JSON.stringify(b.composer));
    assert.ok(Math.abs(b.main.bottom - b.layout.bottom) <= 1, "the column reaches the bottom of the view");
  };

  await click("refresh-tasks");
  await waitFor(client, visible("task-tools-panel"), { what: "the pane opened" });
  const beside = await boxes();
  column(beside);
  assert.ok(beside.pane.width > 300 && beside.main.right <= beside.pane.left, JSON.stringify([beside.main, beside.pane]));

  await click("task-tools-close");
  await waitFor(client, `!(${visible("task-tools-panel")})`, { what: "the pane closed" });
  const across = await boxes();
  column(across);
  assert.ok(Math.abs(across.main.width - across.layout.width) <= 1, JSON.stringify([across.main, across.layout]));
});
