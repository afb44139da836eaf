// The chat and work commands from the real page against the seeded stand-in.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { startSignedIn, waitFor } from "./lib/main-page.mjs";

let client;
before(async () => {
  ({ client } = await startSignedIn());
});
after(async () => { await client?.stop(); });

const invoke = (name, args) =>
  client.eval("main", `DesktopBridge.core.invoke(${JSON.stringify(name)}, ${JSON.stringify(args ?? {})})`);
// A rejection as its error text, so the test can compare it.
const outcome = (name, args) =>
  client.eval("main", `DesktopBridge.core.invoke(${JSON.stringify(name)}, ${JSON.stringify(args)})
    .then(() => "resolved", (e) => String(e && e.message ? e.message : e))`);

test("the chat list shows the seed", async () => {
  const { chats } = await invoke("desktop_chats");
  const ids = chats.map((c) => c.id);
  for (const id of ["chat-markdown", "chat-long", "chat-pinned", "chat-archived", "chat-empty", "chat-voice"])
    assert.ok(ids.includes(id), id);
  assert.equal(ids[0], "chat-pinned");
});

test("a message sent to the Markdown chat ends with its reply as the newest two", async () => {
  const sent = await invoke("desktop_send_chat_message",
    { chatId: "chat-markdown", content: "Привет", clientMessageId: "u_0123456789abcdef0123456789abcdef", artifactIds: [] });
  assert.ok(sent.run_id);
  await waitFor(client, `DesktopBridge.core.invoke("desktop_chat_active_run", { chatId: "chat-markdown" })
    .then((r) => r.active === false)`, { what: "the run's end" });
  const page = await invoke("desktop_chat_messages", { chatId: "chat-markdown", before: "", limit: 80 });
  const [question, reply] = page.messages.slice(-2);
  assert.equal(question.content, "Привет");
  assert.equal(question.role, "user");
  assert.equal(reply.role, "assistant");
  assert.equal(reply.id, sent.assistant_id);
  assert.match(reply.content, /Привет/);
});

test("a 180-line read of the 400-line file", async () => {
  const { repository } = await invoke("desktop_task_repository_read",
    { taskId: "task-ready", path: "data/log-400.txt", start: 0, limit: 180 });
  assert.equal(repository.lines.length, 180);
  assert.equal(repository.lines[179], "180: 180 info request handled in 13 ms");
  assert.equal(repository.next_start, 181);
});

test("a dot-segment chat id is denied before any request", async () => {
  assert.equal(await outcome("desktop_delete_chat", { chatId: ".." }), "desktop_daemon_path_denied");
});
