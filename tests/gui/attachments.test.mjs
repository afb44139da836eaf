// Attachments, artifact saving and reverse-patch export in the real client: the real GTK file
// chooser answered with the keyboard under Xvfb, the seeded stand-in behind it.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { mkdtempSync, readFileSync, rmSync, statSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { dismissChooser, submitChooser, typePath } from "./lib/chooser.mjs";
import { startSignedIn } from "./lib/main-page.mjs";

let client, dir;
before(async () => {
  ({ client } = await startSignedIn());
  dir = mkdtempSync(join(tmpdir(), "yuvo-attach-"));
});
after(async () => {
  await client?.stop();
  if (dir) rmSync(dir, { recursive: true, force: true });
});

const invoke = (name, args) =>
  client.eval("main", `DesktopBridge.core.invoke(${JSON.stringify(name)}, ${JSON.stringify(args ?? {})})`);
const fixture = (name) => readFileSync(join(process.env.YUVO_SOURCE_DIR ?? process.cwd(), "daemon/fixtures/artifacts", name));

// Starts a command from the page without waiting for it, answers its chooser with `answer`,
// then reads the command's outcome.
async function withChooser(name, args, title, answer) {
  await client.eval("main", `(window.__pending = DesktopBridge.core.invoke(${JSON.stringify(name)}, ${JSON.stringify(args)})
    .then((value) => ({ value }), (e) => ({ error: String(e && e.message ? e.message : e) })), null)`);
  await answer(title);
  return client.eval("main", "window.__pending");
}

// The stand-in's own answer, asked with the client's token.
async function standIn(path) {
  const d = client.descriptor();
  const response = await fetch(`${d.origin}${path}`, { headers: { "x-yuvo-desktop-ipc": d.ipc_token } });
  return response.json();
}

test("a file picked in the real chooser is uploaded and sent with a message; Escape picks nothing", async () => {
  const notes = join(dir, "notes.txt");
  writeFileSync(notes, "Заметки к релизу\n");
  const pick = { chatId: "chat-empty" };
  const title = "Прикрепить файлы к сообщению";
  const picked = await withChooser("desktop_pick_chat_attachments", pick, title, (t) => submitChooser(t, typePath(notes)));
  assert.equal(picked.error, undefined);
  assert.equal(picked.value.cancelled, false);
  assert.equal(picked.value.items.length, 1);
  const [item] = picked.value.items;
  assert.deepEqual({ ok: item.ok, name: item.name, size: item.size, state: item.state },
    { ok: true, name: "notes.txt", size: statSync(notes).size, state: "selected" });

  const uploaded = await invoke("desktop_upload_chat_attachment", { chatId: "chat-empty", selectionId: item.selection_id });
  const artifactId = uploaded.artifact.artifact_id;
  assert.equal(uploaded.artifact.name, "notes.txt");
  const sent = await invoke("desktop_send_chat_message",
    { chatId: "chat-empty", content: "С заметками", clientMessageId: "u_0123456789abcdef0123456789abcdee", artifactIds: [artifactId] });
  const page = await invoke("desktop_chat_messages", { chatId: "chat-empty", before: "", limit: 80 });
  const mine = page.messages.find((m) => m.id === sent.message_id);
  assert.deepEqual(mine.attachments.map((a) => [a.artifact_id, a.name, a.size]), [[artifactId, "notes.txt", item.size]]);

  assert.deepEqual(await withChooser("desktop_pick_chat_attachments", pick, title, dismissChooser),
    { value: { cancelled: true, items: [], ok: true } });
});

test("the save chooser offers the artifact's name, and the file saved holds the artifact", async () => {
  // Typed in front of the offered name, the folder alone makes the target: the name was there.
  const saved = await withChooser("desktop_save_chat_artifact",
    { chatId: "chat-markdown", artifactId: "art-report", suggestedName: "report.pdf" }, "Сохранить артефакт",
    (t) => submitChooser(t, [["key", "Home"], ["type", "--delay", "15", `${dir}/`]]));
  assert.equal(saved.error, undefined);
  assert.equal(saved.value.cancelled, false);
  const target = join(dir, "report.pdf");
  const [line] = client.requestLog().filter((l) => l.path.endsWith("/save-path"));
  assert.equal(line.path, "/v1/chat/chats/chat-markdown/artifacts/art-report/save-path");
  assert.deepEqual(line.body, { path: target });
  assert.deepEqual(readFileSync(target), fixture("report.pdf"));
});

test("a reverse patch is exported through the preset answer and, in English, through the real chooser", async () => {
  const change = "/v1/work/tasks/task-completed/changes/change-1/undo-preview";
  const { patch } = await standIn(change);
  assert.ok(patch.startsWith("--- a/src/util/strings.cpp\n+++ b/src/util/strings.cpp\n"));
  const args = { taskId: "task-completed", operationId: "change-1", exportPatch: true };

  const preset = join(dir, "preset.patch");
  assert.equal((await client.ctl("dialog-answer", JSON.stringify([preset]))).code, 0);
  assert.deepEqual(await invoke("desktop_undo_preview", args), { saved: true });
  assert.equal(readFileSync(preset, "utf8"), patch);

  await invoke("desktop_set_language", { language: "en" });
  const chosen = join(dir, "chosen.patch");
  assert.deepEqual(await withChooser("desktop_undo_preview", args, "Save reverse patch",
    (t) => submitChooser(t, typePath(chosen))), { value: { saved: true } });
  assert.equal(readFileSync(chosen, "utf8"), patch);
});
