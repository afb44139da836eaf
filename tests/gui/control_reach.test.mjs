// Every visible control can be reached with the pointer: with an update staged (its notice
// shown in the corner), at the smallest window and at common ones, in the chat view and in the
// work view with the tools pane closed and open, the page is asked for each button, link and
// field whether the element at its centre is the control or inside it.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { setTimeout as delay } from "node:timers/promises";
import { completeOnboarding, DEV_ACCOUNT, profileWithDevAccount, signIn, switchView, useLanguage, visible, waitFor }
  from "./lib/main-page.mjs";
import { UpdateChannel } from "./lib/update-channel.mjs";
import { resizeWindows } from "./lib/xdotool.mjs";

const SIZES = [[780, 580], [800, 600], [1440, 960], [1920, 1080]];
const js = (value) => JSON.stringify(value);

let channel;
let client;
before(async () => {
  channel = new UpdateChannel();
  await channel.start();
  channel.offer("good.tar.gz", channel.clientPackage("good.tar.gz"));
  // The page's own check at start stages the package and shows the notice.
  ({ client } = await channel.startFrom(channel.installFolder(), { language: null, profile: profileWithDevAccount() }));
  await waitFor(client, `!document.getElementById("desktop-update-notice").hidden`, { what: "the update notice" });
  await useLanguage(client, "ru");
  await completeOnboarding(client);
  await signIn(client, DEV_ACCOUNT);
  await waitFor(client, `${visible("app-shell")} && !document.getElementById("desktop-update-notice").hidden`,
    { what: "the frame with the notice" });
});
after(async () => {
  await client?.stop();
  await channel?.stop();
});

async function resize(width, height) {
  await resizeWindows(client, width, height);
  await delay(150);
}

// The controls whose centre is shown (inside the window and inside every clipping box around
// them) but answers another element there.
const covered = () => client.eval("main", `(() => {
  const name = (el) => el ? el.tagName.toLowerCase() + (el.id ? "#" + el.id : "") +
    (typeof el.className === "string" && el.className ? "." + el.className.trim().split(/\\s+/).join(".") : "") : "nothing";
  const out = [];
  // Under an open modal dialog the page is inert: only the dialog's controls can be reached.
  const scope = document.querySelector("dialog:modal") ?? document;
  for (const el of scope.querySelectorAll("button, a[href], input, select, textarea, summary")) {
    const box = el.getBoundingClientRect();
    if (box.width < 1 || box.height < 1 || !el.checkVisibility({ visibilityProperty: true })) continue;
    const x = box.left + box.width / 2;
    const y = box.top + box.height / 2;
    if (x < 0 || y < 0 || x >= innerWidth || y >= innerHeight) continue;
    let shown = true;
    for (let up = el.parentElement; up && shown; up = up.parentElement) {
      if (getComputedStyle(up).overflow === "visible") continue;
      const clip = up.getBoundingClientRect();
      shown = x >= clip.left && x < clip.right && y >= clip.top && y < clip.bottom;
    }
    if (!shown) continue;
    const hit = document.elementFromPoint(x, y);
    if (hit !== el && !el.contains(hit)) out.push(name(el) + " under " + name(hit));
  }
  return out;
})()`);

async function openChat(title) {
  const row = `[...document.querySelectorAll("#chats-list .chat-row")].find((r) => r.textContent.includes(${js(title)}))`;
  await waitFor(client, `!!${row}`, { what: `the chat ${title}` });
  await client.eval("main", `(${row}.click(), true)`);
  await waitFor(client, `document.querySelectorAll("#chat-messages .message-row").length > 0`, { what: `the chat's messages` });
}

async function openTask(id) {
  const row = `document.querySelector(${js(`#tasks-list .task-row[data-task-id="${id}"]`)})`;
  await waitFor(client, `!!${row}`, { what: `task ${id}` });
  await client.eval("main", `(${row}.click(), true)`);
  await waitFor(client, `${visible("task-content")} && document.getElementById("task-phase").textContent !== ""`, { what: `task ${id}` });
}

const views = {
  // A chat with an answer running: the stop button shows beside the send button.
  "chat view": async () => {
    await client.eval("main", `(document.getElementById("settings-dialog").open && document.getElementById("settings-close").click(), true)`);
    await switchView(client, "chat");
    await openChat("Долгий анализ логов");
    await waitFor(client, visible("stop-chat-run"), { what: "the stop button" });
  },
  "work view, tools pane closed": async () => {
    await switchView(client, "work");
    await openTask("task-running");
    // The pane opens by itself once the task's first browser page arrives: closed, it stays so.
    let closedSince = 0;
    for (const end = Date.now() + 20_000; Date.now() < end;) {
      if (await client.eval("main", visible("task-tools-panel"))) {
        await client.eval("main", `(document.getElementById("task-tools-close").click(), true)`);
        closedSince = 0;
      } else if (!closedSince) {
        closedSince = Date.now();
      } else if (Date.now() - closedSince > 2000) {
        break;
      }
      await delay(200);
    }
    assert.equal(await client.eval("main", visible("task-tools-panel")), false, "the pane stays closed");
  },
  "work view, tools pane open": async () => {
    await switchView(client, "work");
    await openTask("task-ready");
    await waitFor(client, visible("task-tools-panel"), { what: "the pane opened by the task's browser" });
  },
  // The dialog's close button sits in its corner beside each pane's head.
  "settings, projects": async () => {
    await client.eval("main", `(document.getElementById("settings").click(), true)`);
    await client.eval("main", `(document.querySelector('.settings-tab[data-settings="projects"]').click(), true)`);
    await waitFor(client, `document.getElementById("settings-dialog").open && ${visible("add-project")}`, { what: "the projects pane" });
  },
};

test("no control lies under another element at any size, with an update waiting", async () => {
  const found = [];
  for (const [name, open] of Object.entries(views)) {
    await open();
    for (const [width, height] of SIZES) {
      await resize(width, height);
      for (const item of await covered()) found.push(`${name} at ${width}×${height}: ${item}`);
    }
  }
  assert.deepEqual(found, []);
});
