// The workspace, device and access commands from the real page against the seeded stand-in.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { mkdirSync } from "node:fs";
import { join } from "node:path";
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

