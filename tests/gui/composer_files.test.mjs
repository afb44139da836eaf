// Files going with a message in the real client against the stand-in: picked through the file
// dialog (answered by the test channel), pasted as a screenshot, refused while one has failed,
// and an upload caught by a language switch, retried after the reload.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { copyFileSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { setTimeout as delay } from "node:timers/promises";
import { deflateSync } from "node:zlib";
import { scriptStandIn, sendWithEnter, standInRequests, startSignedIn, textOf, visible, waitFor } from "./lib/main-page.mjs";

let client, profile, dir;
let chat;  // the chat the first test makes; the second goes on in it
before(async () => {
  ({ client, profile } = await startSignedIn());
  dir = mkdtempSync(join(tmpdir(), "yuvo-composer-files-"));
  await waitFor(client, `document.querySelectorAll("#chats-list .chat-row").length > 3`, { what: "the chat list" });
});
after(async () => {
  await client?.stop();
  if (dir) rmSync(dir, { recursive: true, force: true });
});

const js = (value) => JSON.stringify(value);
const since = (time) => standInRequests(profile).filter((r) => r.time_ms >= time);
const uploadsByPath = (time) => since(time).filter((r) => r.method === "POST" && r.path.endsWith("/attachments/path"));
const runIdle = `document.getElementById("chat-run-state").hidden && document.getElementById("stop-chat-run").hidden`;
const chips = `[...document.querySelectorAll("#chat-pending-attachments .pending-attachment")].map((chip) => ({
  label: chip.querySelector(".attachment-label").textContent,
  state: chip.querySelector(".attachment-state").textContent,
  error: chip.classList.contains("error"),
  retry: chip.querySelector(".attachment-retry")?.textContent ?? null,
}))`;
const chipOf = (name) => `[...document.querySelectorAll("#chat-pending-attachments .pending-attachment")]
  .find((chip) => chip.querySelector(".attachment-label").textContent.startsWith(${js(name)}))`;
async function pick(paths) {
  assert.equal((await client.ctl("dialog-answer", js(paths))).code, 0);
  await waitFor(client, `!document.getElementById("attach-chat-files").disabled`, { what: "the attach button" });
  await client.eval("main", `(document.getElementById("attach-chat-files").click(), true)`);
}

// A real PNG of about 1 KB: noise does not compress, so its size is what the pixels take.
function noisePng(side) {
  const crcTable = Array.from({ length: 256 }, (_, n) => {
    let c = n;
    for (let k = 0; k < 8; k++) c = c & 1 ? 0xedb88320 ^ (c >>> 1) : c >>> 1;
    return c >>> 0;
  });
  const crc = (bytes) => {
    let c = 0xffffffff;
    for (const b of bytes) c = crcTable[(c ^ b) & 0xff] ^ (c >>> 8);
    return (c ^ 0xffffffff) >>> 0;
  };
  const chunk = (type, data) => {
    const body = Buffer.concat([Buffer.from(type, "latin1"), data]);
    const out = Buffer.alloc(body.length + 8);
    out.writeUInt32BE(data.length, 0);
    body.copy(out, 4);
    out.writeUInt32BE(crc(body), body.length + 4);
    return out;
  };
  const header = Buffer.alloc(13);
  header.writeUInt32BE(side, 0);
  header.writeUInt32BE(side, 4);
  header.set([8, 2, 0, 0, 0], 8);  // 8-bit RGB
  const rows = Buffer.alloc(side * (1 + side * 3));
  let seed = 7;
  for (let i = 0; i < rows.length; i++) {
    seed = (seed * 1103515245 + 12345) >>> 0;
    rows[i] = i % (1 + side * 3) === 0 ? 0 : seed >>> 24;
  }
  return Buffer.concat([Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]),
    chunk("IHDR", header), chunk("IDAT", deflateSync(rows)), chunk("IEND", Buffer.alloc(0))]);
}

test("a picked PNG and an empty file: ready and refused, sending waits for the refusal's removal, a pasted PNG goes as a clipboard image", async () => {
  await client.eval("main", `(document.getElementById("new-chat").click(), true)`);
  const png = join(dir, "picture.png");
  copyFileSync(join(process.env.YUVO_SOURCE_DIR ?? process.cwd(), "daemon/fixtures/artifacts/screenshot.png"), png);
  const empty = join(dir, "empty.txt");
  writeFileSync(empty, "");
  scriptStandIn(profile, {});
  const from = Date.now();
  await pick([png, empty]);
  await waitFor(client, `(() => { const c = ${chips}; return c.length === 2 && c.every((chip) => chip.state !== "В очереди" && chip.state !== "Загрузка…"); })()`,
    { what: "both chips settled" });
  assert.deepEqual((await client.eval("main", chips)).map(({ state, error, retry }) => ({ state, error, retry })), [
    { state: "Готово", error: false, retry: null },
    { state: "Пустой файл", error: true, retry: null },
  ]);
  const [upload, ...moreUploads] = uploadsByPath(from);
  assert.equal(moreUploads.length, 0);
  assert.deepEqual(upload.body, { path: png });
  chat = upload.path.split("/")[4];

  await sendWithEnter(client, "С файлами");
  await waitFor(client, `${textOf("chat-error")} !== ""`, { what: "the refusal" });
  assert.equal(await client.eval("main", textOf("chat-error")), "Не все файлы загрузились. Повторите загрузку или уберите их.");
  const messages = () => since(from).filter((r) => r.method === "POST" && r.path === `/v1/chat/chats/${chat}/messages`);
  assert.equal(messages().length, 0);

  await client.eval("main", `(${chipOf("empty.txt")}.querySelector(".pending-attachment-remove").click(), true)`);
  await waitFor(client, `${chips}.length === 1`, { what: "the empty file's chip removed" });
  scriptStandIn(profile, { run_scripts: [{ events: [
    { type: "run.started" }, { type: "final", data: { t: "Принято" } }, { type: "run.completed" },
  ] }] });
  await client.eval("main", `(document.getElementById("chat-input").dispatchEvent(new KeyboardEvent("keydown", { key: "Enter", bubbles: true, cancelable: true })), true)`);
  await waitFor(client, `${runIdle} && ${chips}.length === 0 &&
    document.querySelector("#chat-messages .message-row:last-of-type .message-content")?.textContent === "Принято"`,
  { what: "the answered message" });
  const [sent] = messages();
  assert.ok(sent, "the message was posted");
  assert.equal(sent.body.content, "С файлами");
  assert.equal(sent.body.artifact_ids.length, 1);
  // The id is the uploaded PNG's: the stored message carries it under the PNG's name.
  const page = await client.eval("main", `DesktopBridge.core.invoke("desktop_chat_messages", { chatId: ${js(chat)}, before: "", limit: 80 })`);
  const mine = page.messages.find((m) => m.role === "user" && m.content === "С файлами");
  assert.deepEqual(mine.attachments.map((a) => [a.artifact_id, a.name]), [[sent.body.artifact_ids[0], "picture.png"]]);

  const pasted = noisePng(18);
  assert.ok(pasted.length > 900 && pasted.length < 1200, `${pasted.length} bytes`);
  const pasteFrom = Date.now();
  await client.eval("main", `(() => {
    const bytes = Uint8Array.from(atob(${js(pasted.toString("base64"))}), (c) => c.charCodeAt(0));
    const data = new DataTransfer();
    data.items.add(new File([bytes], "image.png", { type: "image/png" }));
    const event = new Event("paste", { bubbles: true, cancelable: true });
    Object.defineProperty(event, "clipboardData", { value: data });
    document.getElementById("chat-input").dispatchEvent(event);
    return true;
  })()`);
  await waitFor(client, `(() => { const c = ${chips}; return c.length === 1 && c[0].state === "Готово"; })()`, { what: "the pasted chip" });
  const clipboard = since(pasteFrom).filter((r) => r.method === "POST" && r.path.includes("/attachments/"));
  assert.deepEqual(clipboard.map((r) => r.path), [`/v1/chat/chats/${chat}/attachments/clipboard`]);
  assert.equal(clipboard[0].body.data_url, `data:image/png;base64,${pasted.toString("base64")}`);
  await client.eval("main", `(document.querySelector("#chat-pending-attachments .pending-attachment-remove").click(), true)`);
  await waitFor(client, `${chips}.length === 0`, { what: "the pasted chip removed" });
});

// Last in the file: it leaves the page in English. The first upload is held 30 s, not 5: it
// must still be under way when "Retry" is pressed after the reload, which on a loaded machine
// can take well over 5 s, and once it ends the client forgets the file's selection.
test("a language switch during a slow upload brings the chip back failed; retrying uploads the same path", async (t) => {
  assert.ok(chat, "the first test made the chat");
  const png = join(dir, "slow.png");
  copyFileSync(join(process.env.YUVO_SOURCE_DIR ?? process.cwd(), "daemon/fixtures/artifacts/screenshot.png"), png);
  const uploadPath = `/v1/chat/chats/${chat}/attachments/path`;
  scriptStandIn(profile, { rules: [{ method: "POST", path: uploadPath, delay_ms: 30000 }] });
  const from = Date.now();
  await pick([png]);
  await waitFor(client, `${chips}.length === 1 && ${chips}[0].state === "Загрузка…"`, { what: "the uploading chip" });
  // The held upload has arrived (the log is written on arrival); the retry goes unheld.
  for (let i = 0; i < 300 && uploadsByPath(from).length === 0; i++) await delay(100);
  assert.equal(uploadsByPath(from).length, 1);
  scriptStandIn(profile, {});
  await client.eval("main", `(() => {
    const select = document.getElementById("settings-language");
    select.value = "en";
    select.dispatchEvent(new Event("change"));
    return true;
  })()`);
  await waitFor(client, `document.documentElement.lang === "en" && document.readyState === "complete" && ${visible("app-shell")} && ${chips}.length === 1`,
    { what: "the English page with the chip" });
  assert.deepEqual(await client.eval("main", `${chips}.map(({ error, retry }) => ({ error, retry }))`), [{ error: true, retry: "Retry" }]);
  const retryFrom = Date.now();
  await client.eval("main", `(${chipOf("slow.png")}.querySelector(".attachment-retry").click(), true)`);
  await waitFor(client, `${chips}.length === 1 && ${chips}[0].state === "Done"`, { what: "the retried upload done" });
  const [first, ...rest] = uploadsByPath(from);
  const retried = uploadsByPath(retryFrom);
  assert.equal(rest.length, 1, JSON.stringify(rest.map((r) => r.path)));
  assert.equal(retried.length, 1);
  assert.deepEqual(first.body, { path: png });
  assert.deepEqual(retried[0].body, first.body);
  assert.equal(retried[0].path, first.path);
  t.diagnostic(`retried ${retried[0].time_ms - first.time_ms} ms after the first upload began`);
});
