import { test } from "node:test";
import assert from "node:assert/strict";
import { setupDesktopUpdates, UPDATE_CHECK_MS } from "../../desktop-ui/desktop-updates.js";

function page() {
  const elements = {
    "settings-update": { textContent: "" },
    "settings-update-channel": { value: "" },
    "settings-error": { textContent: "" },
    "check-update": {
      disabled: false,
      listeners: {},
      addEventListener(name, fn) { this.listeners[name] = fn; },
    },
  };
  const events = {
    timers: [],
    listeners: {},
    setInterval(fn, ms) { this.timers.push({ fn, ms }); return this.timers.length; },
    clearInterval(id) { this.timers.splice(id - 1, 1); },
    addEventListener(name, fn) { this.listeners[name] = fn; },
    removeEventListener(name, fn) { if (this.listeners[name] === fn) delete this.listeners[name]; },
  };
  return { elements, events, element: (id) => elements[id] };
}

function deferred() {
  let resolve, reject;
  const promise = new Promise((res, rej) => { resolve = res; reject = rej; });
  return { promise, resolve, reject };
}

const tr = (key) => `[${key}]`;

function setup(invoke, extra = {}) {
  const p = page();
  const { refresh, stop } = setupDesktopUpdates({
    invoke,
    element: p.element,
    tr,
    readableError: (e) => `readable:${e}`,
    getChannel: () => "candidate",
    setChannel: () => {},
    busy: () => false,
    timers: p.events,
    events: p.events,
    ...extra,
  });
  return { ...p, refresh, stop };
}

test("the status line follows the answer", async () => {
  const cases = [
    [{ update_available: true, candidate_version: "0.2.86", channel: "stable", configured: true }, "[Доступна версия ]0.2.86", "stable"],
    [{ update_available: false, configured: false, channel: "stable" }, "[Автоматические обновления пока недоступны]", "stable"],
    [{ update_available: false, configured: true }, "[Установлена последняя версия]", "candidate"],
  ];
  for (const [answer, status, channel] of cases) {
    const { elements, refresh } = setup(async () => answer);
    assert.deepEqual(await refresh(), answer);
    assert.equal(elements["settings-update"].textContent, status);
    assert.equal(elements["settings-update-channel"].value, channel);
  }
});

test("triggers during a check share one call and its outcome", async () => {
  const calls = [];
  const gate = deferred();
  const { events, refresh } = setup((name) => { calls.push(name); return gate.promise; });
  const first = refresh();
  const second = refresh();
  events.listeners.online();
  assert.equal(first, second);
  assert.deepEqual(calls, ["desktop_update_status"]);
  gate.resolve({ update_available: false, configured: true });
  await first;
  await refresh();
  assert.deepEqual(calls, ["desktop_update_status", "desktop_update_status"]);
});

test("a failed check rejects and says so; the button shows the mapped error", async () => {
  const { elements, refresh } = setup(async () => { throw "desktop_update_check_failed"; });
  await assert.rejects(refresh(), (e) => e === "desktop_update_check_failed");
  assert.equal(elements["settings-update"].textContent, "[Не удалось проверить обновления]");
  const button = elements["check-update"];
  await button.listeners.click();
  assert.equal(elements["settings-error"].textContent, "readable:desktop_update_check_failed");
  assert.equal(button.disabled, false);
});

test("checks run hourly and when the network returns, failures ignored", async () => {
  const calls = [];
  const { events } = setup(async (name) => { calls.push(name); throw "offline"; });
  assert.deepEqual(events.timers.map((t) => t.ms), [UPDATE_CHECK_MS]);
  assert.equal(UPDATE_CHECK_MS, 3600000);
  events.timers[0].fn();
  await new Promise((resolve) => setImmediate(resolve));
  events.listeners.online();
  await new Promise((resolve) => setImmediate(resolve));
  assert.equal(calls.length, 2);
});

test("stop ends the hourly check and the network listener", () => {
  const { events, stop } = setup(async () => ({ configured: true }));
  stop();
  assert.deepEqual(events.timers, []);
  assert.equal(events.listeners.online, undefined);
});
