// Page code against the native side: every command a page names is in the command table the
// build wrote, with only the argument keys it declares (the decoder ignores other keys, so a
// misspelt key would be lost silently); and every error code the native side can answer
// reaches the screen through readableError as a decided text.
import assert from "node:assert/strict";
import { readdirSync, readFileSync } from "node:fs";
import { join } from "node:path";
import { test } from "node:test";
import { readableError } from "../../desktop-ui/readable-error.js";
import { checkCalls, commandCalls, literalValues, objectKeys } from "./command-calls.mjs";

const root = process.env.YUVO_SOURCE_DIR ?? process.cwd();
const buildDir = process.env.YUVO_BUILD_DIR ?? join(root, "build");
// Missing file: the build did not write it, and the test fails here.
const table = JSON.parse(readFileSync(join(buildDir, "command-table.json"), "utf8"));

// The functions of the pages that pass their object on to one command.
const SENDERS = [{ call: "this.#audio", command: "desktop_audio" }];

function files(dir, pattern) {
  return readdirSync(dir, { recursive: true, withFileTypes: true })
    .filter((e) => e.isFile() && pattern.test(e.name))
    .map((e) => join(e.parentPath ?? e.path, e.name));
}

test("the table the build wrote holds the 101 commands with their keys and types", () => {
  assert.equal(table.length, 101);
  const login = table.find((c) => c.name === "desktop_login");
  assert.deepEqual(login.args.map((a) => [a.key, a.type, a.optional]),
    [["login", "string", false], ["password", "string", false]]);
  assert.deepEqual(table.filter((c) => c.window).length, 6);
});

test("the commands that pass many actions list each with the keys it reads and its limit", () => {
  const actions = (name) => table.find((c) => c.name === name).actions;
  assert.equal(actions("desktop_computer").length, 15);
  assert.equal(actions("desktop_audio").length, 8);
  assert.deepEqual(table.filter((c) => c.actions).map((c) => c.name), ["desktop_audio", "desktop_computer"]);
  // Only the two starts wait as long as the service holds a start open (it may ask the user).
  assert.deepEqual(actions("desktop_computer").filter((a) => a.limit !== "standard").map((a) => [a.name, a.limit]),
    [["start", "long"], ["call_start", "long"]]);
  assert.deepEqual(actions("desktop_computer").find((a) => a.name === "call_cancel").keys, ["sessionId", "generation"]);
  assert.deepEqual(actions("desktop_audio").find((a) => a.name === "state").keys, ["playbackId", "visualize"]);
  for (const command of table.filter((c) => c.actions)) {
    // The row types every key an action reads, and every key of the row is some action's.
    const rowKeys = command.args.map((a) => a.key).filter((k) => k !== "action").sort();
    const read = [...new Set(command.actions.flatMap((a) => a.keys))].sort();
    assert.deepEqual(read, rowKeys, command.name);
    assert.equal(new Set(command.actions.map((a) => a.name)).size, command.actions.length, command.name);
  }
});

test("the scanner reads the keys of the object that follows a command name", () => {
  const cases = [
    ['invoke("desktop_x", { login, password: p })', ["login", "password"]],
    ['invoke("desktop_x", {\n  // a comment, with a comma\n  "quoted": 1, nested: { inner: [1, 2] }, t: `a,${b + "}"}` })', ["quoted", "nested", "t"]],
    ["call('desktop_x', { a: f(1, 2), b: x ? { c: 1 } : null, })", ["a", "b"]],
    ['invoke("desktop_x", { ...rest, a: 1 })', null],
    ['invoke("desktop_x", args)', null],
    ['invoke("desktop_x")', null],
  ];
  for (const [source, keys] of cases) {
    const [call] = commandCalls(source);
    assert.equal(call.name, "desktop_x", source);
    assert.deepEqual(call.keys, keys, source);
  }
  assert.deepEqual(objectKeys("{ a: '}', b }", 0), ["a", "b"]);
  assert.deepEqual(commandCalls('throw new Error("desktop_x_busy"); invoke("desktop_y")').map((c) => c.name), ["desktop_y"]);

  const actions = [
    ['invoke("desktop_x", { action: "a", k: 1 })', ["a"]],
    ['invoke("desktop_x", { k: 1, action: call ? "b" : \'c\' })', ["b", "c"]],
    ['invoke("desktop_x", { action: name })', null],
    ['invoke("desktop_x", { action: f("a") })', null],
    ['invoke("desktop_x", { k: 1 })', []],
    ['invoke("desktop_x", args)', null],
  ];
  for (const [source, names] of actions) assert.deepEqual(commandCalls(source)[0].actions, names, source);
  assert.deepEqual(literalValues("'a-b'"), ["a-b"]);
  const sent = commandCalls('this.#audio({ action: "stop", playbackId: id }); this.#audio(args);', SENDERS);
  assert.deepEqual(sent.map((c) => [c.name, c.keys, c.actions]),
    [["desktop_audio", ["action", "playbackId"], ["stop"]], ["desktop_audio", null, null]]);
});

test("every command the pages name exists and gets only the keys it declares", () => {
  const pages = files(join(root, "desktop-ui"), /\.(m?js|html)$/);
  let named = 0;
  const actionsSent = new Set();
  const problems = [];
  for (const file of pages) {
    const text = readFileSync(file, "utf8");
    const calls = commandCalls(text, SENDERS);
    named += calls.length;
    for (const call of calls) for (const action of call.actions ?? []) actionsSent.add(`${call.name} ${action}`);
    problems.push(...checkCalls(text, table, file.slice(root.length + 1), SENDERS));
  }
  assert.deepEqual(problems, []);
  assert.ok(named >= 10, `only ${named} command names found: is the scanner still reading the pages?`);
  // The scanner still sees the actions, those passed through the senders among them.
  for (const seen of ["desktop_computer call_action", "desktop_computer decide", "desktop_audio stream_append",
    "desktop_audio volume"]) assert.ok(actionsSent.has(seen), seen);
});

test("a misspelt key or command name in a copy of a page module is caught", () => {
  const original = readFileSync(join(root, "desktop-ui", "app.js"), "utf8");
  assert.deepEqual(checkCalls(original, table), []);
  assert.match(original, /"desktop_set_autostart", \{ enabled:/);
  const misspelt = original.replace(/"desktop_set_autostart", \{ enabled:/, '"desktop_set_autostart", { enable:');
  const problems = checkCalls(misspelt, table, "app.js");
  assert.equal(problems.length, 1);
  assert.match(problems[0], /^app\.js:\d+: desktop_set_autostart does not declare the argument enable$/);
  console.log(`caught: ${problems[0]}`);
  const renamed = original.replace('"desktop_set_autostart"', '"desktop_set_autostrat"');
  assert.match(checkCalls(renamed, table, "app.js").join("\n"), /unknown command desktop_set_autostrat/);
});

test("an action a command does not have, or a key its action does not read, is caught", () => {
  // Found by what they hold: the modules may move between folders.
  const holding = (needle) => {
    const found = files(join(root, "desktop-ui"), /\.m?js$/).filter((f) => readFileSync(f, "utf8").includes(needle));
    assert.equal(found.length, 1, needle);
    return readFileSync(found[0], "utf8");
  };
  const player = holding('this.#audio({ action: "state", playbackId: id, visualize:');
  const trainer = holding('action: "call_cancel", sessionId, generation');
  assert.deepEqual(checkCalls(player, table, "player.js", SENDERS), []);
  assert.deepEqual(checkCalls(trainer, table, "trainer.js"), []);
  // "visualize" is a key of desktop_audio's row, but "stop" does not read it.
  const stopped = player.replace('this.#audio({ action: "state", playbackId: id, visualize:',
    'this.#audio({ action: "stop", playbackId: id, visualize:');
  const problems = checkCalls(stopped, table, "player.js", SENDERS);
  assert.equal(problems.length, 1);
  assert.match(problems[0], /^player\.js:\d+: the action stop of desktop_audio does not read the argument visualize$/);
  // Without the sender its calls are not seen at all.
  assert.deepEqual(checkCalls(stopped, table, "player.js"), []);
  const misspelt = trainer.replace('action: "call_cancel"', 'action: "call_cancle"');
  assert.match(checkCalls(misspelt, table, "trainer.js").join("\n"), /desktop_computer has no action call_cancle/);
  console.log(`caught: ${problems[0]}`);
});

// The error codes the native side can answer: every code literal of a fail(...) and every
// "desktop_…" literal that is not a command name, in src/.
function nativeErrorCodes() {
  const names = new Set(table.map((c) => c.name));
  const codes = new Set();
  for (const file of files(join(root, "src"), /\.(cpp|h)$/)) {
    const text = readFileSync(file, "utf8");
    for (const m of text.matchAll(/fail\(\s*"([a-z][a-z0-9_]*)"/g)) codes.add(m[1]);
    for (const m of text.matchAll(/"(desktop_[a-z0-9_]+)"/g)) if (!names.has(m[1])) codes.add(m[1]);
  }
  return codes;
}

const GENERAL = "Не удалось выполнить действие. Попробуйте ещё раз.";
const CONNECT = "Не удалось подключиться. Попробуйте ещё раз чуть позже.";
const CHANGED = "Данные изменились. Обновите их и повторите действие.";
const PERMISSION = "Для этого действия нет разрешения. Проверьте доступ к проекту.";
const TOO_LARGE = "Превышен допустимый размер. Уменьшите объём и попробуйте снова.";

// What the user reads for each native code. A new code fails the test until it has a row here.
const SHOWN = new Map([
  [PERMISSION, ["desktop_daemon_origin_denied", "desktop_daemon_path_denied", "desktop_method_denied",
    "desktop_preferences_dir_symlink_denied", "single_instance_peer_denied"]],
  [CONNECT, ["browser_unavailable", "desktop_command_unavailable", "desktop_daemon_request_failed",
    "desktop_daemon_response_invalid", "desktop_daemon_sidecar_unavailable", "desktop_daemon_start_failed",
    "desktop_daemon_start_timeout", "desktop_daemon_unavailable", "desktop_menu_unavailable",
    "desktop_preferences_path_unavailable", "desktop_runtime_dir_unavailable",
    "desktop_mcp_program_unavailable", "call_state_unavailable", "screen_monitor_unavailable",
    "screen_stop_window_unavailable"]],
  // The argument codes of the chat and work commands.
  [CHANGED, ["desktop_task_revision_invalid", "desktop_update_channel_changed",
    "desktop_update_candidate_changed"]],
  [TOO_LARGE, ["desktop_attachment_too_large", "desktop_chat_attachment_batch_too_large",
    "desktop_mcp_picker_limit"]],
  [GENERAL, [
    // Attachments, artifacts and reverse patches.
    "desktop_artifact_id_invalid", "desktop_artifact_target_invalid", "desktop_attachment_chat_mismatch",
    "desktop_attachment_path_invalid", "desktop_attachment_selection_expired",
    "desktop_attachment_selection_invalid", "desktop_attachment_state_poisoned", "desktop_undo_incomplete",
    "desktop_undo_patch_extension", "desktop_undo_save_failed",
    "desktop_browser_interaction_invalid", "desktop_chat_artifacts_invalid",
    "desktop_chat_client_message_id_invalid", "desktop_chat_id_invalid", "desktop_chat_message_empty",
    "desktop_chat_message_too_long", "desktop_chat_search_too_long", "desktop_chat_title_required",
    "desktop_chat_title_too_long", "desktop_confirmation_invalid", "desktop_execution_settings_invalid",
    "desktop_integration_approval_invalid", "desktop_manual_patch_id_invalid",
    "desktop_message_cursor_invalid", "desktop_operation_id_invalid", "desktop_patch_body_invalid",
    "desktop_patch_decision_invalid", "desktop_patch_id_invalid", "desktop_patch_request_id_invalid",
    "desktop_patch_scope_invalid", "desktop_repository_edit_source_invalid",
    "desktop_repository_git_action_invalid", "desktop_repository_path_invalid",
    "desktop_repository_search_invalid", "desktop_run_id_invalid", "desktop_stream_cursor_invalid",
    "desktop_task_id_invalid", "desktop_work_goal_invalid", "desktop_work_mode_invalid",
    "desktop_workspace_id_invalid", "handoff_invalid", "handoff_project_required", "invalid_chat_patch",
    // The argument and selection codes of the workspace and MCP commands.
    // The voice, call and audio commands.
    "audio_action_invalid", "audio_generation_invalid", "audio_playback_invalid", "audio_volume_invalid",
    "audio_window_invalid", "call_request_invalid", "call_settings_invalid", "call_window_required",
    "desktop_duplex_input_invalid", "desktop_voice_input_invalid", "invalid_chat_id", "voice_closed",
    // Screen sharing and control. A start that a stop overtook reads as an ended request in the
    // main window's dialog and as stopped control in the call window, before this text.
    "screen_action_invalid", "screen_request_invalid", "screen_source_invalid", "screen_window_invalid",
    "screen_control_stopped",
    "desktop_browser_origin_invalid", "desktop_git_mode_invalid", "desktop_mcp_action_invalid",
    "desktop_mcp_config_invalid", "desktop_mcp_http_invalid", "desktop_mcp_id_invalid",
    "desktop_mcp_picker_busy", "desktop_mcp_picker_expired", "desktop_mcp_picker_scope_invalid",
    "desktop_mcp_program_invalid", "desktop_mcp_stdio_invalid", "desktop_workspace_path_invalid",
    "autostart_file_unreadable", "autostart_folder_failed", "autostart_folder_unreadable",
    "autostart_path_invalid", "autostart_program_unknown", "autostart_remove_failed", "autostart_write_failed",
    "desktop_autostart_disable_failed", "desktop_autostart_enable_failed", "desktop_autostart_status_failed",
    "desktop_command_dropped", "desktop_command_failed", "desktop_credentials_invalid",
    "desktop_http_client_failed", "desktop_language_invalid", "desktop_main_thread_required",
    "desktop_preferences_dir_failed",
    "desktop_preferences_file_invalid", "desktop_preferences_invalid", "desktop_preferences_schema_invalid",
    "desktop_preferences_serialize_failed", "desktop_preferences_sync_failed", "desktop_preferences_unreadable",
    "desktop_preferences_write_failed", "desktop_runtime_descriptor_invalid", "desktop_runtime_descriptor_missing",
    "desktop_runtime_descriptor_unreadable", "desktop_update_channel_invalid", "desktop_update_install_failed",
    "desktop_update_state_poisoned", "desktop_update_check_failed",
    "desktop_update_download_or_signature_failed", "desktop_update_endpoint_invalid",
    "desktop_updater_build_failed", "desktop_update_cache_failed", "desktop_update_version_invalid",
    "desktop_update_not_checked", "desktop_update_busy", "desktop_update_signature_invalid", "desktop_work_dropped", "invalid_web_source", "single_instance_folder_failed",
    "single_instance_folder_unsafe", "single_instance_handover_failed", "single_instance_lock_failed",
    "single_instance_path_too_long", "single_instance_socket_failed", "single_instance_unreachable"]],
]);

test("every error code the native side can answer reads as a decided text", () => {
  const listed = [...SHOWN.values()].flat();
  assert.deepEqual([...nativeErrorCodes()].sort(), [...listed].sort(),
    "the native codes and this table differ: give a new code its row, drop a removed one");
  for (const [text, codes] of SHOWN) {
    for (const code of codes) {
      assert.equal(readableError(code), text, code);
      assert.equal(readableError(new Error(code)), text, code);
    }
  }
});
