// One writer per piece of state: the main window's shell runs with every installer recording
// the handle it returns, and no handle may offer a setter or hand out one of its own arrays,
// maps or sets (the same one read twice) for a caller to change.
import { test } from "node:test";
import assert from "node:assert/strict";
import { register } from "node:module";
import { original, runShell } from "./app-shell.mjs";

register("./handle-hooks.mjs", import.meta.url);

const mutable = (value) =>
  (Array.isArray(value) || value instanceof Map || value instanceof Set) && !Object.isFrozen(value);

// What breaks the rule in `handle` and the plain objects it holds, by path.
export function handleProblems(path, handle, seen = new Set()) {
  if (!handle || typeof handle !== "object" || seen.has(handle)) return [];
  seen.add(handle);
  const problems = [];
  for (const [key, field] of Object.entries(Object.getOwnPropertyDescriptors(handle))) {
    const at = `${path}.${key}`;
    if (field.set) problems.push(`${at} has a setter`);
    const value = field.get ? field.get.call(handle) : field.value;
    if (mutable(value) && (!field.get || field.get.call(handle) === value)) {
      problems.push(`${at} hands out its own ${value.constructor.name}`);
    } else if (value && Object.getPrototypeOf(value) === Object.prototype) {
      problems.push(...handleProblems(at, value, seen));
    }
  }
  return problems;
}

async function scanShell(options) {
  const installed = [];
  globalThis.installedHandles = installed;
  let problems = null;
  const error = await runShell(original, {
    ...options,
    inspect: () => {
      problems = installed.flatMap(([name, handle]) => handleProblems(name, handle));
    },
  });
  delete globalThis.installedHandles;
  assert.equal(error, null);
  return { installed: installed.map(([name]) => name), problems };
}

test("no handle of the main window has a setter or hands out its own arrays", async () => {
  const { installed, problems } = await scanShell();
  // The shell's installers and those the chat and work views put together.
  for (const name of ["installChatView", "installChatList", "installChatTranscript", "installChatRun",
    "installChatComposer", "installChatSelection", "installChatAttachments", "installWorkView", "createWorkStream",
    "createTaskStory", "installTaskForm", "installRepositoryPane", "installManualPatch", "setupWorkPanel",
    "createFileChanges", "installProjectsView", "installModelPicker", "setupDesktopUpdates", "installComputer"]) {
    assert.ok(installed.includes(name), `${name} was installed`);
  }
  assert.deepEqual(problems, []);
});

test("the scan finds a setter planted in a copy, and a handle's own array", async () => {
  const { problems } = await scanShell({ planted: true });
  assert.deepEqual(problems, ["installChatRun.assistantId has a setter"]);
  const rows = [];
  assert.deepEqual(handleProblems("list", { get rows() { return rows; }, get copy() { return rows.slice(); }, frozen: Object.freeze([]) }),
    ["list.rows hands out its own Array"]);
});
