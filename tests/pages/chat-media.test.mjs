import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { installDom } from "./dom.mjs";

let page;
let media;
let workMedia;
before(async () => {
  page = installDom();
  media = await import("../../desktop-ui/chat-media.js");
  workMedia = await import("../../desktop-ui/work-media.js");
});
after(() => page.close());

const settle = () => new Promise((resolve) => setImmediate(resolve));
const id161 = "a".repeat(161);

test("artifactRef reads the three link forms on the back end's host only", () => {
  const cases = [
    ["/v1/ws/w1/artifacts/a1/download", { ws_id: "w1", artifact_id: "a1" }],
    ["/v1/w_2/artifacts/a-2/download?x=1", { ws_id: "w_2", artifact_id: "a-2" }],
    ["/api/ws/w3/artifacts/a3/download#frag", { ws_id: "w3", artifact_id: "a3" }],
    ["  /v1/ws/artifacts/a1/download  ", { ws_id: "ws", artifact_id: "a1" }],
    ["HTTPS://backend.test:8443/v1/ws/w1/artifacts/a1/download?t=1", { ws_id: "w1", artifact_id: "a1" }],
    ["http://backend.test/api/ws/w1/artifacts/a1/download", { ws_id: "w1", artifact_id: "a1" }],
    ["https://evil.test/v1/ws/w1/artifacts/a1/download", null],
    ["https://backend.test.evil.test/v1/ws/w1/artifacts/a1/download", null],
    [`/v1/ws/w1/artifacts/${id161}/download`, null],
    [`/v1/ws/${"w".repeat(160)}/artifacts/${"a".repeat(160)}/download`, { ws_id: "w".repeat(160), artifact_id: "a".repeat(160) }],
    ["/v1/ws/w1/artifacts/a.1/download", null],
    ["/v1/ws/w1/artifacts/a1/download/more", null],
    ["v1/ws/w1/artifacts/a1/download", null],
    ["https://[bad/v1/ws/w1/artifacts/a1/download", null],
    // The address parser drops tabs and joins backslashes as slashes.
    ["https://backend.test/v1/ws/w1/arti\tfacts/a1/download", { ws_id: "w1", artifact_id: "a1" }],
    ["https://backend.test\\v1\\ws\\w1\\artifacts\\a1\\download", { ws_id: "w1", artifact_id: "a1" }],
    ["https://backend.test/v1/ws/w1/artifact%73/a1/download", null],
    [null, null],
  ];
  for (const [input, expected] of cases) assert.deepEqual(media.artifactRef(input), expected, String(input));
});

test("mediaKind: mime, then name, then the record's hints; SVG never inline", () => {
  const cases = [
    [{ mime: "image/svg+xml", name: "a.png" }, ""],
    [{ mime: "image/png" }, "image"],
    [{ name: "SHOT.PNG" }, "image"],
    [{ isImage: true }, "image"],
    [{ mime: "video/mp4" }, "video"],
    [{ name: "clip.mov" }, "video"],
    [{ preview_kind: "video" }, "video"],
    [{ name: "voice.m4a" }, "audio"],
    [{ mime: "AUDIO/OGG" }, "audio"],
    [{ name: "doc.pdf", media_kind: "document" }, "document"],
    [{ name: "doc.pdf" }, ""],
    [null, ""],
  ];
  for (const [record, kind] of cases) assert.equal(media.mediaKind(record), kind, JSON.stringify(record));
});

test("normalizeMedia takes artifact media links out of prose and merges records", () => {
  const cases = [
    {
      name: "a video link becomes a card named Видео",
      content: "Смотри [video](/v1/ws/w1/artifacts/v1/download)",
      text: "Смотри",
      records: [{ ws_id: "w1", artifact_id: "v1", media_kind: "video", name: "" }],
    },
    {
      name: "another label stays a link unless the artifact is attached",
      content: "[report](/v1/ws/w1/artifacts/r1/download)",
      text: "[report](/v1/ws/w1/artifacts/r1/download)",
      records: [],
    },
    {
      name: "an attached artifact's link leaves the text",
      content: "see [report](/v1/ws/w1/artifacts/r1/download)",
      attachments: [{ artifact_id: "r1", name: "report.pdf" }],
      text: "see",
      records: [{ artifact_id: "r1", name: "report.pdf", ws_id: "w1" }],
    },
    {
      name: "an image on the back end's host with a query; another host untouched",
      content: "![](https://backend.test/v1/ws/w1/artifacts/i1/download?sig=1) ![](https://cdn.test/v1/ws/w1/artifacts/i2/download)",
      text: "![](https://cdn.test/v1/ws/w1/artifacts/i2/download)",
      records: [{ ws_id: "w1", artifact_id: "i1", media_kind: "image", name: "" }],
    },
    {
      name: "code is never searched",
      content: "`[video](/v1/ws/w/artifacts/a/download)`\n\n```\n[video](/v1/ws/w/artifacts/b/download)\n```",
      text: "`[video](/v1/ws/w/artifacts/a/download)`\n\n```\n[video](/v1/ws/w/artifacts/b/download)\n```",
      records: [],
    },
    {
      name: "two entries of one artifact: first values win, gaps filled",
      attachments: [
        { artifact_id: "a1", ws_id: "w", name: "first" },
        { artifactId: "a1", ws_id: "w", name: "second", mime: "image/png" },
      ],
      text: "",
      records: [{ artifact_id: "a1", ws_id: "w", name: "first", mime: "image/png", artifactId: "a1" }],
    },
    {
      name: "a file entry without an id shows once",
      attachments: [{ name: "old.txt", file_ref: "f1" }, { name: "old.txt", file_ref: "f1" }, { size: 3 }],
      text: "",
      records: [{ name: "old.txt", file_ref: "f1", artifact_id: "" }],
    },
    {
      name: "removing links leaves at most one blank line",
      content: "a\n\n[video](/v1/ws/w/artifacts/v/download)\n\nb",
      text: "a\n\nb",
      records: [{ ws_id: "w", artifact_id: "v", media_kind: "video", name: "" }],
    },
    {
      name: "prose before a code span keeps its plain link; a link after the code is taken out",
      content: "see [doc](https://example.com) and `[x](/v1/ws/w/artifacts/c/download)`\n\n![shot](/v1/ws/w/artifacts/i/download) end",
      text: "see [doc](https://example.com) and `[x](/v1/ws/w/artifacts/c/download)`\n\n end",
      records: [{ ws_id: "w", artifact_id: "i", media_kind: "image", name: "shot" }],
    },
    {
      name: "a link broken by a code span is no link; the next one still is",
      content: "![](/v1/ws/w/artifacts/i/download?`x`) and ![](/v1/ws/w/artifacts/j/download)",
      text: "![](/v1/ws/w/artifacts/i/download?`x`) and",
      records: [{ ws_id: "w", artifact_id: "j", media_kind: "image", name: "" }],
    },
    {
      name: "ids come from download_url; the workspace argument fills the gap",
      attachments: [{ download_url: "/api/ws/w9/artifacts/d1/download" }, { id: "d2" }],
      workspace: "wsx",
      text: "",
      records: [
        { ws_id: "w9", artifact_id: "d1", download_url: "/api/ws/w9/artifacts/d1/download" },
        { id: "d2", artifact_id: "d2", ws_id: "wsx" },
      ],
    },
  ];
  for (const c of cases) {
    const result = media.normalizeMedia(c.content ?? "", c.attachments ?? [], c.workspace ?? "");
    assert.equal(result.text, c.text, c.name);
    assert.deepEqual(result.attachments, c.records, c.name);
  }
});

test("eventAttachments gathers the event's own id, items and id list", () => {
  const records = media.eventAttachments({
    output_artifact_id: "o1", name: "out.png", kind: "image",
    items: [{ artifact_id: "i1" }, { name: "no id" }],
    artifact_ids: ["l1", "o1", "bad id"],
  });
  assert.deepEqual(records.map((r) => r.artifact_id), ["o1", "i1", "l1"]);
  assert.equal(records[0].media_kind, "image");
});

test("a media card: hostile name as text, loading, retry, saving", async () => {
  const resolved = [];
  let failResolve = true;
  const saves = [];
  const card = media.mediaCard(
    { artifact_id: "a1", name: "<img src=x onerror=alert(1)>.png", mime: "image/png" },
    {
      resolve: async (item) => {
        resolved.push(item.artifact_id);
        if (failResolve) throw new Error("gone");
        return "blob:yuvoai://localhost/1";
      },
      save: (item) => new Promise((resolve, reject) => saves.push({ item, resolve, reject })),
    },
  );
  page.document.body.appendChild(card);
  assert.equal(card.querySelectorAll("img").length, 1);
  assert.equal(card.querySelector(".chat-media-name").textContent, "<img src=x onerror=alert(1)>.png");
  assert.equal(card.querySelector(".chat-media-status").textContent, "Загрузка…");
  await settle();
  const problem = card.querySelector(".chat-media-problem");
  assert.equal(problem.hidden, false);
  assert.equal(card.querySelector(".chat-media-status").textContent, "");
  failResolve = false;
  card.querySelector(".chat-media-retry").click();
  await settle();
  assert.deepEqual(resolved, ["a1", "a1"]);
  assert.equal(problem.hidden, true);
  assert.equal(card.querySelector("img").getAttribute("src"), "blob:yuvoai://localhost/1");

  const download = card.querySelector(".chat-media-download");
  const status = card.querySelector(".chat-media-status");
  for (const [outcome, text] of [["saved", "Сохранено"], ["cancelled", ""], ["failed", "Не удалось скачать. Повторите попытку."]]) {
    download.click();
    assert.equal(download.disabled, true);
    assert.equal(status.textContent, "Сохраняю…");
    const pending = saves.shift();
    if (outcome === "failed") pending.reject(new Error("disk"));
    else pending.resolve({ ok: true, cancelled: outcome === "cancelled" });
    await settle();
    assert.equal(status.textContent, text, outcome);
    assert.equal(download.disabled, false);
  }
  card.remove();
});

test("cards without an id or kind are file cards; SVG is never an image", () => {
  const cases = [
    [{ name: "x.png", file_ref: "f" }, "Файл недоступен", true],
    [{ artifact_id: "s1", name: "logo.svg", mime: "image/svg+xml" }, "Скачать", false],
    [{ artifact_id: "d1", name: "doc.pdf" }, "Скачать", false],
  ];
  for (const [record, title, disabled] of cases) {
    const card = media.mediaCard(record, { resolve: async () => "x", save: async () => ({}) });
    assert.equal(card.querySelector(".chat-media-body").hidden, true, record.name);
    assert.equal(card.querySelector("img, video, audio"), null);
    const button = card.querySelector(".chat-media-download");
    assert.equal(button.title, title);
    assert.equal(button.disabled, disabled);
  }
});

test("the image viewer opens on Enter once loaded and removes itself on close", async () => {
  const card = media.mediaCard({ artifact_id: "a1", name: "p.png" }, { resolve: async () => "data:image/png;base64,AA==", save: async () => ({}) });
  page.document.body.appendChild(card);
  await settle();
  const image = card.querySelector("img");
  const key = new page.window.KeyboardEvent("keydown", { key: "Enter", cancelable: true });
  image.dispatchEvent(key);
  assert.equal(key.defaultPrevented, true);
  const dialog = page.document.querySelector("dialog.chat-media-lightbox");
  assert.ok(dialog.open);
  assert.equal(dialog.querySelector("img").alt, "p.png");
  dialog.querySelector(".chat-media-close").click();
  assert.equal(page.document.querySelector("dialog.chat-media-lightbox"), null);
  card.remove();
});

test("reconcileMessages moves kept nodes instead of re-creating them", () => {
  const root = page.document.createElement("div");
  const [a, b, c, d] = ["a", "b", "c", "d"].map((t) => Object.assign(page.document.createElement("p"), { textContent: t }));
  const img = page.document.createElement("img");
  b.appendChild(img);
  root.append(a, b, c);
  media.reconcileMessages(root, [c, b, d]);
  assert.deepEqual([...root.children], [c, b, d]);
  assert.equal(b.lastChild, img);
  media.reconcileMessages(root, []);
  assert.equal(root.children.length, 0);
});

test("reconcileMessages ends with exactly the wanted nodes, whatever the lists were", () => {
  const doc = page.document;
  const pool = Array.from({ length: 12 }, (_, i) => Object.assign(doc.createElement("p"), { id: `n${i}` }));
  let seed = 7;
  const random = (n) => {
    seed = (seed * 1103515245 + 12345) % 2147483648;
    return seed % n;
  };
  const pick = () => pool.filter(() => random(3) > 0).sort(() => random(3) - 1);
  const named = (nodes) => nodes.map((node) => node.id).join(" ");
  for (let round = 0; round < 300; round++) {
    const root = doc.createElement("div");
    const before = pick();
    root.append(...before);
    root.insertBefore(doc.createTextNode("gap"), root.firstChild);
    const wanted = pick();
    media.reconcileMessages(root, wanted);
    assert.equal(named([...root.children]), named(wanted), `from "${named(before)}"`);
    assert.equal(root.firstChild.nodeValue, "gap", "text between rows is not the reconciler's");
  }
});

test("reconcileMessages moves nothing when a live list sheds its head and grows its tail", () => {
  const doc = page.document;
  const rows = Array.from({ length: 8 }, (_, i) => Object.assign(doc.createElement("p"), { textContent: `row ${i}` }));
  const root = doc.createElement("div");
  root.append(...rows.slice(0, 5));
  const watch = new page.window.MutationObserver(() => {});
  watch.observe(root, { childList: true });
  media.reconcileMessages(root, rows.slice(2, 8));
  const records = watch.takeRecords();
  assert.deepEqual([...root.children], rows.slice(2, 8));
  assert.deepEqual(records.flatMap((r) => [...r.removedNodes]), rows.slice(0, 2));
  assert.deepEqual(records.flatMap((r) => [...r.addedNodes]), rows.slice(5, 8));
  media.reconcileMessages(root, rows.slice(2, 8));
  assert.equal(watch.takeRecords().length, 0, "the same list again changes nothing");
});

test("createWorkMedia caches cards, evicts past 300, groups viewed images, clears", async () => {
  const calls = [];
  const invoke = async (name, args) => {
    calls.push({ name, args });
    return name === "desktop_preview_chat_artifact" ? { media_url: `blob:${args.artifactId}` } : { cancelled: false };
  };
  const handle = workMedia.createWorkMedia({ invoke, tr: (await import("../../desktop-ui/ui-locale.js")).tr });
  const [first] = handle.render([{ artifact_id: "i0", name: "0.png" }], "c1", "s");
  assert.ok(first.classList.contains("work-image"));
  assert.equal(first.dataset.artifactId, "i0");
  await settle();
  assert.deepEqual(calls[0], { name: "desktop_preview_chat_artifact", args: { chatId: "c1", artifactId: "i0", media: true } });
  assert.equal(handle.render([{ artifact_id: "i0", name: "0.png" }], "c1", "s")[0], first);
  assert.deepEqual(handle.render([{ artifact_id: "i0" }], "c1", "s", new Set(["i0"])), []);

  first.querySelector(".chat-media-download").click();
  await settle();
  assert.deepEqual(calls.at(-1), { name: "desktop_save_chat_artifact", args: { chatId: "c1", artifactId: "i0", suggestedName: "0.png" } });

  for (let i = 1; i <= 300; i++) handle.render([{ artifact_id: `f${i}`, name: `${i}.txt` }], "c1", "s");
  assert.notEqual(handle.render([{ artifact_id: "i0", name: "0.png" }], "c1", "s")[0], first);

  const images = ["v1", "v2", "v3"].map((id) => handle.render([{ artifact_id: id, name: `${id}.png` }], "c1", "s")[0]);
  const file = handle.render([{ artifact_id: "doc", name: "doc.txt" }], "c1", "s")[0];
  const one = handle.viewed([images[0], file], "run");
  assert.equal(one[1], file);
  assert.equal(one[0].querySelector(".work-viewed-label").textContent, "Просмотрено изображение");
  const three = handle.viewed([file, ...images], "run");
  assert.equal(three[0], one[0]);
  assert.equal(three[0].querySelector(".work-viewed-label").textContent, "Просмотрены изображения (3)");
  assert.deepEqual([...three[0].querySelector(".work-viewed-gallery").children], images);
  assert.deepEqual(handle.viewed([file], "run"), [file]);

  handle.clear();
  assert.notEqual(handle.render([{ artifact_id: "v1", name: "v1.png" }], "c1", "s")[0], images[0]);
  assert.notEqual(handle.viewed([images[0]], "run")[0], one[0]);
});
