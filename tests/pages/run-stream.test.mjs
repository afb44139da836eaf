// One table of transport cases run against both run followers, the chat's live answer and the
// Engineer's task run: they share their transport, so each case must hold for both alike.
import { test } from "node:test";
import assert from "node:assert/strict";
import { readFileSync } from "node:fs";
import { installDom } from "./dom.mjs";
import { fakeBridge, fakeEventSources, fakeTimers, settle } from "./chat-fakes.mjs";

const html = readFileSync(new URL("../../desktop-ui/index.html", import.meta.url), "utf8");
const SESSION_ENDED = "Сессия завершилась. Войдите в аккаунт снова.";
// Every ticket is new: its number shows which one a connection used.
const tickets = () => {
  let issued = 0;
  return ({ runId }) => ({ url: `http://127.0.0.1:43137/v1/chat/runs/${runId}/stream?ticket=${++issued}` });
};

// Each follower mounted with the same fakes; `text()` is the answer it shows so far.
const FOLLOWERS = {
  async chat() {
    const page = installDom({ html });
    const { installChatRun, SEEN_LIMIT, SEEN_KEEP } = await import("../../desktop-ui/chat-run.js");
    const timers = fakeTimers();
    const sources = fakeEventSources();
    const logins = [];
    const auth = { authenticated: true };
    const bridge = fakeBridge({
      desktop_chat_stream_ticket: tickets(),
      desktop_chat_run: ({ runId }) => ({ run_id: runId, status: "running" }),
      desktop_chat_active_run: () => ({ active: true, run_id: "r1", status: "running" }),
    });
    const run = installChatRun({
      invoke: bridge.invoke,
      tr: (text) => text,
      errorText: (error) => String(error?.message ?? error),
      element: (id) => page.document.getElementById(id),
      EventSource: sources.EventSource,
      timers,
      frame: () => {},
      refreshAuth: async () => ({ ...auth }),
      showLogin: (text) => logins.push(text),
      isAuthenticated: () => true,
      chatId: () => "c1",
      detached: () => false,
      refreshChatModel: async () => {},
      syncComposer: () => {},
      onLiveChange: () => {},
      refreshMessages: async () => [],
      hasMessage: () => false,
      keepAnswer: () => {},
      keepThinking: () => {},
      refreshChats: async () => {},
    });
    return {
      limit: SEEN_LIMIT,
      keep: SEEN_KEEP,
      timers,
      sources,
      bridge,
      logins,
      auth,
      start: () => run.refreshActiveRun(),
      text: () => run.draft,
      close: () => {
        run.stopChatStream();
        page.close();
      },
    };
  },

  async work() {
    const { createWorkStream, SEEN_LIMIT, SEEN_KEEP } = await import("../../desktop-ui/work-stream.js");
    const timers = fakeTimers();
    const sources = fakeEventSources();
    const logins = [];
    const renders = [];
    const auth = { authenticated: true };
    const bridge = fakeBridge({ desktop_chat_stream_ticket: tickets() });
    const stream = createWorkStream({
      invoke: bridge.invoke,
      render: (state) => renders.push(state),
      finish: () => {},
      onActivity: () => {},
      onTeam: () => {},
      refreshAuth: async () => ({ ...auth }),
      showLogin: (text) => logins.push(text),
      EventSource: sources.EventSource,
      timers,
      frame: (step) => step(),
    });
    return {
      limit: SEEN_LIMIT,
      keep: SEEN_KEEP,
      timers,
      sources,
      bridge,
      logins,
      auth,
      start: () => stream.follow("t1", "r1", true),
      text: () => renders.at(-1)?.text ?? "",
      close: () => stream.reset(),
    };
  },
};

async function following(name) {
  const view = await FOLLOWERS[name]();
  await view.start();
  await settle();
  assert.equal(view.sources.opened.length, 1, `${name} opened its stream`);
  view.sources.last().open();
  return view;
}

const ticketsAsked = (view) => view.bridge.named("desktop_chat_stream_ticket");

for (const name of Object.keys(FOLLOWERS)) {
  test(`${name}: an event is taken once by id and type; events without an id every time`, async () => {
    const view = await following(name);
    const source = view.sources.last();
    // [type, data, id, text after]
    const cases = [
      ["token", { t: "а" }, "1", "а"],
      ["token", { t: "а" }, "1", "а"],
      ["output.delta", { t: "б" }, "1", "аб"],
      ["token", { t: "в" }, "2", "абв"],
      ["token", { t: "в" }, "2", "абв"],
      ["token", { t: "г" }, "", "абвг"],
      ["token", { t: "г" }, "", "абвгг"],
    ];
    for (const [type, data, id, text] of cases) {
      source.emit(type, data, id);
      assert.equal(view.text(), text, `${type} ${id}`);
    }
    view.close();
  });

  test(`${name}: the ids remembered stay within the bound, the newest kept`, async () => {
    const view = await following(name);
    const source = view.sources.last();
    const past = view.limit + 1;
    for (let i = 1; i <= past; i++) source.emit("token", { t: "." }, String(i));
    assert.equal(view.text().length, past);
    // Past the bound only the newest `keep` ids are remembered.
    source.emit("token", { t: "." }, String(past - view.keep + 1));
    assert.equal(view.text().length, past, "a remembered id is a replay");
    source.emit("token", { t: "." }, String(past - view.keep));
    assert.equal(view.text().length, past + 1, "an id past the bound is forgotten");
    view.close();
  });

  test(`${name}: a break resumes after the last event with a ticket of its own`, async () => {
    const view = await following(name);
    const first = view.sources.last();
    for (const id of ["1", "2", "3"]) first.emit("token", { t: id }, id);
    first.fail();
    await settle();
    assert.equal(first.closed, true);
    first.emit("token", { t: "x" }, "9");
    assert.equal(view.text(), "123", "the broken connection says nothing more");
    await view.timers.advance(10_000);
    const asked = ticketsAsked(view);
    assert.equal(asked.length, 2);
    assert.deepEqual(asked[1].args, { runId: "r1", afterId: "3" });
    const second = view.sources.last();
    assert.equal(view.sources.opened.length, 2);
    assert.match(second.url, /ticket=2$/);
    assert.equal(view.sources.opened.filter((source) => source.url.endsWith("ticket=1")).length, 1);
    second.open();
    second.emit("token", { t: "3" }, "3");
    second.emit("token", { t: "4" }, "4");
    assert.equal(view.text(), "1234");
    view.close();
  });

  test(`${name}: a ticket naming another origin or path is refused and asked for again`, async () => {
    const refused = [
      "http://localhost:43137/v1/chat/runs/r1/stream?ticket=1",
      "http://127.0.0.1:43138/v1/chat/runs/r1/stream?ticket=1",
      "https://127.0.0.1:43137/v1/chat/runs/r1/stream?ticket=1",
      "http://127.0.0.1:43137@evil.test/v1/chat/runs/r1/stream?ticket=1",
      "http://127.0.0.1:43137/v1/other/r1/stream?ticket=1",
      "http://127.0.0.1:43137/v1/chat/runs/../../other",
      "not a url",
      42,
    ];
    for (const url of refused) {
      const view = await FOLLOWERS[name]();
      view.bridge.handlers.desktop_chat_stream_ticket = () => ({ url });
      await view.start();
      await settle();
      assert.equal(view.sources.opened.length, 0, String(url));
      await view.timers.advance(10_000);
      assert.ok(ticketsAsked(view).length >= 2, `${url}: a new ticket is asked for`);
      assert.equal(view.sources.opened.length, 0, String(url));
      view.close();
    }
  });

  test(`${name}: a signed-out answer stops the follower and asks for a sign-in`, async () => {
    const view = await following(name);
    const signedOut = () => {
      throw new Error("unauthorized");
    };
    view.bridge.handlers.desktop_chat_stream_ticket = signedOut;
    view.bridge.handlers.desktop_chat_run = signedOut;
    view.auth.authenticated = false;
    view.sources.last().fail();
    await settle(8);
    await view.timers.advance(10_000);
    await settle(8);
    assert.deepEqual(view.logins, [SESSION_ENDED]);
    const asked = ticketsAsked(view).length;
    await view.timers.advance(60_000);
    assert.deepEqual(view.timers.pending(), []);
    assert.equal(ticketsAsked(view).length, asked);
    assert.equal(view.sources.opened.length, 1);
    view.close();
  });
}
