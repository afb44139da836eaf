// The projects pane, the device card, the sidebar's projects and the access menu in the real
// client against the seeded stand-in, with its request log read back.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { mkdirSync } from "node:fs";
import { join } from "node:path";
import { setTimeout as delay } from "node:timers/promises";
import { pageRoundTrip, scriptStandIn, startSignedIn, textOf, waitFor, waitForRequests } from "./lib/main-page.mjs";
import { requireXdotool } from "./lib/xdotool.mjs";

let client;
let profile;
before(async () => {
  ({ client, profile } = await startSignedIn());
  await client.eval("main", `(document.getElementById("manage-projects").click(), true)`);
  await waitFor(client, `document.querySelectorAll("#projects-list .project-card").length === 4`,
    { what: "the four project cards" });
});
after(async () => { await client?.stop(); });

const logged = (method, path) => client.requestLog().filter((r) => r.method === method && r.path === path);
const run = (script) => client.eval("main", `(() => { ${script}; return true; })()`);
// Clicks the button with exactly this text under `selector`, without waiting for what it does.
const clickText = (selector, text) =>
  run(`const b = [...document.querySelectorAll(${JSON.stringify(selector + " button")})]
    .find((n) => n.textContent === ${JSON.stringify(text)});
    if (!b) throw new Error("no button " + ${JSON.stringify(text)});
    setTimeout(() => b.click(), 300)`);
const texts = (selector) => client.eval("main", `[...document.querySelectorAll(${JSON.stringify(selector)})].map((n) => n.textContent)`);

test("the pane shows the running device, the four projects with their trust, and the sidebar lists them", async () => {
  assert.equal(await client.eval("main", `document.querySelector("#endpoint-card strong").textContent`), "Компьютер подключён");
  assert.deepEqual(await texts("#projects-list .project-card h3"), ["demo-project", "landing-site", "notes", "sandbox"]);
  assert.deepEqual(await texts("#projects-list .trust-state"),
    ["Готов к работе", "Ожидает допуска к работе", "Нужно подтвердить доступ", "Ожидает подключения"]);
  assert.deepEqual(await client.eval("main", `[...document.querySelectorAll("#projects-list .trust-state")].map((n) => n.className)`),
    ["trust-state ok", "trust-state warn", "trust-state warn", "trust-state neutral"]);
  assert.deepEqual(await texts("#sidebar-project-list .sidebar-project"), ["demo-project", "landing-site", "notes", "sandbox"]);
  assert.equal(await client.eval("main", `document.getElementById("add-project").disabled`), false);
});

test("a picked folder becomes a fifth card; a dismissed pick refreshes nothing", async () => {
  const folder = join(profile.root, "Новый проект");
  mkdirSync(folder);
  assert.equal((await client.ctl("dialog-answer", JSON.stringify([folder]))).code, 0);
  await run(`document.getElementById("add-project").click()`);
  await waitFor(client, `document.querySelectorAll("#projects-list .project-card").length === 5`, { what: "the fifth card" });
  assert.deepEqual(logged("POST", "/v1/workspaces").map((r) => r.body), [{ display_name: "Новый проект", path: folder }]);

  // A refresh reads the pairing too; the device alone is also read by the shell's own poller.
  const reads = logged("GET", "/v1/local-device/pairing").length;
  assert.equal((await client.ctl("dialog-answer", "null")).code, 0);
  await run(`document.getElementById("add-project").click()`);
  // The button comes back once the pick is handled; a refresh the page asked for by then has
  // reached the stand-in when a read asked after it has its answer.
  await waitFor(client, `!document.getElementById("add-project").disabled`);
  await pageRoundTrip(client);
  assert.equal(logged("GET", "/v1/local-device/pairing").length, reads);
});

test("only the browser switch changed sends one integrations change with both values", async () => {
  await run(`const s = document.getElementById("windows-permission-workspace");
    s.value = "ws-demo"; s.dispatchEvent(new Event("change"))`);
  assert.deepEqual(await client.eval("main", `["execution", "browser", "mcp"].map((k) => document.getElementById("windows-project-" + k).checked)`),
    [true, true, true]);
  await run(`document.getElementById("windows-project-browser").click()`);
  await run(`document.getElementById("windows-project-save").click()`);
  await waitFor(client, `document.querySelectorAll("#projects-list .project-card").length === 5
    && !document.getElementById("windows-project-browser").checked
    && !document.getElementById("windows-project-save").disabled`, { what: "the saved permissions" });
  const changes = logged("POST", "/v1/workspaces/ws-demo/integrations");
  assert.equal(changes.length, 1);
  assert.equal(changes[0].body_text, '{"browser":false,"mcp":true}');
  assert.equal(logged("POST", "/v1/workspaces/ws-demo/execution").length, 0);
});

test("a mode chosen in the access menu is saved, shown, and closes the menu; a refused one shows the service's mode", async () => {
  await run(`document.getElementById("access-trigger").click()`);
  await waitFor(client, `document.getElementById("access-menu").open && document.querySelectorAll("#access-options [role=radio]").length === 3`);
  await run(`document.querySelector('[data-mode="full"]').click()`);
  await waitFor(client, `!document.getElementById("access-menu").open && ${textOf("access-label")} === "Полный доступ"`,
    { what: "the full-access label and a closed menu" });
  assert.deepEqual(logged("PATCH", "/v1/access").map((r) => r.body_text), ['{"mode":"full"}']);

  scriptStandIn(profile, { rules: [{ method: "PATCH", path: "/v1/access", status: 400, body: '{"detail":"access_mode_refused"}' }] });
  await run(`document.getElementById("access-trigger").click()`);
  await waitFor(client, `document.getElementById("access-menu").open`);
  await run(`document.querySelector('[data-mode="auto"]').click()`);
  await waitFor(client, `${textOf("access-error")} !== ""`, { what: "the access error" });
  assert.equal(await client.eval("main", `document.querySelector('[aria-checked="true"]').dataset.mode`), "full");
  assert.equal(await client.eval("main", textOf("access-label")), "Полный доступ");
  scriptStandIn(profile, {});
});

test("a working folder missing from the list is offered as unavailable until another is chosen", async () => {
  scriptStandIn(profile, { rules: [{ method: "GET", path: "/v1/workspaces", status: 200,
    body: JSON.stringify({ workspaces: [{ workspace_id: "ws-site", display_name: "landing-site" }] }) }] });
  await run(`document.getElementById("access-menu").open = false`);
  await run(`document.getElementById("access-trigger").click()`);
  const unavailable = (id) => `[...document.getElementById(${JSON.stringify(id)}).options]
    .filter((o) => o.dataset.unavailable === "true" && o.disabled && o.value === "ws-demo" && o.textContent === "Недоступная папка").length`;
  await waitFor(client, `${unavailable("access-workspace")} === 1 && ${unavailable("task-workspace")} === 1`,
    { what: "the unavailable folder in both selects" });
  assert.equal(await client.eval("main", textOf("access-error")),
    "Рабочая папка недоступна или была заменена. Выберите её заново в меню разрешений.");
  await run(`const s = document.getElementById("access-workspace"); s.value = "ws-site"; s.dispatchEvent(new Event("change"))`);
  await waitFor(client, `${unavailable("access-workspace")} + ${unavailable("task-workspace")} === 0 && ${textOf("access-error")} === ""`,
    { what: "the unavailable folder gone" });
  assert.equal(logged("PATCH", "/v1/access").at(-1).body_text, '{"workspace_id":"ws-site"}');
  scriptStandIn(profile, {});
});

test("a protected path is added and removed", async () => {
  await run(`document.getElementById("access-protect").click()`);
  await waitFor(client, `document.getElementById("access-protection-dialog").open`);
  await run(`document.getElementById("access-protected-path").value = "  /srv/keep  ";
    document.getElementById("access-protection-form").requestSubmit()`);
  await waitFor(client, `[...document.querySelectorAll("#access-protected-list li span")].some((n) => n.textContent === "/srv/keep")`,
    { what: "the new protected path" });
  const added = logged("PATCH", "/v1/access").at(-1).body.protected_paths;
  assert.equal(added.at(-1), "/srv/keep");
  await run(`[...document.querySelectorAll("#access-protected-list li")].find((li) => li.firstChild.textContent === "/srv/keep")
    .querySelector("button").click()`);
  await waitFor(client, `![...document.querySelectorAll("#access-protected-list li span")].some((n) => n.textContent === "/srv/keep")`,
    { what: "the path removed" });
  assert.deepEqual(logged("PATCH", "/v1/access").at(-1).body.protected_paths, added.slice(0, -1));
  await run(`document.getElementById("access-protection-dialog").close()`);
});

// The page's confirmation is WebKit's own dialog, answered here with the keyboard. While it
// shows, the page's scripts wait for it and cannot be asked whether it is up: so the page's
// `confirm` first sends a read the stand-in logs, and the key goes once that read has come.
async function armConfirmNote() {
  await run(`if (!window.__noteConfirm) {
    const ask = window.confirm;
    window.__noteConfirm = true;
    window.confirm = (text) => {
      window.DesktopBridge.core.invoke("desktop_workspaces").catch(() => {});
      return ask.call(window, text);
    };
  }`);
  const count = logged("GET", "/v1/workspaces").length + 1;
  return () => waitForRequests(profile, (r) => r.method === "GET" && r.path === "/v1/workspaces",
    { count, what: "the confirmation" });
}
async function answerConfirmWithKey(key) {
  const ids = execFileSync("xdotool", ["search", "--sync", "--pid", String(client.child.pid)], { timeout: 20_000 })
    .toString().trim().split("\n");
  const states = await client.json("windows");
  const main = states.find((w) => w.label === "main");
  // The main window is the one the size matches; other ids of the process are GTK's own.
  let target = ids[0];
  for (const id of ids) {
    const geometry = execFileSync("xdotool", ["getwindowgeometry", id]).toString();
    if (geometry.includes(`${main.width}x${main.height}`)) target = id;
  }
  execFileSync("xdotool", ["windowfocus", "--sync", target]);
  await delay(500);
  execFileSync("xdotool", ["key", key]);
}

test("unpairing asks the user for real: declined sends nothing, accepted unpairs", async () => {
  requireXdotool();
  let asked = await armConfirmNote();
  await clickText("#endpoint-card", "Отключить компьютер");
  await asked();
  await answerConfirmWithKey("Escape");
  await waitFor(client, `true`);
  await delay(500);
  assert.equal(logged("POST", "/v1/local-device/unpair").length, 0);

  asked = await armConfirmNote();
  await clickText("#endpoint-card", "Отключить компьютер");
  await asked();
  await answerConfirmWithKey("Return");
  await waitFor(client, `document.querySelector("#endpoint-card strong").textContent === "Этот компьютер"`,
    { what: "the unpaired card" });
  assert.equal(logged("POST", "/v1/local-device/unpair").length, 1);
  assert.equal(await client.eval("main", `document.getElementById("add-project").disabled`), true);
  assert.deepEqual(await texts("#endpoint-card button"), ["Подключить компьютер"]);
});
