// The repository pane and the manual edit in the real client against the stand-in's demo
// project: walking folders, reading a long file in pages and a cut line joined back, search and
// git; a late listing of another task; a task without a project; editing a CRLF file with
// approval; reviewing a change whose file changed since. The request log shows what was sent.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { createHash } from "node:crypto";
import { readFileSync } from "node:fs";
import { setTimeout as delay } from "node:timers/promises";
import { pageRoundTrip, scriptStandIn, standInRequests, startSignedIn, switchView, textOf, useLanguage, visible, waitFor,
  waitForRequests } from "./lib/main-page.mjs";

let client;
let profile;
before(async () => {
  ({ client, profile } = await startSignedIn());
  await switchView(client, "work");
  await waitFor(client, `document.querySelectorAll("#tasks-list .task-row").length >= 6`, { what: "the seeded tasks" });
});
after(async () => { await client?.stop(); });

const js = (value) => JSON.stringify(value);
const REPO = (task) => `/v1/work/tasks/${task}/repository/`;
const sent = (from, test) => standInRequests(profile).filter((r) => r.time_ms >= from && test(r));
const gets = (from, prefix) => sent(from, (r) => r.method === "GET" && r.path.startsWith(prefix)).map((r) => r.path);
const click = (id) => client.eval("main", `(document.getElementById(${js(id)}).click(), true)`);
const openTask = async (label) => {
  await client.eval("main", `(() => {
    [...document.querySelectorAll("#tasks-list .task-row")].find((r) => r.textContent === ${js(label)}).click();
    return true;
  })()`);
  await waitFor(client, `${visible("task-content")} && ${textOf("task-title")} === ${js(label)} && ${textOf("task-phase")} !== ""`,
    { what: `the task ${label}` });
};
// The pane's "Файлы" tab. A task of the demo project has a browser page in the stand-in, so its
// pane opens by itself (on the browser tab) once that page is read; a click on "Рабочая панель"
// before then would race it. A task without a project opens the pane from that button.
const openFiles = async ({ browser = true } = {}) => {
  if (!browser) await click("refresh-tasks");
  await waitFor(client, visible("task-tools-panel"), { what: "the work tools pane" });
  await click("task-tab-files");
};
const treeRows = () => client.eval("main", `[...document.querySelectorAll("#repo-tree > *")].map((row) => row.textContent)`);
const clickRow = (text) => client.eval("main", `(() => {
  const row = [...document.querySelectorAll("#repo-tree button")].find((r) => r.querySelector(".name, strong")?.textContent === ${js(text)});
  row.click();
  return true;
})()`);
const viewerTitle = (title) => `${textOf("repo-view-title")} === ${js(title)}`;
const lastLine = () => client.eval("main", `document.getElementById("repo-view-content").textContent.split("\\n").at(-1)`);
const lineCount = () => client.eval("main", `document.getElementById("repo-view-content").textContent.split("\\n").length`);

test("browse: folders up and down, a file in pages, a cut line joined, a name with a blank, search and git", async () => {
  await openTask("Добавить флаг --lines");
  const from = Date.now();
  await openFiles();
  await waitFor(client, `${visible("task-repository")} && document.querySelectorAll("#repo-tree .repo-entry").length > 3`, { what: "the tree" });
  const r = REPO("task-ready");
  assert.deepEqual(gets(from, `${r}list`), [`${r}list?path=.&limit=160`]);

  await clickRow("src");
  await waitFor(client, `${textOf("repo-path")} === "src"`);
  await clickRow("util");
  await waitFor(client, `${textOf("repo-path")} === "src/util"`);
  await click("repo-up");
  await waitFor(client, `${textOf("repo-path")} === "src"`);
  await click("repo-up");
  await waitFor(client, `${textOf("repo-path")} === "."`);
  assert.deepEqual(gets(from, `${r}list`).slice(1), [`${r}list?path=src&limit=160`, `${r}list?path=src%2Futil&limit=160`,
    `${r}list?path=src&limit=160`, `${r}list?path=.&limit=160`]);

  await clickRow("data");
  await waitFor(client, `${textOf("repo-path")} === "data"`);
  await clickRow("log-400.txt");
  await waitFor(client, `${viewerTitle("data/log-400.txt")} && ${visible("repo-read-more")}`, { what: "the first page" });
  assert.equal(await lineCount(), 180);
  await click("repo-read-more");
  await waitFor(client, `document.getElementById("repo-view-content").textContent.split("\\n").length === 360`, { what: "the second page" });
  assert.match(await lastLine(), /^360: /);
  assert.deepEqual(gets(from, `${r}read`), [`${r}read?path=data%2Flog-400.txt&start=1&limit=180&column=0`,
    `${r}read?path=data%2Flog-400.txt&start=181&limit=180&column=0`]);

  const long = Date.now();
  await clickRow("long-line.txt");
  await waitFor(client, `${viewerTitle("data/long-line.txt")} && ${visible("repo-read-more")}`, { what: "the long line's start" });
  await click("repo-read-more");
  await waitFor(client, `${visible("repo-read-more")} === false`, { what: "the long line's end" });
  assert.deepEqual(gets(long, `${r}read`), [`${r}read?path=data%2Flong-line.txt&start=1&limit=180&column=0`,
    `${r}read?path=data%2Flong-line.txt&start=1&limit=180&column=4000`]);
  const shown = await client.eval("main", `document.getElementById("repo-view-content").textContent.split("\\n")`);
  assert.match(shown[0], /^1: /);
  assert.equal(shown[0].length, "1: ".length + 5000, "one line, joined");

  await click("repo-root");
  await waitFor(client, `${textOf("repo-path")} === "."`);
  await clickRow("docs");
  await waitFor(client, `${textOf("repo-path")} === "docs"`);
  await clickRow("main file.txt");
  await waitFor(client, viewerTitle("docs/main file.txt"));
  assert.ok(gets(long, `${r}read`).includes(`${r}read?path=docs%2Fmain%20file.txt&start=1&limit=180&column=0`));

  await click("repo-root");
  await waitFor(client, `${textOf("repo-path")} === "."`);
  const search = Date.now();
  await client.eval("main", `(() => {
    const field = document.getElementById("repo-search-input");
    field.value = "100 info";
    field.dispatchEvent(new KeyboardEvent("keydown", { key: "Enter", bubbles: true, cancelable: true }));
    return true;
  })()`);
  await waitFor(client, `document.querySelector("#repo-tree .repo-search-result")`, { what: "the hits" });
  assert.deepEqual(gets(search, `${r}search`), [`${r}search?q=100%20info&path=.&limit=80`]);
  const hit = await client.eval("main", `document.querySelector("#repo-tree .repo-search-result strong").textContent`);
  assert.equal(hit, "data/log-400.txt:100");
  await client.eval("main", `(document.querySelector("#repo-tree .repo-search-result").click(), true)`);
  await waitFor(client, viewerTitle("data/log-400.txt"));
  assert.deepEqual(gets(search, `${r}read`), [`${r}read?path=data%2Flog-400.txt&start=80&limit=180&column=0`]);
  assert.match(await client.eval("main", `document.getElementById("repo-view-content").textContent`), /^80: /);

  const git = Date.now();
  await click("repo-git-status");
  await waitFor(client, viewerTitle("Git status"));
  assert.deepEqual(gets(git, `${r}git`), [`${r}git?action=status&path=.&limit=30`]);
});

test("a late listing of task A never fills task B's pane", async () => {
  await openTask("Обновить README под новую сборку");
  await openFiles();
  await waitFor(client, `document.querySelectorAll("#repo-tree .repo-entry").length > 3`, { what: "A's tree" });
  scriptStandIn(profile, { rules: [{ method: "GET", path: "/v1/work/tasks/task-paused/repository/list", query: { path: "docs" }, delay_ms: 2000 }] });
  const from = Date.now();
  await clickRow("docs");
  await openTask("Считать CR LF как перевод строки");
  await openFiles();
  await waitFor(client, `${visible("task-repository")} && document.querySelectorAll("#repo-tree .repo-entry").length > 3`, { what: "B's tree" });
  // The held answer comes 2 s after the click; the same folder asked now is held as long and
  // answers after it (with another limit, so the count below sees only the pane's own read).
  await waitForRequests(profile, (r) => r.time_ms >= from && r.path === `${REPO("task-paused")}list?path=docs&limit=160`,
    { what: "A's held listing" });
  await pageRoundTrip(client, "desktop_task_repository_list", { taskId: "task-paused", path: "docs", limit: 159 });
  assert.equal(sent(from, (r) => r.path === `${REPO("task-paused")}list?path=docs&limit=160`).length, 1);
  assert.equal(await client.eval("main", textOf("repo-path")), ".");
  assert.ok((await treeRows()).some((row) => row === "FREADME.md" || row.startsWith("FREADME.md")), "B's top folder stays");
  scriptStandIn(profile, {});
});

test("a task without a project: the files tab says so, the pane stays hidden", async () => {
  await openTask("Собрать под Windows");
  await openFiles({ browser: false });
  await waitFor(client, `${textOf("task-tools-error")} === "Не удалось подключиться. Попробуйте ещё раз чуть позже."`,
    { what: "the tools error" });
  assert.equal(await client.eval("main", visible("task-repository")), false);
});

const FIXTURE = new URL("../../daemon/fixtures/demo-project/", import.meta.url);
const sha256 = (bytes) => createHash("sha256").update(bytes).digest("hex");
const dialogOpen = `document.getElementById("repo-edit-dialog").open`;
const openFile = async (folder, name) => {
  await click("repo-root");
  await waitFor(client, `${textOf("repo-path")} === "."`);
  if (folder !== ".") {
    await clickRow(folder);
    await waitFor(client, `${textOf("repo-path")} === ${js(folder)}`);
  }
  await clickRow(name);
  await waitFor(client, viewerTitle(folder === "." ? name : `${folder}/${name}`));
};
const openEditor = async () => {
  await waitFor(client, visible("repo-edit-open"), { what: "the edit button" });
  await click("repo-edit-open");
  await waitFor(client, `${dialogOpen} && ${textOf("repo-edit-status")} === "Внесите изменения и проверьте их перед применением."`,
    { what: "the edit dialog" });
};
const setAfter = (text) => client.eval("main", `(document.getElementById("repo-edit-after").value = ${js(text)}, true)`);
const answerBox = async (yes) => assert.equal((await client.ctl("dialog-answer", js(yes))).code, 0);
const closeDialog = () => click("repo-edit-close");
const patchPosts = (from) => sent(from, (r) => r.method === "POST" && r.path.startsWith(`${REPO("task-ready")}manual-patches`));
const prepare = async (text) => {
  const from = Date.now();
  await setAfter(text);
  await answerBox(true);
  await click("repo-edit-prepare");
  await waitFor(client, `${textOf("repo-edit-status")} === "Изменение подготовлено. Сравните версии перед подтверждением."`,
    { what: "the prepared change" });
  return patchPosts(from)[0];
};

test("edit: a CRLF file is edited in LF and sent with CRLF; approved and applied; a refused box sends nothing", async () => {
  await openTask("Добавить флаг --lines");
  await openFiles();
  await openFile("docs", "windows-notes.txt");
  const bytes = readFileSync(new URL("docs/windows-notes.txt", FIXTURE));
  const original = bytes.toString("utf8");
  assert.ok(original.includes("\r\n"));
  await openEditor();
  const shown = await client.eval("main", `document.getElementById("repo-edit-after").value`);
  assert.equal(shown, original.replaceAll("\r\n", "\n"));
  const lines = shown.split("\n");
  lines[1] = "Вторая строка, исправленная.";
  const edited = [...lines.slice(0, -1), "Новая строка.", ...lines.slice(-1)].join("\n");
  const post = await prepare(edited);
  assert.equal(post.path, `${REPO("task-ready")}manual-patches`);
  assert.deepEqual(Object.keys(post.body), ["expected_sha256", "path", "request_id", "text"]);
  assert.equal(post.body.expected_sha256, sha256(bytes));
  assert.equal(post.body.path, "docs/windows-notes.txt");
  assert.match(post.body.request_id, /^[0-9a-f-]{36}$/);
  assert.equal(post.body.text, edited.replaceAll("\n", "\r\n"));
  assert.equal(post.body.text.split("\n").length, post.body.text.split("\r\n").length, "CRLF at every break");

  const from = Date.now();
  await answerBox(true);
  await click("repo-edit-approve");
  await waitFor(client, `${textOf("repo-edit-status")} === "Изменение применено."`, { what: "the applied change" });
  const [decision] = patchPosts(from);
  assert.match(decision.path, /\/manual-patches\/[^/]+\/decision$/);
  assert.deepEqual(decision.body, { decision: "approve", expected_version: 1, operation_sha256: decision.body.operation_sha256 });
  assert.match(decision.body.operation_sha256, /^[0-9a-f]{64}$/);
  const operation = decision.path.split("/").at(-2);
  assert.ok(sent(from, (r) => r.method === "GET" && r.path === `${REPO("task-ready")}manual-patches/${operation}`).length >= 1);
  await closeDialog();

  await openFile(".", "README.md");
  await openEditor();
  await setAfter("changed\n");
  const refused = Date.now();
  await answerBox(false);
  await click("repo-edit-prepare");
  await delay(500);
  assert.deepEqual(patchPosts(refused), []);
  assert.equal(await client.eval("main", visible("repo-edit-prepare")), true);
  await closeDialog();

  await openFile("docs", "mixed-endings.txt");
  await click("repo-edit-open");
  await waitFor(client, `${textOf("repo-error")} !== ""`, { what: "the refusal" });
  assert.equal(await client.eval("main", textOf("repo-error")), "Не удалось выполнить действие. Попробуйте ещё раз.");
  assert.equal(await client.eval("main", dialogOpen), false);
});

test("review: a change whose file changed since can only be declined", async () => {
  await openFile("src", "main.cpp");
  await openEditor();
  const base = await client.eval("main", `document.getElementById("repo-edit-after").value`);
  await prepare(`${base}// first\n`);
  await closeDialog();
  await openFile(".", "README.md");
  await openEditor();
  await closeDialog();
  await openFile("src", "main.cpp");
  await openEditor();
  await prepare(`${base}// second\n`);
  await answerBox(true);
  await click("repo-edit-approve");
  await waitFor(client, `${textOf("repo-edit-status")} === "Изменение применено."`, { what: "the second change applied" });
  await closeDialog();

  await waitFor(client, `${visible("repo-pending-panel")} && document.querySelectorAll("#repo-pending-list .repo-pending-item").length === 1`,
    { what: "the first change waiting" });
  await client.eval("main", `(document.querySelector("#repo-pending-list .repo-pending-item button").click(), true)`);
  await waitFor(client, `${dialogOpen} && ${textOf("repo-edit-status")} === "Исходная версия недоступна или изменилась. Это изменение можно только отклонить."`,
    { what: "the review" });
  assert.equal(await client.eval("main", visible("repo-edit-approve")), false);
  assert.equal(await client.eval("main", `document.getElementById("repo-edit-before").value`), "");
  const from = Date.now();
  await answerBox(true);
  await click("repo-edit-deny");
  await waitFor(client, `${textOf("repo-edit-status")} === "Изменение отклонено."`, { what: "the denial" });
  assert.equal(patchPosts(from)[0].body.decision, "deny");
  await closeDialog();
});

// For a person to look at: the pane with an open file and the edit dialog, in both languages
// and themes. Written only when YUVO_GALLERY_DIR names a folder.
test("screenshots of the pane and the edit dialog", { skip: !process.env.YUVO_GALLERY_DIR }, async () => {
  const dir = process.env.YUVO_GALLERY_DIR;
  for (const language of ["ru", "en"]) {
    await useLanguage(client, language);
    await switchView(client, "work");
    await waitFor(client, `document.querySelector('#tasks-list .task-row[data-task-id="task-ready"]')`, { what: "the ready task" });
    await client.eval("main", `(document.querySelector('#tasks-list .task-row[data-task-id="task-ready"]').click(), true)`);
    await waitFor(client, `${textOf("task-phase")} !== ""`);
    await openFiles();
    await waitFor(client, `document.querySelectorAll("#repo-tree .repo-entry").length > 3`, { what: "the tree" });
    await openFile("tests", "strings_test.cpp");
    await waitFor(client, visible("repo-edit-open"));
    for (const theme of ["light", "dark"]) {
      await client.eval("main", `(window.YuvoAppearance.set(${js(theme)}), true)`);
      await waitFor(client, `document.documentElement.dataset.theme === ${js(theme)}`);
      await delay(300);
      assert.equal((await client.ctl("snapshot", "main", `${dir}/repository-${language}-${theme}.png`)).code, 0);
      await click("repo-edit-open");
      await waitFor(client, dialogOpen);
      await setAfter(`${await client.eval("main", `document.getElementById("repo-edit-before").value`)}// a new line\n`);
      await delay(300);
      assert.equal((await client.ctl("snapshot", "main", `${dir}/edit-${language}-${theme}.png`)).code, 0);
      await closeDialog();
    }
  }
});
