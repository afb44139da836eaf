// Files and links of chat messages in the real client against the seeded stand-in: a chip
// opens the preview of its kind, "↓" saves where the dialog answered, and a link reaches the
// desktop's browser (a recorder here) while the page stays where it is.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { mkdtempSync, readFileSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { recordLinks } from "./lib/link-recorder.mjs";
import { scriptStandIn, startSignedIn, waitFor } from "./lib/main-page.mjs";

let client, profile, openedLines, dir;
before(async () => {
  ({ client, profile } = await startSignedIn({ prepare: (p) => { openedLines = recordLinks(p); } }));
  dir = mkdtempSync(join(tmpdir(), "yuvo-files-"));
  await waitFor(client, `document.querySelectorAll("#chats-list .chat-row").length > 5`, { what: "the chat list" });
});
after(async () => {
  await client?.stop();
  if (dir) rmSync(dir, { recursive: true, force: true });
});

const openChat = async (title) => {
  await client.eval("main", `(() => {
    const row = [...document.querySelectorAll("#chats-list .chat-row")].find((r) => r.textContent.includes(${JSON.stringify(title)}));
    row.click();
    return true;
  })()`);
  await waitFor(client, `document.getElementById("chat-messages").textContent.length > 0 && !!document.querySelector("#chat-messages .message-row")`,
    { what: `the chat "${title}"` });
};
const chip = (name) => `[...document.querySelectorAll("#chat-messages .attachment-chip")].find((c) => c.title.startsWith(${JSON.stringify(name)}))`;

// Clicks the chip of `name` and answers the preview dialog once it shows the file.
async function preview(name) {
  await waitFor(client, `!!${chip(name)}`, { what: `the chip of ${name}` });
  await client.eval("main", `(${chip(name)}.click(), true)`);
  const shown = await waitFor(client, `(() => {
    const dialog = document.getElementById("artifact-preview-dialog");
    const body = document.getElementById("artifact-preview-body");
    if (!dialog.open || body.textContent === "Открываем файл…") return null;
    const image = body.querySelector("img");
    return { title: document.getElementById("artifact-preview-title").textContent,
      text: body.querySelector("pre")?.textContent ?? null, image: image ? image.src.slice(0, 22) : null,
      note: body.querySelector(".history-window-note")?.textContent ?? null,
      unsupported: body.querySelector(".artifact-preview-unsupported")?.textContent ?? null };
  })()`, { what: `the preview of ${name}` });
  await client.eval("main", `(document.getElementById("artifact-preview-close").click(), true)`);
  return shown;
}

test("chips preview text in part, an image, and a kind that cannot be shown", async () => {
  await openChat("Заметки по релизу");
  const log = await preview("build-log.txt");
  assert.equal(log.title, "build-log.txt");
  assert.ok(log.text.startsWith("[00001] сборка:"), log.text.slice(0, 40));
  assert.equal(log.note, "Показана часть файла.");
  const pdf = await preview("report.pdf");
  assert.equal(pdf.unsupported, "Этот файл можно сохранить и открыть в подходящей программе.");
  assert.equal(pdf.text, null);

  await openChat("Длинная переписка");
  const picture = await preview("снимок.bmp");
  assert.equal(picture.image, "data:image/svg+xml;bas");
});

test("\"↓\" saves the file where the dialog answered", async () => {
  await openChat("Заметки по релизу");
  const target = join(dir, "журнал сборки.txt");
  assert.equal((await client.ctl("dialog-answer", JSON.stringify([target]))).code, 0);
  await waitFor(client, `!!${chip("build-log.txt")}`, { what: "the chip" });
  const save = `${chip("build-log.txt")}.parentElement.querySelector(".attachment-mini")`;
  // The button is disabled while the command runs.
  await client.eval("main", `new Promise((resolve) => {
    const button = ${save};
    button.click();
    const wait = () => (button.disabled ? setTimeout(wait, 20) : resolve(true));
    wait();
  })`);
  assert.equal(await client.eval("main", `document.getElementById("chat-error")?.textContent ?? ""`), "");
  const line = client.requestLog().find((l) => l.path.endsWith("/save-path"));
  assert.equal(line.path, "/v1/chat/chats/chat-markdown/artifacts/art-build-log/save-path");
  assert.deepEqual(line.body, { path: target });
  const fixture = join(process.env.YUVO_SOURCE_DIR ?? process.cwd(), "daemon/fixtures/artifacts/build-log.txt");
  assert.deepEqual(readFileSync(target), readFileSync(fixture));
});

test("a link in a message reaches the browser as its normalised address; the page stays", async () => {
  const written = "https://Example.COM/docs/../guide?q=1";
  scriptStandIn(profile, { chat_edits: [
    { id: "link-1", chat_id: "chat-pinned", op: "add", role: "assistant", content: `Подробнее: [руководство](${written})` },
  ] });
  await openChat("Закреплённые идеи");
  const link = `[...document.querySelectorAll("#chat-messages a")].find((a) => a.textContent === "руководство")`;
  await waitFor(client, `!!${link}`, { what: "the link" });
  await client.eval("main", `(${link}.click(), true)`);
  assert.deepEqual(await openedLines(1), [new URL(written).href]);
  assert.equal(await client.eval("main", "location.href"), "yuvoai://localhost/index.html");
});
