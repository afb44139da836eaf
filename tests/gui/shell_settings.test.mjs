// The settings commands of the main page against the real client: language, application
// state and onboarding, start at login and the update channel, each on a fresh profile.
import { test } from "node:test";
import assert from "node:assert/strict";
import { existsSync, readFileSync, writeFileSync, mkdirSync, realpathSync } from "node:fs";
import { join } from "node:path";
import { startClient, clientBin } from "./lib/client.mjs";

const russian = { LANG: "ru_RU.UTF-8", LANGUAGE: "ru" };
const identifier = "com.brunalvestokir.yuvoai.desktop";

const prefsFile = (client) =>
  join(client.profile.env.XDG_CONFIG_HOME, identifier, "desktop-preferences-v1.json");
const autostartFile = (client) =>
  join(client.profile.env.XDG_CONFIG_HOME, "autostart", "yuvoai-desktop.desktop");
const invoke = (client, command, args = {}) =>
  client.eval("main", `DesktopBridge.core.invoke(${JSON.stringify(command)}, ${JSON.stringify(args)})`);
const invokeError = (client, command, args = {}) =>
  client.evalError("main", `DesktopBridge.core.invoke(${JSON.stringify(command)}, ${JSON.stringify(args)})`);

async function withClient(fn, options = {}) {
  const client = await startClient({ env: russian, ...options });
  try {
    await fn(client);
  } finally {
    await client.stop();
  }
}

test("the language is stored, retitles the tray and reaches a listening page", () => withClient(async (client) => {
  await client.eval("main", `(window.__languages = [],
    DesktopBridge.event.listen("desktop-language-changed", (e) => __languages.push(e.payload)), null)`);
  for (const bad of ["EN", "en-US", " en", ""])
    assert.match(await invokeError(client, "desktop_set_language", { language: bad }), /desktop_language_invalid/);
  assert.equal(existsSync(prefsFile(client)), false);
  assert.deepEqual(await client.eval("main", "__languages"), []);

  assert.deepEqual(await invoke(client, "desktop_set_language", { language: "en" }), { language: "en" });
  assert.equal(JSON.parse(readFileSync(prefsFile(client), "utf8")).language, "en");
  assert.deepEqual((await client.json("tray")).items.map((i) => i.label), ["Open YuvoAI", "Quit"]);
  let seen = [];
  for (let i = 0; i < 50 && seen.length === 0; i++) {
    seen = await client.eval("main", "__languages");
    if (seen.length === 0) await new Promise((resolve) => setTimeout(resolve, 100));
  }
  assert.deepEqual(seen, [{ language: "en" }]);
}));

test("a fresh profile: the application state, onboarding with start at login, the channel", () => withClient(async (client) => {
  const state = await invoke(client, "desktop_app_state");
  assert.deepEqual(state, {
    ok: true, version: "0.2.85", platform: "windows", local_projects_supported: true,
    native_screen_supported: false, workspace_capability_opt_in: true,
    workspace_git_supported: false, mcp_stdio_supported: false, onboarding_complete: false,
    autostart: false, autostart_status_error: false, background_start: false, tray: true,
    update_channel: "stable",
  });
  assert.equal(existsSync(prefsFile(client)), false);

  assert.deepEqual(await invoke(client, "desktop_complete_onboarding", { autostart: true }),
    { ok: true, onboarding_complete: true, autostart: true, autostart_warning: null });
  const entry = readFileSync(autostartFile(client), "utf8");
  assert.match(entry, /^Name=YuvoAI Desktop$/m);
  const exec = entry.match(/^Exec=(.*)$/m)[1];
  assert.ok(exec.endsWith(" --background"), exec);
  assert.equal(exec, `"${realpathSync(clientBin)}" --background`);
  assert.equal((await invoke(client, "desktop_app_state")).onboarding_complete, true);

  assert.match(await invokeError(client, "desktop_set_update_channel", { channel: "beta" }),
    /desktop_update_channel_invalid/);
  assert.deepEqual(await invoke(client, "desktop_set_update_channel", { channel: "candidate" }),
    { ok: true, update_channel: "candidate" });
  assert.equal(JSON.parse(readFileSync(prefsFile(client), "utf8")).update_channel, "candidate");
  assert.equal((await invoke(client, "desktop_app_state")).update_channel, "candidate");

  assert.deepEqual(await invoke(client, "desktop_set_autostart", { enabled: false }), { ok: true, autostart: false });
  assert.equal(existsSync(autostartFile(client)), false);
}));

// Root reads any folder whatever its mode: a regular file where the autostart folder
// belongs is what makes it unreadable here.
test("an unreadable autostart folder is reported by the state and fails the switch", () => withClient(async (client) => {
  mkdirSync(client.profile.env.XDG_CONFIG_HOME, { recursive: true });
  writeFileSync(join(client.profile.env.XDG_CONFIG_HOME, "autostart"), "not a folder");
  const state = await invoke(client, "desktop_app_state");
  assert.equal(state.autostart, false);
  assert.equal(state.autostart_status_error, true);
  assert.match(await invokeError(client, "desktop_set_autostart", { enabled: true }),
    /desktop_autostart_status_failed/);
}));
