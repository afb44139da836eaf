import { test } from "node:test";
import assert from "node:assert/strict";
import { setupDesktopUpdates, UPDATE_CHECK_MS } from "../../desktop-ui/desktop-updates.js";

function control() {
  return {
    textContent: "",
    value: "",
    hidden: false,
    disabled: false,
    listeners: {},
    addEventListener(name, fn) { this.listeners[name] = fn; },
  };
}

function page() {
  const elements = {};
  for (const id of ["settings-update", "settings-update-channel", "settings-error", "check-update",
    "apply-update", "desktop-update-notice", "desktop-update-restart", "desktop-update-hint"]) {
    elements[id] = control();
  }
  elements["apply-update"].hidden = true;
  elements["desktop-update-notice"].hidden = true;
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

const tr = (key, values = []) => `[${key.replace(/\{(\d+)\}/g, (_, i) => values[i])}]`;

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

const candidate = { update_available: true, candidate_version: "0.2.86", channel: "stable", configured: true };
const upToDate = { update_available: false, channel: "stable", configured: true, current_version: "0.2.85" };
const settle = () => new Promise((resolve) => setImmediate(resolve));

test("stop ends the hourly check and the network listener", () => {
  const { events, stop } = setup(async () => ({ configured: true }));
  stop();
  assert.deepEqual(events.timers, []);
  assert.equal(events.listeners.online, undefined);
});

test("a candidate shows the notice and the install button; none hides them", async () => {
  let answer = candidate;
  const { elements, refresh } = setup(async () => answer);
  await refresh();
  assert.equal(elements["desktop-update-notice"].hidden, false);
  assert.equal(elements["apply-update"].hidden, false);
  assert.equal(elements["desktop-update-restart"].textContent, "[Перезапустить и обновить до 0.2.86]");
  assert.equal(elements["desktop-update-hint"].textContent, "[Обновление установится при выходе из приложения.]");
  answer = upToDate;
  await refresh();
  assert.equal(elements["desktop-update-notice"].hidden, true);
  assert.equal(elements["apply-update"].hidden, true);
});

test("four triggers at once make one call and all get its outcome", async () => {
  const calls = [];
  const gate = deferred();
  const { elements, events, refresh } = setup((name) => { calls.push(name); return gate.promise; });
  const fromBoot = refresh();
  events.timers[0].fn();
  events.listeners.online();
  const click = elements["check-update"].listeners.click();
  gate.resolve(candidate);
  assert.deepEqual(await fromBoot, candidate);
  await click;
  assert.deepEqual(calls, ["desktop_update_status"]);
  assert.equal(elements["desktop-update-notice"].hidden, false);
});

test("only a failed check keeps the candidate shown before", async () => {
  for (const [error, kept] of [["desktop_update_check_failed", true], ["desktop_update_download_or_signature_failed", false],
    [new Error("desktop_update_check_failed"), true], ["desktop_update_state_poisoned", false]]) {
    let fail = false;
    const { elements, refresh } = setup(async () => { if (fail) throw error; return candidate; });
    await refresh();
    fail = true;
    await assert.rejects(refresh());
    assert.equal(elements["desktop-update-notice"].hidden, !kept, String(error));
    assert.equal(elements["apply-update"].hidden, !kept, String(error));
  }
});

test("work under way blocks the install and sends nothing", async () => {
  const calls = [];
  const { elements, refresh } = setup(async (name) => { calls.push(name); return candidate; }, { busy: () => true });
  await refresh();
  await elements["desktop-update-restart"].listeners.click();
  await elements["apply-update"].listeners.click();
  const text = "[Завершите текущую работу и сохраните черновик перед обновлением.]";
  assert.equal(elements["desktop-update-hint"].textContent, text);
  assert.equal(elements["settings-error"].textContent, text);
  assert.deepEqual(calls, ["desktop_update_status"]);
});

test("an install asks for the shown version and keeps the controls off while it runs", async () => {
  const calls = [];
  const pending = deferred();
  const { elements, events, refresh } = setup(async (name, args) => {
    calls.push([name, args]);
    return name === "desktop_apply_update" ? pending.promise : candidate;
  });
  await refresh();
  elements["desktop-update-restart"].listeners.click();
  assert.deepEqual(calls[1], ["desktop_apply_update", { candidateVersion: "0.2.86" }]);
  for (const id of ["desktop-update-restart", "apply-update", "check-update", "settings-update-channel"]) {
    assert.equal(elements[id].disabled, true, id);
  }
  assert.equal(elements["settings-update"].textContent, "[Установка 0.2.86…]");
  events.timers[0].fn();
  await refresh();
  await elements["apply-update"].listeners.click();
  assert.equal(calls.length, 2, "no check and no second install while installing");
});

test("after a failed install the controls return and the failure text outlives the new check", async () => {
  const calls = [];
  const { elements, refresh } = setup(async (name) => {
    calls.push(name);
    if (name === "desktop_apply_update") throw "desktop_update_install_failed";
    return candidate;
  });
  await refresh();
  await elements["apply-update"].listeners.click();
  assert.deepEqual(calls, ["desktop_update_status", "desktop_apply_update", "desktop_update_status"]);
  for (const id of ["desktop-update-restart", "apply-update", "check-update", "settings-update-channel"]) {
    assert.equal(elements[id].disabled, false, id);
  }
  const text = "[Не удалось установить обновление. Повторите проверку или установите пакет с сайта.]";
  assert.equal(elements["desktop-update-hint"].textContent, text);
  assert.equal(elements["settings-error"].textContent, text);
  assert.equal(elements["desktop-update-notice"].hidden, false, "the new check found the candidate again");
});

test("an answer without a channel keeps the page's own", async () => {
  const { elements, refresh } = setup(async () => ({ update_available: false, configured: true }),
    { getChannel: () => "candidate" });
  await refresh();
  assert.equal(elements["settings-update-channel"].value, "candidate");
});

test("a channel change waits for the check, hides the candidate, saves and checks again", async () => {
  const calls = [];
  let saved = null;
  const gate = deferred();
  const { elements, refresh } = setup(async (name, args) => {
    calls.push([name, args]);
    if (name === "desktop_set_update_channel") return { ok: true, update_channel: args.channel };
    return calls.length === 1 ? gate.promise : upToDate;
  }, { setChannel: (c) => { saved = c; } });
  const first = refresh();
  const selector = elements["settings-update-channel"];
  selector.value = "candidate";
  const change = selector.listeners.change();
  assert.equal(selector.disabled, true);
  await settle();
  assert.equal(calls.length, 1, "nothing is saved while a check runs");
  gate.resolve(candidate);
  await first;
  await change;
  assert.deepEqual(calls.map((c) => c[0]), ["desktop_update_status", "desktop_set_update_channel", "desktop_update_status"]);
  assert.deepEqual(calls[1][1], { channel: "candidate" });
  assert.equal(saved, "candidate");
  assert.equal(selector.disabled, false);
  assert.equal(elements["desktop-update-notice"].hidden, true);
});

test("a refused channel change puts the selector back and shows the mapped error", async () => {
  const { elements } = setup(async (name) => {
    if (name === "desktop_set_update_channel") throw "desktop_update_channel_invalid";
    return upToDate;
  }, { getChannel: () => "stable" });
  const selector = elements["settings-update-channel"];
  selector.value = "";
  await selector.listeners.change();
  assert.equal(selector.value, "stable");
  assert.equal(elements["settings-error"].textContent, "readable:desktop_update_channel_invalid");
  assert.equal(selector.disabled, false);
});
