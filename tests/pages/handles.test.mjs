// One writer per piece of state: the main window's shell, and the call window's page, run with
// every installer recording the handle it returns, and no handle may offer a setter or hand out
// one of its own arrays, maps or sets (the same one read twice) for a caller to change. The call
// window runs on its real markup with the real conversation, screen, settings, web sources,
// coordinator and visual session; devices, detector, player and service are faked.
import { test } from "node:test";
import assert from "node:assert/strict";
import { readFileSync } from "node:fs";
import { register } from "node:module";
import { original, runShell } from "./app-shell.mjs";
import { installDom } from "./dom.mjs";
import { fakeTimers, settle } from "./chat-fakes.mjs";
import { FakePlayer, fakeContext, fakeDetector, fakeMicrophone } from "./voice-fakes.mjs";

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

const markup = readFileSync(new URL("../../desktop-ui/call.html", import.meta.url), "utf8")
  .replace(/<script[^>]*>[\s\S]*?<\/script>/g, "");

test("no handle of the call window has a setter or hands out its own arrays", async () => {
  const installed = [];
  globalThis.installedHandles = installed;
  const { installCallPage } = await import("../../desktop-ui/call.js");
  const { createDuplexConversation } = await import("../../desktop-ui/call/duplex-voice.js");
  const { window } = installDom({ html: markup });
  const timers = fakeTimers();
  const clock = { now: () => timers.now() };
  const detector = fakeDetector();
  const microphone = fakeMicrophone();
  microphone.enumerateDevices = async () => [{ kind: "audioinput", deviceId: "m1", label: "Mic" }];
  let events = null;
  const answers = {
    desktop_omni_duplex_control: ({ action, body }) => (action === "input"
      ? { accepted_sequence: body.sequence, next_sequence: body.sequence + 1 } : { completed: false }),
  };
  const page = await installCallPage({
    invoke: async (name, args) => answers[name]?.(args) ?? null,
    listen: async () => () => {},
    documentRef: window.document,
    windowRef: window,
    search: "?chat=c1&mode=video&call_id=k",
    timers,
    clock,
    mediaDevices: microphone,
    createPlayer: () => new FakePlayer(),
    setupAvatar: () => ({ setVisual() {}, setPhase() {}, clear() {}, dispose() {} }),
    createConversation: (options) => createDuplexConversation({
      ...options, detector: detector.load, renewRuntime() {}, audioContext: fakeContext(), mediaDevices: microphone,
      timers, clock, log: { error() {} },
    }),
    connectDuplex: (invoke, chatId, { event }) => {
      events = event;
      return new Promise(() => {});
    },
  });
  await settle(8);
  events("session", { session_id: "0".repeat(32), full_duplex: true, playback_ack_required: true, next_sequence: 0 });
  await settle(8);
  assert.equal(page.phase, "listening");
  const names = installed.map(([name]) => name);
  for (const name of ["setupCallScreen", "setupAudioSettings", "setupWebStatus", "createTrainer", "createVisualSession",
    "createDuplexConversation", "createDuplexSession", "createDuplexPlayback", "createDuplexTurns",
    "createDuplexCapture"]) {
    assert.ok(names.includes(name), `${name} was installed`);
  }
  const problems = [["installCallPage", page], ...installed].flatMap(([name, handle]) => handleProblems(name, handle));
  delete globalThis.installedHandles;
  page.end();
  page.stop();
  assert.deepEqual(problems, []);
});
