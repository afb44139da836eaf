// The workspace, device and access commands from the real page against the seeded stand-in.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { mkdirSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { dismissChooser, submitChooser, typePath } from "./lib/chooser.mjs";
import { startSignedIn } from "./lib/main-page.mjs";

let client;
before(async () => {
  ({ client } = await startSignedIn());
});
after(async () => { await client?.stop(); });

const invoke = (name, args) =>
  client.eval("main", `DesktopBridge.core.invoke(${JSON.stringify(name)}, ${JSON.stringify(args ?? {})})`);
const logged = (method, path) =>
  client.requestLog().filter((r) => r.method === method && r.path === path);

test("an access change goes out as the one PATCH and answers the whole record", async () => {
  const answer = await invoke("desktop_set_access_preferences", { preferences: { mode: "full" } });
  assert.equal(answer.mode, "full");
  assert.equal(answer.workspace_id, "ws-demo");
  assert.ok(Array.isArray(answer.protected_paths));
  const [line] = logged("PATCH", "/v1/access");
  assert.deepEqual(["PATCH", "/v1/access", line.body], ["PATCH", "/v1/access", { mode: "full" }]);
  assert.equal(line.body_text, '{"mode":"full"}');
});

test("the seeded device runs and its four projects are listed", async () => {
  const device = await invoke("desktop_local_device_status");
  assert.equal(device.lifecycle_state, "online");
  const { workspaces } = await invoke("desktop_workspaces");
  assert.deepEqual(workspaces.map((w) => w.workspace_id), ["ws-demo", "ws-site", "ws-notes", "ws-sandbox"]);
});

test("a folder answered to the dialog becomes a project; a dismissed one sends nothing", async () => {
  const folder = join(client.profile.root, "Проект 1");
  mkdirSync(folder);
  assert.equal((await client.ctl("dialog-answer", JSON.stringify([folder]))).code, 0);
  const added = await invoke("desktop_pick_workspace_and_add");
  assert.equal(added.display_name, "Проект 1");
  const [line] = logged("POST", "/v1/workspaces");
  assert.deepEqual(line.body, { display_name: "Проект 1", path: folder });
  assert.equal((await client.ctl("dialog-answer", "null")).code, 0);
  assert.deepEqual(await invoke("desktop_pick_workspace_and_add"), { cancelled: true, ok: true });
  assert.equal(logged("POST", "/v1/workspaces").length, 1);
});

// Starts the program picker from the page without waiting for it, answers the real GTK
// chooser with `answer`, then reads the command's answer.
async function pickProgram(answer) {
  await client.eval("main", `(window.__pick = DesktopBridge.core.invoke("desktop_pick_mcp_executable",
    { workspaceId: "ws-notes" }).then((r) => r, (e) => ({ error: String(e) })), null)`);
  await answer("Choose a program (runs with your user permissions)");
  return client.eval("main", "window.__pick");
}

test("the real file chooser picks a program that is added once", async () => {
  await invoke("desktop_set_language", { language: "en" });
  const tool = join(client.profile.root, "tool.sh");
  writeFileSync(tool, "#!/bin/sh\nexit 0\n", { mode: 0o755 });
  const picked = await pickProgram((title) => submitChooser(title, typePath(tool)));
  assert.equal(picked.name, "tool.sh");
  assert.equal(picked.ok, true);
  const args = { workspaceId: "ws-notes", serverId: "local_tools", selectionId: picked.selection_id, args: ["--stdio", ""] };
  await invoke("desktop_add_mcp_stdio", args);
  const [line] = logged("POST", "/v1/workspaces/ws-notes/integrations/mcp/stdio");
  assert.equal(line.body_text, JSON.stringify({ args: ["--stdio", ""], program: tool, server_id: "local_tools" }));
  const again = await client.eval("main", `DesktopBridge.core.invoke("desktop_add_mcp_stdio", ${JSON.stringify(args)})
    .then(() => "resolved", (e) => String(e))`);
  assert.equal(again, "desktop_mcp_picker_expired");
  assert.deepEqual(await pickProgram(dismissChooser), { cancelled: true, ok: true });
});
