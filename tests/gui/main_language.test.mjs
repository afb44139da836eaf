// Switching the main window to English: the page reloads in English, the tray follows, and the
// unsent draft comes back for the same user only.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { startSignedIn, visible, waitFor } from "./lib/main-page.mjs";

let client;
before(async () => {
  ({ client } = await startSignedIn());
});
after(async () => { await client?.stop(); });

const trayLabels = async () => (await client.json("tray")).items.map((item) => item.label);
const frameReady = `document.readyState === "complete" && ${visible("app-shell")}`;

test("English reloads the page in English, retitles the tray and restores the draft", async () => {
  assert.deepEqual(await trayLabels(), ["Открыть YuvoAI", "Выйти"]);
  await client.eval("main", `(() => {
    document.getElementById("chat-input").value = "черновик до переключения";
    document.getElementById("task-goal").value = "цель задачи";
    const select = document.getElementById("settings-language");
    select.value = "en";
    select.dispatchEvent(new Event("change"));
    return true;
  })()`);
  await waitFor(client, `document.documentElement.lang === "en" && ${frameReady}`, { what: "the English frame" });
  await waitFor(client, `document.getElementById("chat-input").value !== ""`, { what: "the restored draft" });
  assert.deepEqual(await client.eval("main", `({
    input: document.getElementById("chat-input").value,
    goal: document.getElementById("task-goal").value,
    general: document.querySelector('.settings-tab[data-settings="general"]').textContent.trim(),
    stored: localStorage.getItem("yuvoai.language.v1"),
    draft: sessionStorage.getItem("yuvoai-language-draft") })`),
  { input: "черновик до переключения", goal: "цель задачи", general: "General", stored: "en", draft: null });
  assert.deepEqual(await trayLabels(), ["Open YuvoAI", "Quit"]);
});

test("a draft written for another user is dropped", async () => {
  await client.reload("main", `(
    sessionStorage.setItem("yuvoai-language-draft", JSON.stringify({ user: "someone-else", input: "чужой текст", view: "work" })),
    document.getElementById("chat-input").value = "")`);
  await waitFor(client, visible("app-shell"), { what: "the frame after the reload" });
  await waitFor(client, `sessionStorage.getItem("yuvoai-language-draft") === null`, { what: "the draft to be taken" });
  assert.deepEqual(await client.eval("main", `({
    input: document.getElementById("chat-input").value,
    view: document.querySelector(".view.active-view").id })`),
  { input: "", view: "view-chat" });
});
