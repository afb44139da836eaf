import { readFileSync } from "node:fs";
import { installDom } from "./dom.mjs";
import { FakeStorage } from "./page-harness.mjs";
import {
  chatViewCollaborators,
  chatViewHandlers,
  fakeBridge,
  fakeEventSources,
  fakeTimers,
  settle,
} from "./chat-fakes.mjs";

const html = readFileSync(new URL("../../desktop-ui/index.html", import.meta.url), "utf8");

// The panes of the work view before the repository, files and tools panes are wired.
export const idlePanes = () => ({
  editing: () => false,
  resetRepository: () => {},
  hideRepository: () => {},
  repositoryLoaded: () => false,
  loadRepository: async () => {},
  refreshPatches: async () => {},
  resetTools: () => {},
  changedFiles: () => {},
  showBrowser: () => {},
});

export const flowOf = (extra = {}) => ({ task_id: "t1", phase: "running", revision: 3, goal: "Почини тесты", ...extra });

// The chat view and the work view wired as the main window wires them, with the bridge,
// timers, frames, event sources and storage faked. `flows` answers the status read per task.
export async function mountWorkView({ handlers = {}, flows = {}, rows, panes = {} } = {}) {
  const page = installDom({ html });
  const { installChatView } = await import("../../desktop-ui/chat-view.js");
  const { installWorkView } = await import("../../desktop-ui/work-view.js");
  const { createWorkMedia } = await import("../../desktop-ui/work-media.js");
  const { readableError } = await import("../../desktop-ui/readable-error.js");
  const timers = fakeTimers();
  const sources = fakeEventSources();
  const storage = new FakeStorage();
  Object.defineProperty(globalThis, "localStorage", { configurable: true, value: storage });
  const state = { view: "work", visible: true, authenticated: true, logins: [] };
  const taskRows = rows ?? [
    { task_id: "t1", goal: "Почини тесты", chat_id: "c1", phase: "running" },
    { task_id: "t2", goal: "Вторая", chat_id: "c2", phase: "paused" },
  ];
  const bridge = fakeBridge({
    ...chatViewHandlers(),
    desktop_tasks: () => ({ tasks: taskRows }),
    desktop_status: ({ taskId }) => flows[taskId] ?? flowOf({ task_id: taskId }),
    desktop_local_device_pairing: () => ({}),
    desktop_workspaces: () => ({ workspaces: [{ workspace_id: "w1", display_name: "Проект 1" }] }),
    desktop_send_chat_message: ({ chatId }) => ({ chat_id: chatId, run_id: "r9", assistant_id: "a9" }),
    desktop_intervene_chat_run: () => ({ child_run_id: "r8" }),
    desktop_resume_task: () => ({ continuation_run_id: "r7", chat_id: "c2" }),
    desktop_stop_task: () => ({ ok: true }),
    desktop_task_confirmation: () => ({ ok: true }),
    desktop_delete_chat: () => ({ ok: true }),
    desktop_discard_chat_attachment: () => ({ ok: true }),
    ...handlers,
  });
  const element = (id) => page.document.getElementById(id);
  const frames = [];
  let chat = null;
  const work = installWorkView({
    invoke: bridge.invoke,
    tr: (text) => text,
    status: (text) => text,
    modelPicker: () => null,
    showWorkView: () => {},
    access: () => null,
    errorText: readableError,
    element,
    isAuthenticated: () => state.authenticated,
    chat: () => chat,
    workMedia: createWorkMedia({ invoke: bridge.invoke, tr: (text) => text }),
    isWorkView: () => state.view === "work",
    pageVisible: () => state.visible,
    closeAccessMenu: () => {
      element("access-menu").open = false;
    },
    refreshAuth: async () => ({ authenticated: state.authenticated }),
    showLogin: (text) => state.logins.push(text),
    panes: { ...idlePanes(), editing: () => Boolean(state.editing), ...panes },
    EventSource: sources.EventSource,
    frame: (step) => frames.push(step),
    timers,
    storage: new FakeStorage(),
  });
  chat = installChatView(chatViewCollaborators({
    invoke: bridge.invoke,
    errorText: readableError,
    element,
    isAuthenticated: () => state.authenticated,
    isChatView: () => state.view === "chat",
    isWorkView: () => state.view === "work",
    activity: () => work.chatActivity(),
    taskDeleted: (taskId) => work.taskDeleted(taskId),
    work: work.composerHooks,
    EventSource: sources.EventSource,
    timers,
    now: timers.now,
  }));
  const flush = () => {
    for (const step of frames.splice(0)) step();
  };
  const send = async (text) => {
    element("chat-input").value = text;
    element("chat-form").dispatchEvent(new page.window.Event("submit", { cancelable: true }));
    await settle(8);
  };
  const close = () => {
    work.stop();
    delete globalThis.localStorage;
    page.close();
  };
  await work.refreshTasks();
  return { page, work, chat, bridge, timers, sources, state, element, $: element, flush, send, close, settle };
}

export { settle };
