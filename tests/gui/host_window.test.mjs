// The main window as the host shows it, and the test-control verbs around it.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { existsSync, readFileSync } from "node:fs";
import { join } from "node:path";
import { startClient } from "./lib/client.mjs";
import { requireXdotool } from "./lib/xdotool.mjs";

let client;
before(async () => { client = await startClient(); });
after(async () => { await client?.stop(); });

const mainWindow = async () => (await client.json("windows")).find((w) => w.label === "main");

test("the main window is shown at the own origin with its title and size", async () => {
  const main = await mainWindow();
  assert.equal(main.visible, true);
  assert.equal(main.minimized, false);
  assert.equal(main.title, "YuvoAI Desktop");
  assert.equal(main.uri, "yuvoai://localhost/index.html");
  assert.equal(main.width, 1440);
  assert.equal(main.height, 960);
});

test("the page API is in place before the page's own scripts", async () => {
  const shape = await client.eval("main", `({
    core: Object.keys(DesktopBridge.core),
    event: Object.keys(DesktopBridge.event),
    plugins: ["autostart", "dialog", "shell", "updater"].map((p) => Object.keys(DesktopBridge[p])),
    // The page's controller has run once its icon placeholders are drawn.
    ready: document.querySelector("[data-icon]") === null && document.querySelector("svg.icon") !== null,
  })`);
  assert.deepEqual(shape.core, ["invoke"]);
  assert.deepEqual(shape.event, ["listen", "unlisten", "emit", "emitTo"]);
  assert.deepEqual(shape.plugins, [
    ["isEnabled", "enable", "disable"],
    ["message", "ask", "confirm", "open", "save"],
    ["execute", "spawn", "kill", "write", "open"],
    ["check", "download", "install", "downloadAndInstall"],
  ]);
  assert.equal(shape.ready, true);
});

test("eval reports a throw and a rejection as errors", async () => {
  assert.match(await client.evalError("main", `(() => { throw new Error("thrown here"); })()`), /thrown here/);
  assert.match(await client.evalError("main", `Promise.reject("rejected here")`), /rejected here/);
  assert.match(await client.evalError("nowhere", "1"), /window not found: nowhere/);
});

test("a snapshot of the page is a PNG of the window's size", async () => {
  const file = join(client.profile.root, "main.png");
  const shot = await client.json("snapshot", "main", file);
  assert.equal(shot.width, 1440);
  assert.equal(shot.height, 960);
  assert.ok(existsSync(file));
  assert.deepEqual([...readFileSync(file).subarray(0, 8)], [0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]);
});

test("Ctrl +/-/= and Ctrl+wheel reach the page but never zoom it", async () => {
  requireXdotool();
  await client.eval("main", `(window.__guiInput = [],
    addEventListener("keydown", (e) => e.ctrlKey && __guiInput.push(e.key)),
    addEventListener("wheel", (e) => e.ctrlKey && __guiInput.push("wheel"), { passive: true }), null)`);
  const [id] = execFileSync("xdotool", ["search", "--name", "^YuvoAI Desktop$"]).toString().trim().split("\n");
  execFileSync("xdotool", ["windowfocus", "--sync", id]);
  execFileSync("xdotool", ["mousemove", "--window", id, "300", "300"]);
  for (const key of ["ctrl+plus", "ctrl+equal", "ctrl+KP_Add", "ctrl+minus", "ctrl+KP_Subtract"])
    execFileSync("xdotool", ["key", "--window", id, key]);
  execFileSync("xdotool", ["keydown", "ctrl", "click", "--repeat", "3", "4", "click", "--repeat", "3", "5", "keyup", "ctrl"]);
  // Bounded wait for the input to arrive, then the page must still be at 100 %.
  let state;
  for (let i = 0; i < 50; i++) {
    state = await client.eval("main", "({ seen: __guiInput.length, ratio: devicePixelRatio, width: innerWidth, scale: visualViewport.scale })");
    if (state.seen >= 11) break;
    await new Promise((resolve) => setTimeout(resolve, 100));
  }
  assert.ok(state.seen >= 11, `the page saw ${state.seen} of 11 inputs`);
  assert.deepEqual({ ratio: state.ratio, width: state.width, scale: state.scale }, { ratio: 1, width: 1440, scale: 1 });
});

// No tray host runs under Xvfb; the tray is still described to the channel. Its items and
// handlers are the shell's (shell_tray.test.mjs); "quit" would end this client.
test("tray input naming no item or no button is refused", async () => {
  const r = await client.ctl("tray-menu", "nowhere");
  assert.equal(r.code, 1);
  assert.match(r.stderr, /no tray menu item nowhere/);
  const bad = await client.ctl("tray-event", "click", "sideways", "up");
  assert.equal(bad.code, 1);
  assert.equal((await client.ctl("tray-event", "click", "left", "up")).code, 0);
});

test("a dialog answer can be preset", async () => {
  assert.equal((await client.ctl("dialog-answer", '["/tmp/a.txt"]')).code, 0);
  assert.equal((await client.ctl("dialog-answer", "null")).code, 0);
  assert.equal((await client.ctl("dialog-answer", '{"not":"a list"}')).code, 1);
});

test("the close button hides the main window instead of closing it", async () => {
  assert.deepEqual(await client.json("close", "main"), { closed: false });
  const main = await mainWindow();
  assert.equal(main.visible, false);
  // The page stays alive behind the hidden window, and showing it again works.
  assert.deepEqual(await client.eval("main", `DesktopBridge.core.invoke("desktop_show_main")`), { ok: true });
  assert.equal((await mainWindow()).visible, true);
});

test("the channel refuses unknown verbs and wrong arguments", async () => {
  const r = await client.ctl("frobnicate");
  assert.equal(r.code, 2);
  assert.match(r.stderr, /usage/);
});
