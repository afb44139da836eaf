// The main window's wiring against its installers: app.js runs on the real page with the bridge
// refusing every command, so each installer checks the collaborators the shell gives it. A key
// misspelt in a copy of app.js stops the install with the module and the key named, where it
// would otherwise switch a feature off without a word.
import { test } from "node:test";
import assert from "node:assert/strict";
import { original, runShell } from "./app-shell.mjs";

test("the shell gives every installer exactly the collaborators it declares", async () => {
  assert.equal(await runShell(original), null);
});

test("a misspelt or missing collaborator key in a copy of app.js stops the install, naming module and key", async () => {
  // [what app.js says, what the copy says, the error]
  const cases = [
    ["  taskDeleted: (taskId) =>", "  taskDelete: (taskId) =>", /^installChatView: unknown collaborator "taskDelete"$/],
    ["    refreshPatches: (taskId) =>", "    refreshPatch: (taskId) =>", /^installWorkView panes: unknown collaborator "refreshPatch"$/],
    ["  busyChanged: () =>", "  busyChange: () =>", /^installModelPicker: unknown collaborator "busyChange"$/],
    ["  followsBottom: (list) =>", "  // followsBottom: (list) =>", /^installChatView: missing collaborator "followsBottom"$/],
    ["errorText: readableError, authenticated: isAuthenticated, timers: pollTimers });",
      "errorText: readableError, authenticate: isAuthenticated, timers: pollTimers });",
      /^installComputer: unknown collaborator "authenticate"$/],
  ];
  for (const [line, copy, expected] of cases) {
    assert.equal(original.split(line).length, 2, `app.js says ${line} once`);
    const error = await runShell(original.replace(line, copy));
    assert.ok(error, `${copy}: the copy installs`);
    assert.match(error.message, expected);
    console.log(`caught: ${error.message}`);
  }
});
