// What a new user meets in the first minutes, measured in the real web view with the real
// style sheets: the sidebar at the smallest common window, task rows, pending chips in both
// themes and a message with many files.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { setTimeout as delay } from "node:timers/promises";
import { startSignedIn, switchView, waitFor } from "./lib/main-page.mjs";
import { resizeWindows } from "./lib/xdotool.mjs";

let client;
before(async () => {
  ({ client } = await startSignedIn());
});
after(async () => { await client?.stop(); });

const ev = (script) => client.eval("main", script);

async function resize(width, height) {
  await resizeWindows(client, width, height);
  await delay(150);
}

test("at 800×600 the chat view shows at least three chats without scrolling", async () => {
  await resize(800, 600);
  await waitFor(client, `document.querySelectorAll("#chats-list .chat-row").length > 5`, { what: "the chat list" });
  const shown = await ev(`(() => {
    const area = document.querySelector(".sidebar-scroll").getBoundingClientRect();
    return [...document.querySelectorAll("#chats-list .chat-row")]
      .filter((row) => { const box = row.getBoundingClientRect(); return box.top >= area.top && box.bottom <= area.bottom; }).length;
  })()`);
  assert.ok(shown >= 3, `${shown} chat rows in sight`);
});

test("task rows: the delete button has its icon and a long title ends in an ellipsis", async () => {
  await resize(1440, 960);
  await switchView(client, "work");
  await waitFor(client, `document.querySelectorAll("#tasks-list .task-row").length >= 6`, { what: "the tasks" });
  const rows = await ev(`[...document.querySelectorAll("#tasks-list .task-history-row")].map((row) => {
    const title = row.querySelector(".task-row-title");
    return { icon: row.querySelector(".task-delete-button svg") !== null, cut: title.scrollWidth > title.clientWidth,
      overflow: getComputedStyle(title).textOverflow, text: title.textContent };
  })`);
  assert.ok(rows.every((row) => row.icon), "every delete button has its icon");
  const long = rows.find((row) => row.text === "Обновить README под новую сборку");
  assert.deepEqual([long.cut, long.overflow], [true, "ellipsis"]);
  await switchView(client, "chat");
});

// WCAG relative luminance of a computed "rgb(...)" colour.
const CONTRAST = `(a, b) => {
  const lum = (text) => {
    const [r, g, b] = text.match(/[\\d.]+/g).slice(0, 3).map(Number).map((v) => v / 255)
      .map((v) => (v <= 0.03928 ? v / 12.92 : ((v + 0.055) / 1.055) ** 2.4));
    return 0.2126 * r + 0.7152 * g + 0.0722 * b;
  };
  const [x, y] = [lum(a), lum(b)].sort((p, q) => q - p);
  return (x + 0.05) / (y + 0.05);
}`;

test("pending chips: a file chip beside an image card keeps its height, the card's × shows in both themes", async () => {
  for (const theme of ["dark", "light"]) {
    await ev(`(document.documentElement.dataset.theme = ${JSON.stringify(theme)}, true)`);
    // The markup the composer's attachment row builds (a chip, an image chip with its preview).
    const measured = await ev(`(() => {
      const row = document.getElementById("chat-pending-attachments");
      const chip = (image) => {
        const item = document.createElement("span");
        item.className = image ? "pending-attachment uploaded pending-image" : "pending-attachment uploaded";
        if (image) {
          const preview = document.createElement("button");
          preview.className = "pending-image-preview";
          item.append(preview);
        }
        const label = document.createElement("span");
        label.className = "attachment-label";
        label.textContent = image ? "снимок.png" : "заметки.txt";
        const remove = document.createElement("button");
        remove.className = "pending-attachment-remove";
        remove.textContent = "×";
        item.append(label, remove);
        return item;
      };
      row.hidden = false;
      row.replaceChildren(chip(false));
      const alone = row.firstChild.getBoundingClientRect().height;
      row.replaceChildren(chip(true), chip(false));
      const beside = row.lastChild.getBoundingClientRect().height;
      const remove = getComputedStyle(row.firstChild.querySelector(".pending-attachment-remove"));
      const contrast = (${CONTRAST})(remove.color, remove.backgroundColor);
      row.replaceChildren();
      row.hidden = true;
      return { alone, beside, contrast };
    })()`);
    assert.ok(Math.abs(measured.beside - measured.alone) <= 2, `${theme}: ${measured.beside} px beside a card, ${measured.alone} px alone`);
    assert.ok(measured.contrast >= 3, `${theme}: contrast ${measured.contrast.toFixed(2)}`);
  }
});

test("a message with thirty files: the images in their own grid, then the chips, the message shorter", async () => {
  await resize(1920, 1080);
  const row = `[...document.querySelectorAll("#chats-list .chat-row")].find((r) => r.textContent.includes("Длинная переписка"))`;
  await waitFor(client, `!!${row}`, { what: "the long chat" });
  await ev(`(${row}.click(), true)`);
  const message = `[...document.querySelectorAll("#chat-messages .message-row")].find((m) => m.querySelectorAll(".message-attachments > *").length > 20)`;
  await waitFor(client, `!!${message}`, { what: "the message with thirty files" });
  const layout = await ev(`(() => {
    const box = ${message}.querySelector(".message-attachments");
    const items = [...box.children].map((child) => ({ media: child.classList.contains("chat-media"), box: child.getBoundingClientRect() }));
    const media = items.filter((item) => item.media);
    const chips = items.filter((item) => !item.media);
    return {
      height: ${message}.getBoundingClientRect().height,
      chipsBelowMedia: chips.every((chip) => media.every((card) => chip.box.top >= card.box.bottom - 0.5)),
      mediaColumns: new Set(media.map((card) => Math.round(card.box.left))).size,
      rowsTopAligned: items.every((item) => items.every((other) =>
        Math.abs(item.box.top - other.box.top) < 0.5 || item.box.top >= other.box.bottom - 0.5 || other.box.top >= item.box.bottom - 0.5)),
    };
  })()`);
  assert.equal(layout.chipsBelowMedia, true, "no chip between images");
  assert.equal(layout.mediaColumns, 3);
  assert.equal(layout.rowsTopAligned, true, "items of a row share their top");
  assert.ok(layout.height < 2000, `${layout.height} px tall`);
});
