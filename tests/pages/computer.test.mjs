// The main window's screen permission dialog against a scripted local service: the polling,
// one request at a time, the decision with the real source chooser, the session indicator and
// the frame the model points at.
import { test } from "node:test";
import assert from "node:assert/strict";
import { installDom } from "./dom.mjs";
import { fakeTimers, settle } from "./chat-fakes.mjs";
import { loadLocalePage } from "./page-harness.mjs";
import { installComputer } from "../../desktop-ui/computer.js";

const hex64 = (c) => c.repeat(64);
const SOURCE = { id: "e".repeat(32), type: "monitor", title: "Экран 1 · 1920×1200" };
const FRAME = (n) => ({ data: `JPEG${n}`, width: 1280, height: 720 });
const POINT = { x: 0.5, y: 0.25, frame_id: "f" };

// A local service with pending requests and a session; `fail[action]` rejects that action once
// with the given text, `hold[action]` keeps its answer until released.
function fakeService() {
  const service = {
    calls: [],
    requests: [],
    state: { active: false },
    sources: { system_picker: false, sources: [SOURCE] },
    fail: {},
    hold: {},
    answer(name, args) {
      const action = name === "desktop_computer" ? args.action : name;
      service.calls.push(name === "desktop_computer" ? { ...args } : { action: name });
      // A decided request leaves the pending list, as the service drops it.
      if (action === "decide") service.requests = service.requests.filter((item) => item.request_id !== args.requestId);
      if (service.fail[action]) {
        const text = service.fail[action];
        delete service.fail[action];
        return Promise.reject(new Error(text));
      }
      const value = {
        desktop_show_main: { ok: true },
        pending: { requests: service.requests },
        sources: service.sources,
        state: service.state,
        start: { active: true, mode: args.mode },
        stop: {},
        decide: {},
      }[action];
      if (service.hold[action]) return new Promise((resolve) => { service.hold[action] = () => resolve(value); });
      return Promise.resolve(value);
    },
    actions: () => service.calls.map((call) => call.action),
  };
  return service;
}

function setup({ signedIn = () => true, tr = (key) => key } = {}) {
  const page = installDom();
  const service = fakeService();
  const timers = fakeTimers();
  const listeners = new Map();
  const windowRef = page.window;
  const computer = installComputer({
    invoke: (name, args) => service.answer(name, args),
    tr,
    errorText: (error) => `readable: ${error instanceof Error ? error.message : error}`,
    authenticated: signedIn,
    timers,
    listen: async (name, handler) => {
      listeners.set(name, handler);
      return () => {};
    },
    windowRef,
  });
  const $ = (selector) => page.document.querySelector(selector);
  const dialog = $("dialog.screen-permission");
  const [deny, allow] = dialog.querySelectorAll(".permission-actions button");
  return {
    page,
    service,
    timers,
    computer,
    listeners,
    windowRef,
    dialog,
    deny,
    allow,
    indicator: $(".screen-access-indicator"),
    pointDialog: $("dialog.screen-point-dialog"),
    shown: () => ({
      open: dialog.hasAttribute("open"),
      title: dialog.querySelector("h2").textContent,
      reason: dialog.querySelector("blockquote").textContent,
      note: dialog.querySelector(".permission-note").textContent,
    }),
    chooser: () => page.document.querySelector("dialog.screen-source-dialog"),
    poll: () => timers.advance(2000),
    close: () => page.close(),
  };
}

const request = (c, mode = "control", reason = `reason ${c}`) => ({ request_id: hex64(c), chat_id: `chat-${c}`, mode, reason });

// The request on display allowed and the first source picked: the session starts.
async function allowFirstSource(t) {
  t.allow.click();
  await settle();
  t.chooser().querySelector(".screen-source-item").click();
  t.chooser().querySelector(".screen-source-actions button:not(.secondary)").click();
  await settle();
}

async function approveFirstSource(t, mode) {
  t.service.requests = [request("a", mode)];
  await t.poll();
  t.service.requests = [];
  await allowFirstSource(t);
}

test("nothing is polled while signed out; signed in, one poll every two seconds and never two at once", async () => {
  let signedIn = false;
  const t = setup({ signedIn: () => signedIn });
  try {
    await t.timers.advance(6000);
    assert.deepEqual(t.service.calls, []);
    signedIn = true;
    await t.timers.advance(4000);
    assert.deepEqual(t.service.actions(), ["pending", "pending"]);
    t.service.hold.pending = true;
    await t.timers.advance(6000);
    assert.deepEqual(t.service.actions(), ["pending", "pending", "pending"], "a running poll skips the next");
    t.service.hold.pending();
    await settle();
    await t.poll();
    assert.equal(t.service.actions().length, 4);
    // A failing service shows nothing.
    t.service.fail.pending = "desktop_daemon_unavailable";
    await t.poll();
    assert.equal(t.shown().open, false);
  } finally {
    t.close();
  }
});

test("two pending requests: the first is shown, the second only at the first poll after it closed", async () => {
  const t = setup();
  try {
    t.service.requests = [request("a", "control", "Нужно открыть настройки <b>"), request("b", "view")];
    await t.poll();
    assert.deepEqual(t.shown(), {
      open: true,
      title: "Разрешить работу с экраном?",
      reason: "Нужно открыть настройки <b>",
      note: "Только для текущей задачи. Доступ завершится вместе с ответом; его можно отключить в любой момент.",
    });
    assert.equal(t.dialog.querySelector(".permission-description").textContent,
      "Dov сможет видеть выбранное окно или экран, нажимать мышью и вводить текст.");
    assert.equal(t.dialog.querySelector("blockquote").children.length, 0, "the reason is text, never markup");
    assert.equal(t.page.document.activeElement, t.deny);
    assert.deepEqual(t.service.actions(), ["pending", "desktop_show_main"]);
    await t.poll();
    assert.equal(t.shown().reason, "Нужно открыть настройки <b>");
    assert.deepEqual(t.service.actions().slice(2), ["pending"], "the main window is shown once per request");

    t.deny.click();
    await settle();
    assert.deepEqual(t.service.calls.at(-1), { action: "decide", requestId: hex64("a"), allow: false });
    assert.equal(t.shown().open, false);
    await t.poll();
    assert.equal(t.shown().title, "Разрешить просмотр экрана?");
    assert.equal(t.shown().reason, "reason b");
    assert.equal(t.dialog.querySelector(".permission-description").textContent,
      "Dov сможет видеть выбранное окно или экран и показывать нужные элементы.");
  } finally {
    t.close();
  }
});

test("a request that leaves the pending list closes the dialog, unless a decision runs", async () => {
  const t = setup();
  try {
    t.service.requests = [request("a")];
    await t.poll();
    t.service.requests = [];
    await t.poll();
    assert.equal(t.shown().open, false);

    t.service.requests = [request("c")];
    await t.poll();
    t.service.hold.decide = true;
    t.deny.click();
    await settle();
    assert.equal(t.shown().note, "Отклоняю запрос…");
    assert.equal(t.allow.disabled && t.deny.disabled, true);
    // Escape under a running decision neither closes the dialog nor decides twice.
    const escape = new t.page.window.Event("cancel", { cancelable: true });
    t.dialog.dispatchEvent(escape);
    assert.equal(escape.defaultPrevented, true);
    t.service.requests = [];
    await t.poll();
    assert.equal(t.shown().open, true, "the dialog waits for its decision");
    t.service.hold.decide();
    await settle();
    assert.equal(t.shown().open, false);
    assert.equal(t.service.actions().filter((action) => action === "decide").length, 1);
    assert.equal(t.allow.disabled || t.deny.disabled, false);
  } finally {
    t.close();
  }
});

test("approving decides first, then the chooser picks the source and the start carries the choice", async () => {
  const t = setup();
  try {
    t.service.requests = [request("a", "control")];
    await t.poll();
    t.allow.click();
    await settle();
    assert.equal(t.shown().note, "Выберите окно или экран в системном диалоге.");
    assert.deepEqual(t.service.calls.slice(-2), [
      { action: "decide", requestId: hex64("a"), allow: true },
      { action: "sources" },
    ]);
    assert.equal(t.chooser().querySelector("h2").textContent, "Выберите источник для управления");
    t.chooser().querySelector(".screen-source-item").click();
    t.chooser().querySelector(".screen-source-actions button:not(.secondary)").click();
    await settle();
    assert.deepEqual(t.service.calls.at(-1), {
      action: "start",
      chatId: "chat-a",
      mode: "control",
      requestId: hex64("a"),
      sourceId: SOURCE.id,
      sourceType: "monitor",
    });
    assert.equal(t.shown().open, false);
    assert.equal(t.indicator.hidden, false);
    assert.equal(t.indicator.querySelector(".screen-access-label").textContent, "Dov управляет выбранным экраном");
    assert.equal(t.computer.active, true);

    // While a session runs each poll reads its state first; an inactive state ends it.
    t.service.requests = [];
    t.service.state = { active: true, mode: "view" };
    await t.poll();
    assert.deepEqual(t.service.actions().slice(-2), ["state", "pending"]);
    assert.equal(t.indicator.querySelector(".screen-access-label").textContent, "Dov видит выбранный экран");
    t.service.state = { active: false };
    await t.poll();
    assert.equal(t.indicator.hidden, true);
    assert.equal(t.computer.active, false);
    await t.poll();
    assert.deepEqual(t.service.actions().slice(-1), ["pending"]);
  } finally {
    t.close();
  }
});

test("a failed decision explains itself in the note and the dialog then only closes", async () => {
  // [what fails, with which text, how the note reads, the decisions sent]
  const cases = [
    ["decide", "screen_request_expired", "Запрос завершён. Доступ к экрану не предоставлен.", [true, false]],
    ["start", "screen_session_cancelled", "Запрос завершён. Доступ к экрану не предоставлен.", [true, false]],
    ["start", "screen_permission_required", "Запрос завершён. Доступ к экрану не предоставлен.", [true, false]],
    // A stop overtook the start while the service held it.
    ["start", "screen_control_stopped", "Запрос завершён. Доступ к экрану не предоставлен.", [true, false]],
    ["start", "screen_capture_unavailable", "readable: screen_capture_unavailable", [true, false]],
  ];
  for (const [where, text, noteText, decisions] of cases) {
    const t = setup();
    try {
      t.service.requests = [request("a")];
      await t.poll();
      if (where !== "chooser") t.service.fail[where] = text;
      t.allow.click();
      await settle();
      if (t.chooser()) {
        const chooser = t.chooser();
        if (where === "chooser") chooser.querySelector(".screen-source-actions button.secondary").click();
        else {
          chooser.querySelector(".screen-source-item").click();
          chooser.querySelector(".screen-source-actions button:not(.secondary)").click();
        }
        await settle();
      }
      const label = `${where} ${text}`;
      assert.deepEqual(t.service.calls.filter((call) => call.action === "decide").map((call) => call.allow), decisions, label);
      assert.equal(t.shown().note, noteText, label);
      assert.equal(t.shown().open, true, label);
      assert.equal(t.allow.hidden, true, label);
      assert.equal(t.deny.textContent, "Закрыть", label);
      assert.equal(t.indicator.hidden, true, label);
      // The outcome stays until the user closes it: no new request is taken meanwhile.
      t.service.requests = [request("b")];
      await t.poll();
      assert.equal(t.shown().reason, "reason a", label);
      const before = t.service.calls.length;
      const escape = new t.page.window.Event("cancel", { cancelable: true });
      t.dialog.dispatchEvent(escape);
      assert.equal(escape.defaultPrevented, false, label);
      t.dialog.close();
      assert.equal(t.service.calls.length, before, `${label}: closing decides nothing`);
      await t.poll();
      assert.equal(t.shown().reason, "reason b", label);
      assert.equal(t.allow.hidden, false, label);
      assert.equal(t.deny.textContent, "Не разрешать", label);
    } finally {
      t.close();
    }
  }
});

test("cancelling the source choice refuses the request and closes the dialog with nothing to read", async () => {
  const t = setup();
  try {
    t.service.requests = [request("a")];
    await t.poll();
    t.allow.click();
    await settle();
    t.chooser().querySelector(".screen-source-actions button.secondary").click();
    await settle();
    // The approval the service already holds is taken back by a second decision.
    assert.deepEqual(t.service.calls.filter((call) => call.action === "decide").map((call) => call.allow), [true, false]);
    assert.equal(t.dialog.open, false);
    assert.equal(t.indicator.hidden, true);
    assert.equal(t.service.calls.some((call) => call.action === "start"), false);
    // The next request is shown as usual, with both buttons.
    t.service.requests = [request("b")];
    await t.poll();
    assert.equal(t.shown().reason, "reason b");
    assert.equal(t.allow.hidden, false);
    assert.equal(t.deny.textContent, "Не разрешать");
  } finally {
    t.close();
  }
});

test("under control the page keeps free the band the stop bar covers, wherever the window is", async () => {
  const t = setup();
  try {
    // A window filling an 800 × 600 screen, as a maximised one does.
    const place = { screenX: 0, screenY: 0, outerWidth: 800, outerHeight: 600, innerWidth: 800, innerHeight: 600 };
    for (const [key, value] of Object.entries(place)) Object.defineProperty(t.windowRef, key, { value, configurable: true });
    Object.defineProperty(t.windowRef, "screen", { value: { width: 800 }, configurable: true });
    const band = () => t.page.document.body.style.getPropertyValue("--screen-bar-inset");

    await approveFirstSource(t, "view");
    assert.equal(t.indicator.hidden, false);
    assert.equal(band(), "", "only viewing: no bar, no band");

    t.service.state = { active: true, mode: "control" };
    await t.poll();
    assert.equal(band(), "88px");
    // Moved down below the bar: read again at the next state poll.
    Object.defineProperty(t.windowRef, "screenY", { value: 100, configurable: true });
    await t.poll();
    assert.equal(band(), "");
    // Moved back up and resized: read again at once.
    Object.defineProperty(t.windowRef, "screenY", { value: 40, configurable: true });
    t.windowRef.dispatchEvent(new t.page.window.Event("resize"));
    assert.equal(band(), "48px");
    t.service.state = { active: false };
    await t.poll();
    assert.equal(band(), "");
    assert.equal(t.indicator.hidden, true);
  } finally {
    t.close();
  }
});

test("an annotation is drawn once per operation; a closed pointer dialog reopens only for a new one", async () => {
  const t = setup();
  try {
    t.service.requests = [request("a", "view")];
    await t.poll();
    t.service.requests = [];
    t.service.state = { active: true, mode: "view", annotation: { operation_id: "op-1", frame: FRAME(1), pointer: POINT } };
    t.allow.click();
    await settle();
    t.chooser().querySelector(".screen-source-item").click();
    t.chooser().querySelector(".screen-source-actions button:not(.secondary)").click();
    await settle();
    const picture = () => t.pointDialog.querySelector("img.pointer-frame")?.getAttribute("src") ?? null;
    assert.equal(picture(), null, "the start's answer carried no annotation");
    await t.poll();
    assert.equal(picture(), "data:image/jpeg;base64,JPEG1");
    assert.equal(t.pointDialog.hasAttribute("open"), true);
    t.pointDialog.querySelector(".permission-actions button").click();
    assert.equal(t.pointDialog.hasAttribute("open"), false);
    t.service.state = { active: true, mode: "view", annotation: { operation_id: "op-1", frame: FRAME(2), pointer: POINT } };
    await t.poll();
    assert.equal(t.pointDialog.hasAttribute("open"), false, "the same operation does not reopen");
    assert.equal(picture(), "data:image/jpeg;base64,JPEG1", "nor redraw");
    // A pointer outside the frame, or a frame without a picture, is not drawn.
    t.service.state = { active: true, mode: "view", annotation: { operation_id: "op-2", frame: FRAME(3), pointer: { x: 2, y: 0 } } };
    await t.poll();
    assert.equal(t.pointDialog.hasAttribute("open"), false);
    t.service.state = { active: true, mode: "view", annotation: { operation_id: "op-2", frame: FRAME(4), pointer: POINT } };
    await t.poll();
    assert.equal(picture(), "data:image/jpeg;base64,JPEG4");
    assert.equal(t.pointDialog.hasAttribute("open"), true);
    // The session's end closes it and forgets the operation.
    t.service.state = { active: false };
    await t.poll();
    assert.equal(t.pointDialog.hasAttribute("open"), false);
    t.service.state = { active: true, mode: "view", annotation: { operation_id: "op-2", frame: FRAME(5), pointer: POINT } };
    t.listeners.get("screen-control-stopped")({ payload: null });
    assert.equal(t.computer.active, false);
  } finally {
    t.close();
  }
});

test("the indicator, the stop event and the page's end each end the session their way", async () => {
  const t = setup();
  const startSession = async () => {
    await approveFirstSource(t, "control");
    assert.equal(t.indicator.hidden, false);
  };
  try {
    await startSession();
    const switchOff = t.indicator.querySelector("button");
    assert.equal(switchOff.textContent, "Отключить доступ");
    t.service.fail.stop = "screen_stop_failed";
    switchOff.click();
    await settle();
    assert.equal(t.indicator.hidden, false);
    assert.equal(t.indicator.querySelector(".screen-access-label").textContent, "readable: screen_stop_failed");
    switchOff.click();
    await settle();
    assert.equal(t.indicator.hidden, true);

    await startSession();
    const sent = t.service.calls.length;
    t.listeners.get("screen-control-stopped")({ payload: null });
    assert.equal(t.indicator.hidden, true);
    assert.equal(t.service.calls.length, sent, "the event asks nothing");

    await startSession();
    t.windowRef.dispatchEvent(new t.page.window.Event("pagehide"));
    await settle();
    assert.deepEqual(t.service.calls.at(-1), { action: "stop" });
    assert.deepEqual(t.timers.pending(), [], "the poll ends with the page");
  } finally {
    t.close();
  }
});

test("in English the buttons follow the catalog while titles, descriptions and session labels stay Russian", async () => {
  const { locale } = loadLocalePage({ language: "en" });
  const t = setup({ tr: (key, values) => locale.tr(key, values) });
  try {
    t.service.requests = [request("a", "control")];
    await t.poll();
    assert.equal(t.shown().title, "Разрешить работу с экраном?");
    assert.equal(t.dialog.querySelector(".permission-description").textContent,
      "Dov сможет видеть выбранное окно или экран, нажимать мышью и вводить текст.");
    assert.equal(t.shown().note, "For the current task only. Access ends with the reply; you can turn it off at any time.");
    assert.deepEqual([t.deny.textContent, t.allow.textContent], ["Don’t allow", "Choose screen and allow"]);
    assert.equal(t.indicator.querySelector("button").textContent, "Turn off access");
    t.service.requests = [];
    await allowFirstSource(t);
    assert.equal(t.indicator.querySelector(".screen-access-label").textContent, "Dov управляет выбранным экраном");
  } finally {
    t.close();
  }
});

test("the handle says whether a session runs and has no setter", () => {
  const t = setup();
  try {
    assert.equal(t.computer.active, false);
    assert.equal(t.computer.changedChat(), undefined);
    assert.equal(Object.getOwnPropertyDescriptor(t.computer, "active").set, undefined);
    assert.throws(() => installComputer({ invoke() {}, tr() {}, errorText() {}, authenticate() {} }),
      /^Error: installComputer: unknown collaborator "authenticate"$/);
  } finally {
    t.close();
  }
});
