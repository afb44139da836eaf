import { readFileSync } from "node:fs";
import { installDom } from "./dom.mjs";
import { FakeStorage } from "./page-harness.mjs";

// Fakes for the chat view's page tests: timers and a clock run by hand, a bridge that answers
// by command and records every call, and an event source the test feeds.

export const settle = async (rounds = 4) => {
  for (let i = 0; i < rounds; i++) await new Promise((resolve) => setImmediate(resolve));
};

// Timers the test runs by hand, so debounces, cadences and time limits are proven without waiting.
export function fakeTimers() {
  let clock = 0;
  let next = 1;
  const queue = new Map();
  const timers = {
    now: () => clock,
    setTimeout(step, ms) {
      const id = next++;
      queue.set(id, { step, at: clock + Math.max(0, ms) });
      return id;
    },
    clearTimeout(id) {
      queue.delete(id);
    },
    setInterval(step, ms) {
      const id = next++;
      const run = () => {
        queue.set(id, { step: run, at: clock + ms });
        step();
      };
      queue.set(id, { step: run, at: clock + ms });
      return id;
    },
    clearInterval(id) {
      queue.delete(id);
    },
    // Delays of the timers pending now, in the order they were set.
    pending: () => [...queue.values()].map((timer) => timer.at - clock),
    async advance(ms) {
      const until = clock + ms;
      for (;;) {
        const due = [...queue.entries()].filter(([, t]) => t.at <= until).sort((a, b) => a[1].at - b[1].at)[0];
        if (!due) break;
        queue.delete(due[0]);
        clock = due[1].at;
        due[1].step();
        await settle();
      }
      clock = until;
      await settle();
    },
  };
  return timers;
}

// The bridge as the page sees it: answers by command, every call recorded.
export function fakeBridge(handlers) {
  const calls = [];
  const invoke = (name, args) => {
    calls.push({ name, args });
    const handler = handlers[name];
    if (!handler) return Promise.reject(new Error(`unexpected ${name}`));
    try {
      return Promise.resolve(handler(args));
    } catch (error) {
      return Promise.reject(error);
    }
  };
  return { invoke, calls, handlers, named: (name) => calls.filter((call) => call.name === name) };
}

// Event sources the page opened, newest last; the test sends events and breaks connections.
export function fakeEventSources() {
  const opened = [];
  class FakeEventSource {
    constructor(url) {
      this.url = url;
      this.closed = false;
      this.listeners = new Map();
      this.onopen = null;
      this.onerror = null;
      opened.push(this);
    }
    addEventListener(name, handler) {
      if (!this.listeners.has(name)) this.listeners.set(name, []);
      this.listeners.get(name).push(handler);
    }
    close() {
      this.closed = true;
    }
    open() {
      this.onopen?.({});
    }
    // `data` is sent as JSON text unless it is already a string.
    emit(type, data = {}, id = "") {
      const event = { type, data: typeof data === "string" ? data : JSON.stringify(data), lastEventId: id };
      for (const handler of this.listeners.get(type) || []) handler(event);
    }
    fail() {
      this.onerror?.({});
    }
  }
  return { EventSource: FakeEventSource, opened, last: () => opened[opened.length - 1] };
}

const html = readFileSync(new URL("../../desktop-ui/index.html", import.meta.url), "utf8");

// What the work view's composer hooks answer while no task is open.
export const idleWorkHooks = () => ({
  binding: () => false,
  inTask: () => false,
  taskSelected: () => false,
  taskPhase: () => "",
  taskRunId: () => "",
  controlBusy: () => false,
  sendBlocked: () => false,
  resumes: () => false,
  resume: async () => ({}),
  afterSend: async () => {},
  stopTask: async () => {},
});

// Every collaborator the chat view takes, as the main window gives them while the chat view is
// shown with no picker, voice or task open; `extra` replaces any of them.
export function chatViewCollaborators(extra) {
  return {
    tr: (text) => text,
    language: () => "ru",
    isAuthenticated: () => true,
    isChatView: () => true,
    isWorkView: () => false,
    showChatView: () => {},
    pageVisible: () => true,
    modelPicker: () => null,
    voice: () => null,
    activity: () => null,
    newTaskDraft: () => {},
    taskDeleted: async () => {},
    refreshAuth: async () => ({ authenticated: false }),
    showLogin: () => {},
    work: idleWorkHooks(),
    followsBottom: () => true,
    frame: (step) => step(),
    ...extra,
  };
}

// What the chat view reads for two chats with nothing in them and a run that keeps going.
export const chatViewHandlers = () => ({
  desktop_chats: () => ({ chats: [{ id: "c1", title: "Один" }, { id: "c2", title: "Два" }] }),
  desktop_chat_messages: () => ({ messages: [] }),
  desktop_chat_active_run: () => ({ active: false }),
  desktop_chat_execution_settings: () => ({}),
  desktop_chat_stream_ticket: ({ runId }) => ({ url: `http://127.0.0.1:43137/v1/chat/runs/${runId}/stream?ticket=t` }),
  desktop_chat_run: ({ runId }) => ({ run_id: runId, status: "running" }),
});

// The whole chat view with one chat open, the bridge faked, storage in memory.
export async function mountChatView(handlers = {}) {
  const page = installDom({ html });
  const { installChatView } = await import("../../desktop-ui/chat-view.js");
  const { readableError } = await import("../../desktop-ui/readable-error.js");
  const timers = fakeTimers();
  const sources = fakeEventSources();
  const storage = new FakeStorage();
  Object.defineProperty(globalThis, "localStorage", { configurable: true, value: storage });
  const bridge = fakeBridge({
    ...chatViewHandlers(),
    desktop_send_chat_message: () => ({ chat_id: "c1", run_id: "r1", assistant_id: "a1" }),
    desktop_discard_chat_attachment: () => ({ ok: true }),
    ...handlers,
  });
  const chat = installChatView(chatViewCollaborators({
    invoke: bridge.invoke,
    errorText: readableError,
    element: (id) => page.document.getElementById(id),
    EventSource: sources.EventSource,
    readDataUrl: async (file) => `data:${file.name}`,
    timers,
    now: timers.now,
  }));
  await chat.refreshChats();
  await chat.selectChat("c1");
  await settle();
  const $ = (id) => page.document.getElementById(id);
  const type = (text) => {
    $("chat-input").value = text;
  };
  const enter = (init = {}) => {
    const event = new page.window.KeyboardEvent("keydown", { key: "Enter", bubbles: true, cancelable: true, ...init });
    $("chat-input").dispatchEvent(event);
    return event;
  };
  const close = () => {
    delete globalThis.localStorage;
    page.close();
  };
  return { page, chat, bridge, timers, sources, storage, $, type, enter, close };
}

