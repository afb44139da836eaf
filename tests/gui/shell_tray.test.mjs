// Started at login ("--background"): the main window stays hidden, the tray brings it back,
// closing only hides it, and a second launch hands over to the running client.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { spawn } from "node:child_process";
import { join } from "node:path";
import { startClient, clientBin } from "./lib/client.mjs";

// The page pushes its own language as it loads; Russian keeps the stored default.
const russian = { LANG: "ru_RU.UTF-8", LANGUAGE: "ru" };

let client;
before(async () => { client = await startClient({ args: ["--background"], env: russian }); });
after(async () => { await client?.stop(); });

const mainWindow = async () => (await client.json("windows")).find((w) => w.label === "main");

test("a background start keeps main hidden and builds the tray in the stored language", async () => {
  const windows = await client.json("windows");
  assert.deepEqual(windows.map((w) => [w.label, w.visible]), [["main", false]]);
  assert.deepEqual(await client.json("tray"), {
    tooltip: "YuvoAI Desktop",
    items: [{ id: "open", label: "Открыть YuvoAI" }, { id: "quit", label: "Выйти" }],
  });
});

test("only releasing the left button over the icon shows and focuses main", async () => {
  for (const [kind, button, state] of [["click", "right", "up"], ["click", "right", "down"],
    ["click", "left", "down"], ["click", "middle", "up"], ["double-click", "left", "up"]]) {
    assert.equal((await client.ctl("tray-event", kind, button, state)).code, 0);
    assert.equal((await mainWindow()).visible, false, `${kind} ${button} ${state}`);
  }
  assert.equal((await client.ctl("tray-event", "click", "left", "up")).code, 0);
  const main = await mainWindow();
  assert.equal(main.visible, true);
  assert.equal(main.focused, true);
});

test("closing main hides it and the client keeps running; the open item brings it back", async () => {
  assert.deepEqual(await client.json("close", "main"), { closed: false });
  assert.equal((await mainWindow()).visible, false);
  assert.equal(client.child.exitCode, null);
  assert.equal((await client.ctl("tray-menu", "open")).code, 0);
  assert.equal((await mainWindow()).visible, true);
  assert.deepEqual(await client.json("close", "main"), { closed: false });
});

// The arguments are ignored, so none may keep the window hidden: not "--background", and
// not more of them than a hand-over message holds (10 of 120 KiB, past its 1 MiB).
const secondLaunches = [
  ["--background", ["--background"]],
  ["more than 1 MiB of arguments", Array.from({ length: 10 }, (_, i) => `--x${i}=${"a".repeat(120 * 1024)}`)],
];
for (const [name, args] of secondLaunches) {
  test(`a second launch (${name}) exits 0 without a window and the first instance shows main`, async () => {
    if ((await mainWindow()).visible) assert.deepEqual(await client.json("close", "main"), { closed: false });
    assert.equal((await mainWindow()).visible, false);
    const second = spawn(clientBin, args, {
      // A control socket of its own, so that a second process that wrongly came up could not
      // take over the first one's.
      env: { ...process.env, ...client.profile.env, ...russian,
             YUVO_TEST_CONTROL: join(client.profile.root, "second.sock") },
      stdio: "ignore",
    });
    const started = performance.now();
    const code = await new Promise((resolve) => second.once("exit", (c) => resolve(c)));
    assert.equal(code, 0);
    // A hang guard, not a speed figure: the GUI tests run side by side on a loaded machine.
    assert.ok(performance.now() - started < 20_000, "the hand-over took too long");
    let main;
    for (let i = 0; i < 50 && !(main = await mainWindow()).visible; i++)
      await new Promise((resolve) => setTimeout(resolve, 100));
    assert.equal(main.visible, true);
    assert.equal(main.focused, true);
    assert.deepEqual((await client.json("windows")).map((w) => w.label), ["main"]);
    assert.equal(client.child.exitCode, null);
  });
}
