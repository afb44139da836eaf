// Screen control in the real client on the X server the stand-in captures: the permission
// dialog, the source chooser and the stop bar over the screen (its place, its window-manager
// hints, clicks passing through it), the ways control ends (the stop shortcut within 3 s however
// control began, in the call window too), a stop the service refuses, overlapping starts from
// both windows, and the page's own screen capture, which is always refused.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { setTimeout as delay } from "node:timers/promises";
import { scriptStandIn, standInRequests, startSignedIn, waitFor, waitForRequests } from "./lib/main-page.mjs";
import { approveFirstSource } from "./lib/screen-control.mjs";
import { requireXdotool } from "./lib/xdotool.mjs";

let client;
let profile;
let requests = [];
before(async () => {
  requireXdotool();
  ({ client, profile } = await startSignedIn());
});
after(async () => { await client?.stop(); });

const windows = () => client.json("windows");
const windowOf = async (label) => (await windows()).find((w) => w.label === label);
async function until(check, what, timeoutMs = 20_000) {
  const end = Date.now() + timeoutMs;
  while (!(await check())) {
    if (Date.now() > end) throw new Error(`timed out waiting for ${what}`);
    await delay(50);
  }
}
const invoke = (label, command, args) =>
  client.eval(label, `DesktopBridge.core.invoke(${JSON.stringify(command)}, ${JSON.stringify(args)})`);
const clickIn = (selector) =>
  client.eval("main", `(document.querySelector(${JSON.stringify(selector)}).click(), true)`);
const control = (extra = {}) => scriptStandIn(profile, { screen_requests: requests, ...extra });
const indicatorShown = () => client.eval("main", `!document.querySelector(".screen-access-indicator").hidden`);

// A request from the model, approved in the dialog, the first monitor picked.
async function startControl(id, reason = "Покажу, где эта настройка") {
  requests = [...requests, { id, chat_id: "chat-trip", mode: "control", reason }];
  control();
  const { asked, rows } = await approveFirstSource(client);
  await until(async () => (await windowOf("screen-stop"))?.visible === true, "the stop bar");
  await until(indicatorShown, "the access indicator");
  return { asked, rows };
}

async function controlEnded(what, timeoutMs = 20_000) {
  const end = Date.now() + timeoutMs;
  await until(async () => !(await windowOf("screen-stop")), `${what}: the bar to go`, timeoutMs);
  await until(async () => !(await indicatorShown()), `${what}: the indicator to hide`, Math.max(0, end - Date.now()));
}

test("an approved control request tops the screen with a click-through bar", async () => {
  const { asked, rows } = await startControl("gui-control-1");
  assert.deepEqual(asked, { title: "Разрешить работу с экраном?", reason: "Покажу, где эта настройка" });
  assert.equal(rows[0], "Экран 1 · 1920×1200");
  assert.equal((await windowOf("main")).visible, true);

  const bar = await windowOf("screen-stop");
  assert.equal(bar.title, "Управление · YuvoAI");
  assert.deepEqual([bar.width, bar.height, bar.x, bar.y], [580, 72, 670, 16]);
  assert.deepEqual(
    [bar.decorated, bar.resizable, bar.keep_above, bar.skip_taskbar, bar.accept_focus, bar.transparent, bar.click_through],
    // No compositor under Xvfb: the bar is opaque there rather than see-through over black.
    [false, false, true, true, false, false, true]);
  const info = execFileSync("xwininfo", ["-id", String(bar.xid)]).toString();
  assert.match(info, /Absolute upper-left X:\s+670\n/);
  assert.match(info, /Absolute upper-left Y:\s+16\n/);
  assert.match(info, /Width: 580\n/);
  assert.match(info, /Height: 72\n/);
  const props = execFileSync("xprop", ["-id", String(bar.xid)]).toString();
  assert.match(props, /_NET_WM_STATE\(ATOM\) = .*_NET_WM_STATE_ABOVE/);
  assert.match(props, /_NET_WM_STATE\(ATOM\) = .*_NET_WM_STATE_SKIP_TASKBAR/);
  assert.match(props, /Client accepts input or input focus: False/);
  assert.match(props, /_MOTIF_WM_HINTS\(_MOTIF_WM_HINTS\) = 0x2, 0x0, 0x0/);

  const start = standInRequests(profile).filter((r) => r.path === "/v1/computer/start").at(-1);
  const body = JSON.parse(start.body_text);
  assert.deepEqual(body.control_window, { hwnd: bar.xid, kind: "indicator", pid: client.pid });
  assert.equal(body.mode, "control");
  assert.equal(body.source_type, "monitor");

  // A click on the bar lands in the main page beneath it.
  const main = await windowOf("main");
  execFileSync("xdotool", ["windowmove", String(main.xid), "0", "0"]);
  await until(async () => { const m = await windowOf("main"); return m.x === 0 && m.y === 0; }, "the main window at 0,0");
  await client.eval("main", `(window.__downs = [], addEventListener("mousedown",
    (e) => window.__downs.push([e.clientX, e.clientY]), true), true)`);
  execFileSync("xdotool", ["mousemove", "960", "40", "click", "1"]);
  await waitFor(client, `window.__downs.length > 0`, { what: "the click beneath the bar" });
  assert.deepEqual(await client.eval("main", "window.__downs"), [[960, 40]]);

  // The model points at something: the main window shows it.
  control({ screen_annotations: [{ id: "gui-point-1", pointer: { x: 0.5, y: 0.25 } }] });
  await waitFor(client, `document.querySelector("dialog.screen-point-dialog")?.open === true`,
    { what: "the pointer dialog" });

  // The language changes without a reload: the bar is retitled and its page follows.
  await invoke("main", "desktop_set_language", { language: "en" });
  await until(async () => (await windowOf("screen-stop")).title === "Stop control · YuvoAI", "the English title");
  await until(async () => await client.eval("screen-stop", `document.getElementById("state").textContent`)
    === "Yuvo is using your computer", "the bar's English text");
  await invoke("main", "desktop_set_language", { language: "ru" });
  await until(async () => await client.eval("screen-stop", `document.getElementById("state").textContent`)
    === "Dov управляет компьютером", "the bar's Russian text");

  await clickIn(".screen-access-indicator button");
  await controlEnded("switching access off");
});

const barSays = () => client.eval("screen-stop", `document.getElementById("state").textContent`);
const stateReads = (from) => standInRequests(profile).slice(from)
  .filter((r) => r.method === "GET" && r.path === "/v1/computer/state").length;

test("a close the service refuses keeps the bar and the indicator, and the next close ends control", async () => {
  await startControl("gui-control-2");
  // The bar's page hears the failure once it has loaded.
  await client.waitLoad("screen-stop");
  control({ rules: [
    { method: "POST", path: "/v1/computer/call/stop", status: 500, body: `{"detail":"down"}` },
    { method: "POST", path: "/v1/computer/stop", status: 500, body: `{"detail":"down"}` },
  ] });
  const closed = await client.ctl("close", "screen-stop");
  assert.equal(closed.code, 0, closed.stderr);
  await until(async () => await barSays() === "Остановить не удалось", "the bar to say the stop failed");
  // Control goes on, and everything that shows it stays, also after the main window's next
  // look at the state and the bar's own.
  const from = standInRequests(profile).length;
  await until(() => stateReads(from) >= 2, "two more reads of the state");
  assert.equal((await windowOf("screen-stop"))?.visible, true);
  assert.equal(await indicatorShown(), true);
  assert.equal((await invoke("main", "desktop_computer", { action: "state" })).active, true);

  control();
  assert.equal((await client.ctl("close", "screen-stop")).code, 0);
  await controlEnded("closing the bar again");
});

test("Ctrl+Alt+Esc ends control within 3 s, however it was started", async () => {
  await startControl("gui-control-3");
  execFileSync("xdotool", ["key", "ctrl+alt+Escape"]);
  await controlEnded("the stop shortcut", 3000);
  const state = await invoke("main", "desktop_computer", { action: "state" });
  assert.equal(state.active, false);

  // Started by the command alone: the main window never learnt of it and follows nothing.
  const started = await invoke("main", "desktop_computer",
    { action: "start", chatId: "chat-trip", mode: "control", sourceType: "monitor" });
  assert.equal(started.active, true);
  await until(async () => (await windowOf("screen-stop"))?.visible === true, "the bar");
  execFileSync("xdotool", ["key", "ctrl+alt+Escape"]);
  await until(async () => !(await windowOf("screen-stop")), "the bar to go", 3000);
  // With no bar up nothing reads the state: two of the main window's polls for requests pass
  // without one.
  const from = standInRequests(profile).length;
  const since = Date.now();
  await waitForRequests(profile, (r) => r.time_ms >= since && r.path === "/v1/computer/requests/pending",
    { count: 2, what: "two polls for requests" });
  assert.equal(stateReads(from), 0);
});

test("control starts from both windows at once share one bar", async () => {
  assert.deepEqual(await invoke("main", "desktop_open_call", { chatId: "chat-trip", mode: "video" }), { active: true });
  await client.waitLoad("call");
  const [fromMain, fromCall] = await Promise.all([
    invoke("main", "desktop_computer", { action: "start", chatId: "chat-trip", mode: "control", sourceType: "monitor" }),
    invoke("call", "desktop_computer", { action: "call_start", chatId: "chat-trip", mode: "control", sourceType: "monitor" }),
  ]);
  assert.equal(fromMain.active, true);
  assert.match(fromCall.session_id, /^[0-9a-f]{32}$/);
  const bars = (await windows()).filter((w) => w.label === "screen-stop");
  assert.equal(bars.length, 1);
  const starts = standInRequests(profile).filter((r) => r.path.endsWith("/start")).slice(-2);
  for (const s of starts) assert.equal(JSON.parse(s.body_text).control_window.hwnd, bars[0].xid);
  assert.deepEqual(await invoke("main", "desktop_computer", { action: "emergency_stop" }), { ok: true });
  await until(async () => !(await windowOf("screen-stop")), "the bar to go");
});

test("the stop shortcut during a call's control shows control off in the call window", async () => {
  if (!(await windowOf("call"))) {
    assert.deepEqual(await invoke("main", "desktop_open_call", { chatId: "chat-trip", mode: "video" }), { active: true });
    await client.waitLoad("call");
  }
  const inCall = (expression, what, timeoutMs = 60_000) => waitFor(client, expression, { label: "call", what, timeoutMs });
  await inCall(`!document.getElementById("screen-toggle").hidden && !document.getElementById("screen-toggle").disabled`,
    "the screen button");
  await client.eval("call", `(document.getElementById("screen-toggle").click(), true)`);
  await inCall(`document.querySelectorAll("dialog.screen-source-dialog .screen-source-item").length > 0`, "the chooser");
  await client.eval("call", `(() => {
    [...document.querySelectorAll(".screen-source-item")].find((row) => row.textContent.startsWith("Экран 1")).click();
    document.querySelector(".screen-source-actions button:not(.secondary)").click();
    return true;
  })()`);
  await inCall(`!document.getElementById("trainer-toggle").hidden && !document.getElementById("trainer-status").hidden`,
    "control granted");
  await until(async () => (await windowOf("screen-stop"))?.visible === true, "the bar");

  const pressed = Date.now();
  execFileSync("xdotool", ["key", "ctrl+alt+Escape"]);
  await until(async () => !(await windowOf("screen-stop")), "the bar to go", 3000);
  await inCall(`document.getElementById("trainer-toggle").hidden && document.getElementById("trainer-status").hidden`,
    "control off in the call", Math.max(1, 3000 - (Date.now() - pressed)));
  // Stopping control ends the share too: the page takes its screen back.
  await waitForRequests(profile, (r) => r.time_ms >= pressed && r.path === "/v1/computer/call/stop",
    { what: "the call's stop" });
});

test("a page's own screen capture is refused even after a click", async () => {
  const main = await windowOf("main");
  const place = await client.eval("main", `(() => {
    const b = document.createElement("button");
    b.id = "capture-probe";
    b.textContent = "capture";
    Object.assign(b.style, { position: "fixed", left: "300px", top: "300px", zIndex: 99999 });
    window.__capture = null;
    b.addEventListener("click", () => navigator.mediaDevices.getDisplayMedia({ video: true })
      .then(() => { window.__capture = "granted"; }, (e) => { window.__capture = e.name; }));
    document.body.append(b);
    return [310, 310];
  })()`);
  execFileSync("xdotool", ["mousemove", String(main.x + place[0]), String(main.y + place[1]), "click", "1"]);
  await waitFor(client, `window.__capture !== null`, { what: "the capture's outcome" });
  assert.equal(await client.eval("main", "window.__capture"), "NotAllowedError");
});
