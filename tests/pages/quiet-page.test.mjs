// The main window's page left alone with a chat open: every poll asks on, and an answer that
// reads as the last one writes nothing to the document (no node, text or attribute), so the
// engine has nothing to restyle, lay out or paint. app.js runs on the real page with its timers
// run by hand.
import { test } from "node:test";
import assert from "node:assert/strict";
import { original, runShell } from "./app-shell.mjs";
import { fakeTimers } from "./chat-fakes.mjs";
import { DRAW_WAIT_MS } from "../../desktop-ui/chat-sync.js";

const MINUTE = 60_000;

// A signed-in account with two chats, the first worked on by a task of the Engineer.
function service() {
  const state = {
    chats: [
      { id: "c1", title: "Заметки по релизу", message_count: 2, updated_at: 2 },
      { id: "c2", title: "Рецепт", message_count: 1, updated_at: 1 },
    ],
    messages: [
      { id: "m1", role: "user", content: "Что в релизе?" },
      { id: "m2", role: "assistant", content: "**Три** правки и `тест`.\n\n| a | b |\n|---|---|\n| 1 | 2 |" },
    ],
    activity: { schema: "yuvo.engineer.activity.v1", jobs: [{ id: "j1", title: "Проверка", status: "done", started: true }], sources: [] },
  };
  const answers = {
    desktop_update_status: () => ({ available: false }),
    desktop_set_language: () => ({ ok: true }),
    desktop_app_state: () => ({
      onboarding_complete: true, version: "0.2.85", update_channel: "stable", workspace_capability_opt_in: true,
      local_projects_supported: true, mcp_stdio_supported: false,
    }),
    desktop_runtime_status: () => ({ running: true }),
    desktop_local_device_status: () => ({ configured: true, running: true, lifecycle_state: "running" }),
    desktop_local_device_pairing: () => ({ paired: true, workspaces: [] }),
    desktop_workspaces: () => ({ workspaces: [] }),
    desktop_auth_status: () => ({ authenticated: true, user: { login: "dev@yuvoai.local", name: "Dev User" } }),
    desktop_chats: () => ({ chats: state.chats }),
    desktop_chat_messages: () => ({ messages: state.messages, has_more: false, next_cursor: "" }),
    desktop_chat_active_run: () => ({ active: false }),
    desktop_chat_approvals: () => ({ approvals: [] }),
    desktop_tasks: () => ({ tasks: [{ id: "t1", chat_id: "c1", status: "completed" }] }),
    desktop_status: () => ({ task_id: "t1", status: "completed", engineer_activity: state.activity }),
    desktop_computer: ({ action }) => (action === "pending" ? { requests: [] } : { active: false }),
  };
  const calls = new Map();
  // The page's clock at every call: the moments the window woke to ask.
  const moments = [];
  // Each answer is a new object, as one carried over the bridge is.
  const invoke = (name, args = {}) => {
    calls.set(name, (calls.get(name) ?? 0) + 1);
    moments.push(Date.now());
    const answer = answers[name];
    return answer ? Promise.resolve(structuredClone(answer(args))) : Promise.reject(new Error("desktop_daemon_unavailable"));
  };
  return { state, invoke, calls, moments };
}

// Every write to the document from now on, by node and kind, read with `take()`.
function watchWrites(page) {
  const seen = [];
  const observer = new page.window.MutationObserver((records) => seen.push(...records));
  observer.observe(page.document, { subtree: true, attributes: true, childList: true, characterData: true });
  const name = (node) => (node?.id ? `#${node.id}` : `${node?.tagName?.toLowerCase()}.${node?.className}`);
  return {
    take() {
      seen.push(...observer.takeRecords());
      const out = seen.splice(0).map((r) =>
        `${r.type} ${name(r.target.nodeType === 1 ? r.target : r.target.parentElement)}${r.attributeName ? ` ${r.attributeName}` : ""}`);
      return [...new Set(out)];
    },
    stop: () => observer.disconnect(),
  };
}

// The shell with a chat open, settled: every poll has read once and drawn what it read.
async function withOpenChat(body) {
  const timers = fakeTimers();
  const realNow = Date.now;
  const start = realNow();
  // The chat sync reads the list on the page's clock.
  Date.now = () => start + timers.now();
  const account = service();
  try {
    const error = await runShell(original, {
      invoke: account.invoke,
      timers,
      inspect: async ({ page }) => {
        // A user opens the chat at no particular moment.
        await timers.advance(5317);
        page.document.querySelector("#chats-list .chat-row").click();
        await timers.advance(20_000);
        assert.equal(page.document.querySelectorAll("#chat-messages .message-row").length, 2);
        await body({ page, timers, account });
      },
    });
    assert.equal(error, null);
  } finally {
    Date.now = realNow;
  }
}

test("a minute of polls answered as before writes nothing to the document, shown or hidden", async () => {
  await withOpenChat(async ({ page, timers, account }) => {
    const writes = watchWrites(page);
    account.calls.clear();
    account.moments.length = 0;
    await timers.advance(MINUTE);
    assert.deepEqual(writes.take(), []);
    // Every poll of the open chat still asked, at its own cadence.
    const asked = Object.fromEntries(account.calls);
    for (const [name, least] of [
      ["desktop_chat_messages", 25], ["desktop_chat_active_run", 25], ["desktop_chats", 10], ["desktop_chat_approvals", 18],
      ["desktop_tasks", 10], ["desktop_status", 10], ["desktop_computer", 25], ["desktop_runtime_status", 4],
      ["desktop_local_device_status", 4],
    ]) {
      assert.ok(asked[name] >= least, `${name}: ${asked[name]} in a minute`);
    }

    // The polls whose periods meet ask in one wake: 2 s (the chat, screen control), 3 s
    // (approvals), 5 s (the Engineer's tasks) and 15 s (the service) meet in 44 moments a minute;
    // started each on its own, they woke the window about twice as often.
    assert.ok(new Set(account.moments).size <= 44, `${new Set(account.moments).size} wakes in a minute`);

    // Hidden, the screen-control poll still asks, and writes nothing either.
    Object.defineProperty(page.document, "visibilityState", { configurable: true, get: () => "hidden" });
    page.document.dispatchEvent(new page.window.Event("visibilitychange"));
    await timers.advance(2000);
    writes.take();
    account.calls.clear();
    account.moments.length = 0;
    await timers.advance(MINUTE);
    assert.ok(account.calls.get("desktop_computer") >= 25);
    assert.deepEqual(writes.take(), []);
    writes.stop();
  });
});

test("an answer that changed is drawn: the watch sees what the polls write", async () => {
  await withOpenChat(async ({ page, timers, account }) => {
    const writes = watchWrites(page);
    account.state.messages = [...account.state.messages, { id: "m3", role: "user", content: "А дальше?" }];
    account.state.chats = [{ ...account.state.chats[0], title: "Релиз 2" }, account.state.chats[1]];
    account.state.activity = { ...account.state.activity, jobs: [{ id: "j1", title: "Проверка", status: "running", started: true }] };
    // The list is read on the 2 s ticks once its 5 s have passed, so up to 6 s after a change,
    // and drawn after the next frame (at most DRAW_WAIT_MS later).
    await timers.advance(6000 + DRAW_WAIT_MS);
    const seen = writes.take();
    for (const place of ["#chat-messages", "#chats-list", "#chat-current-title"]) {
      assert.ok(seen.some((write) => write.includes(place)), `${place} in ${seen.join(", ")}`);
    }
    assert.ok(seen.some((write) => write.includes("engineer-agent-list")), seen.join(", "));
    assert.equal(page.document.querySelectorAll("#chat-messages .message-row").length, 3);
    // Once drawn, the same answers again write nothing.
    await timers.advance(6000);
    assert.deepEqual(writes.take(), []);
    writes.stop();
  });
});

test("signing in leaves no caret behind in the hidden sign-in form", async () => {
  const timers = fakeTimers();
  const account = service();
  let signedIn = false;
  const invoke = (name, args) => {
    if (name === "desktop_auth_status") return Promise.resolve(signedIn ? { authenticated: true } : { authenticated: false });
    if (name === "desktop_login") {
      signedIn = true;
      return Promise.resolve({ authenticated: true, user: { login: args.login, name: "Dev User" } });
    }
    return account.invoke(name, args);
  };
  const error = await runShell(original, {
    invoke,
    timers,
    inspect: async ({ page }) => {
      const $ = (id) => page.document.getElementById(id);
      for (let i = 0; i < 50 && $("login-panel").hidden; i++) await timers.advance(100);
      assert.equal($("login-panel").hidden, false);
      // Where the engine reports the caret of the focused sign-in field.
      page.document.getSelection().collapse($("login").parentElement, 0);
      $("login").value = "dev@yuvoai.local";
      $("password").value = "secret";
      $("login-form").requestSubmit();
      for (let i = 0; i < 50 && $("app-shell").hidden; i++) await timers.advance(100);
      assert.equal($("app-shell").hidden, false);
      assert.equal(page.document.getSelection().rangeCount, 0);
    },
  });
  assert.equal(error, null);
});
