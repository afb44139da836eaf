// Page calls through the real bridge into the dispatcher: names and argument decoding are
// checked before any body runs; framework operations pass the page-permission gate.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { startClient } from "./lib/client.mjs";

let client;
before(async () => { client = await startClient(); });
after(async () => { await client?.stop(); });

const call = (cmd, args) =>
  `DesktopBridge.core.invoke(${JSON.stringify(cmd)}, ${JSON.stringify(args ?? null)})`;

test("a synchronous command answers through the bridge", async () => {
  assert.deepEqual(await client.eval("main", call("desktop_show_main")), { ok: true });
});

test("invoke and listen work when called detached from their objects", async () => {
  const result = await client.eval("main", `(async () => {
    const { invoke } = DesktopBridge.core;
    const { listen } = DesktopBridge.event;
    const unlisten = await listen("detached-check", () => {});
    await unlisten();
    return invoke("desktop_show_main");
  })()`);
  assert.deepEqual(result, { ok: true });
});

const rejections = [
  { name: "wrong case", cmd: "desktop_Quit", args: {}, names: "desktop_Quit" },
  { name: "trailing space", cmd: "desktop_quit ", args: {}, names: "desktop_quit " },
  { name: "fractional limit", cmd: "desktop_chat_messages",
    args: { chatId: "c1", before: "m1", limit: 30.5 }, names: "`limit`" },
  { name: "missing before", cmd: "desktop_chat_messages", args: { chatId: "c1", limit: 30 },
    names: "`before`" },
  { name: "negative revision", cmd: "desktop_resume_task",
    args: { taskId: "t1", expectedRevision: -1 }, names: "`expectedRevision`" },
];
for (const c of rejections) {
  test(`rejected before any body: ${c.name}`, async () => {
    const error = await client.evalError("main", call(c.cmd, c.args));
    assert.ok(error.includes(c.names), `"${error}" should name ${c.names}`);
  });
}

const decoded = [
  { name: "update_chat with only chatId", cmd: "desktop_update_chat", args: { chatId: "c1" } },
  { name: "chat_execution_settings with chatId null", cmd: "desktop_chat_execution_settings",
    args: { chatId: null } },
];
for (const c of decoded) {
  test(`reaches its body: ${c.name}`, async () => {
    // Until the bodies land they answer "desktop_command_unavailable" (or a service error):
    // anything but a decoding error.
    const r = await client.ctl("eval", "main", `${call(c.cmd, c.args)}.then(
      (value) => ({ ok: true, value }), (error) => ({ ok: false, error: String(error) }))`);
    assert.equal(r.code, 0, r.stderr);
    const outcome = JSON.parse(r.stdout);
    if (!outcome.ok) assert.doesNotMatch(outcome.error, /invalid args|missing required key/);
  });
}

const refusedPlugins = [
  ["autostart.enable()", "plugin:autostart|enable"],
  ["autostart.isEnabled()", "plugin:autostart|is_enabled"],
  ["dialog.open({})", "plugin:dialog|open"],
  ["dialog.message('hi')", "plugin:dialog|message"],
  ["shell.execute('sh', ['-c', 'true'])", "plugin:shell|execute"],
  ["shell.open('https://example.com')", "plugin:shell|open"],
  ["updater.check()", "plugin:updater|check"],
  ["updater.downloadAndInstall(1)", "plugin:updater|download_and_install"],
];
for (const [expr, op] of refusedPlugins) {
  test(`plugin API refused by the native gate: ${expr}`, async () => {
    const error = await client.evalError("main", `DesktopBridge.${expr}`);
    assert.ok(error.includes(op), `"${error}" should name ${op}`);
  });
}

test("native events reach the listening page with their payload", async () => {
  const got = await client.eval("main", `(async () => {
    const { listen, emit, emitTo } = DesktopBridge.event;
    const seen = [];
    const done = new Promise((resolve) => listen("gui-ping", (e) => {
      seen.push(e);
      if (seen.length === 2) resolve(seen);
    }));
    await emit("gui-ping", { n: 1, text: "\\u2603 \\"quoted\\" </script>" });
    await emitTo("main", "gui-ping", [2]);
    return done;
  })()`);
  assert.deepEqual(got, [
    { event: "gui-ping", payload: { n: 1, text: '\u2603 "quoted" </script>' } },
    { event: "gui-ping", payload: [2] },
  ]);
});

test("emitting to a window that does not exist is an error", async () => {
  const error = await client.evalError("main",
    `DesktopBridge.event.emitTo("nowhere", "gui-ping", null)`);
  assert.match(error, /nowhere/);
});

test("many calls in flight each get their own answer", async () => {
  const n = await client.eval("main", `(async () => {
    const answers = await Promise.all(Array.from({ length: 500 }, () =>
      DesktopBridge.core.invoke("desktop_show_main")));
    return answers.filter((a) => a && a.ok === true).length;
  })()`);
  assert.equal(n, 500);
});
