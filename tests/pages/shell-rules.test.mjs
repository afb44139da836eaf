import { test } from "node:test";
import assert from "node:assert/strict";
import {
  newItemShortcutApplies,
  settingsPaneId,
  settingsSection,
  setupWarningCode,
  workInProgress,
} from "../../desktop-ui/shell-rules.js";
import { short } from "../../desktop-ui/page-utils.js";

test("settings sections: unknown names open general; workspace panes keep their ids", () => {
  const cases = [
    ["general", "general", "settings-general"],
    ["projects", "projects", "view-projects"],
    ["integrations", "integrations", "view-integrations"],
    ["mcp", "mcp", "settings-mcp"],
    ["account", "account", "settings-account"],
    ["about", "about", "settings-about"],
    ["About", "general", "settings-general"],
    ["chat", "general", "settings-general"],
    ["", "general", "settings-general"],
    [undefined, "general", "settings-general"],
    ["__proto__", "general", "settings-general"],
  ];
  for (const [name, section, pane] of cases) {
    assert.equal(settingsSection(name), section, String(name));
    assert.equal(settingsPaneId(settingsSection(name)), pane, String(name));
  }
});

test("start-up warning: a change failure wins over a failed status query", () => {
  const cases = [
    [{ autostart_warning: "desktop_autostart_enable_failed", autostart_status_error: true }, "desktop_autostart_enable_failed"],
    [{ autostart_warning: null, autostart_status_error: true }, true],
    [{ autostart_warning: null, autostart_status_error: false }, false],
    [{ autostart_warning: "", autostart_status_error: false }, false],
    [{ autostart: true }, undefined],
    [null, undefined],
  ];
  for (const [state, expected] of cases) assert.equal(setupWarningCode(state), expected, JSON.stringify(state));
});

test("Ctrl+N and Cmd+N start a new item only when signed in with the settings closed", () => {
  const open = { settingsOpen: false, authenticated: true };
  const cases = [
    [{ ctrlKey: true, key: "n" }, open, true],
    [{ metaKey: true, key: "N" }, open, true],
    [{ ctrlKey: true, key: "т" }, open, false],
    [{ key: "n" }, open, false],
    [{ ctrlKey: true, key: "m" }, open, false],
    [{ ctrlKey: true, key: "n" }, { settingsOpen: true, authenticated: true }, false],
    [{ ctrlKey: true, key: "n" }, { settingsOpen: false, authenticated: false }, false],
    [{ ctrlKey: true, key: "n" }, { settingsOpen: false, authenticated: undefined }, false],
  ];
  for (const [event, state, expected] of cases) {
    assert.equal(newItemShortcutApplies(event, state), expected, JSON.stringify([event, state]));
  }
});

test("work in progress holds back an update", () => {
  const idle = {
    chatAnswering: false,
    chatSending: false,
    voiceBusy: false,
    pendingAttachments: 0,
    chatInput: "",
    taskGoal: "",
    repoEditOpen: false,
    taskPhase: "",
  };
  assert.equal(workInProgress(idle), false);
  assert.equal(workInProgress({ ...idle, chatInput: " \n\t " }), false);
  assert.equal(workInProgress({ ...idle, taskPhase: "completed" }), false);
  const busy = [
    { chatAnswering: true },
    { chatSending: true },
    { voiceBusy: true },
    { pendingAttachments: 1 },
    { chatInput: " draft " },
    { taskGoal: "goal" },
    { repoEditOpen: true },
    { taskPhase: "planning" },
    { taskPhase: "running" },
    { taskPhase: "executing" },
    { taskPhase: "reviewing" },
  ];
  for (const change of busy) assert.equal(workInProgress({ ...idle, ...change }), true, JSON.stringify(change));
});

test("short cuts long texts to the limit with an ellipsis", () => {
  const cases = [
    [["abc"], "abc"],
    [["x".repeat(80)], "x".repeat(80)],
    [["x".repeat(81)], "x".repeat(79) + "…"],
    [["abcdef", 4], "abc…"],
    [["😀😀😀", 2], "😀…"],
    [[null], ""],
    [[12345, 3], "12…"],
  ];
  for (const [args, expected] of cases) assert.equal(short(...args), expected, JSON.stringify(args));
});
