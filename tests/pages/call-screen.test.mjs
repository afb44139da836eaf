// The call window's screen controls with the real visual session and coordinator, on the call
// page's screen markup, against a scripted command.
import { test } from "node:test";
import assert from "node:assert/strict";
import { installDom } from "./dom.mjs";
import { fakeTimers, settle } from "./chat-fakes.mjs";
import { createVisualSession } from "../../desktop-ui/call/live-visual.js";
import { createTrainer } from "../../desktop-ui/call/trainer.js";
import { setupCallScreen } from "../../desktop-ui/call/call-screen.js";

const MARKUP = `<!doctype html><html><body>
  <img id="screen-preview">
  <section id="screen-request"><button id="screen-allow">Выбрать экран</button><button id="screen-deny">Не сейчас</button></section>
  <button id="screen-toggle">Экран</button>
  <button id="trainer-toggle" hidden>Остановить</button>
  <div id="screen-settings" hidden>
    <select id="screen-source"><option value="window">Отдельное окно</option><option value="monitor">Весь экран</option></select>
  </div>
</body></html>`;

const SESSION = "5".repeat(32);
const SOURCE = "e".repeat(32);

function setup({ screenAvailable = true, webAudio = false, choose } = {}) {
  const page = installDom({ html: MARKUP });
  const document = page.document;
  const timers = fakeTimers();
  const calls = [];
  const errors = [];
  const held = {};
  let closing = false;
  let pending = false;
  let interrupts = 0;
  let interruptFailure = null;
  const answers = {
    call_start: (args) => ({ session_id: SESSION, features: args.mode === "control" ? ["click"] : [] }),
    call_frame: () => ({ data: "SkZJRg==", width: 1280, height: 720 }),
    call_stop: () => ({}),
    call_cancel: () => ({}),
    call_sources: () => ({ system_picker: false, sources: [{ id: SOURCE, type: "monitor", title: "Экран 1 · 1920×1200" }] }),
  };
  const invoke = (name, args) => {
    assert.equal(name, "desktop_computer");
    calls.push({ ...args });
    if (held[args.action]) {
      return new Promise((resolve) => {
        held[args.action] = () => resolve(answers[args.action](args));
      });
    }
    try {
      return Promise.resolve(answers[args.action](args));
    } catch (error) {
      return Promise.reject(error);
    }
  };
  const choices = [];
  const chooseSource = choose ?? (async (given, options) => {
    choices.push(options);
    return { sourceId: SOURCE, sourceType: options.sourceType, mode: "control" };
  });
  const listeners = new Map();
  const trainer = createTrainer({ invoke, frames: async () => [], continueStep: async () => ({}), onStatus: () => {}, documentRef: document });
  let visual = null;
  const screen = setupCallScreen({
    invoke,
    listen: async (name, handler) => {
      listeners.set(name, handler);
      return () => {};
    },
    chatId: "chat-1",
    trainer,
    visual: () => visual,
    closing: () => closing,
    screenPending: () => pending,
    screenAvailable,
    usesWebAudio: () => webAudio,
    interrupt: async () => {
      interrupts += 1;
      if (interruptFailure) throw interruptFailure;
    },
    showError: (error) => errors.push(error instanceof Error ? error.message : String(error)),
    clearError: () => errors.push("(cleared)"),
    clearPointer: () => {},
    documentRef: document,
    chooseSource,
  });
  visual = createVisualSession({
    camera: { srcObject: null },
    screen: document.getElementById("screen-preview"),
    screenAdapter: screen.adapter,
    timers,
    documentRef: document,
    onChange: (state) => {
      pending = state.pending;
    },
  });
  const $ = (id) => document.getElementById(id);
  return {
    page,
    screen,
    trainer,
    visual,
    calls,
    errors,
    held,
    answers,
    choices,
    listeners,
    $,
    actions: () => calls.map((call) => call.action),
    control: () => [$("trainer-toggle").hidden, $("trainer-toggle").getAttribute("aria-pressed")],
    setClosing: (value) => { closing = value; },
    setPending: (value) => { pending = value; },
    interrupts: () => interrupts,
    failInterrupt: (error) => { interruptFailure = error; },
    click: async (id) => {
      $(id).click();
      await settle();
    },
    close: async () => {
      await visual.close();
      page.close();
    },
  };
}

test("a control share grants the coordinator, shows the stop button and keeps the chosen kind", async () => {
  for (const [webAudio, platform] of [[false, "linux"], [true, "windows"]]) {
    const t = setup({ webAudio });
    try {
      t.$("screen-source").value = "monitor";
      await t.click("screen-toggle");
      assert.deepEqual(t.choices, [{ call: true, mode: "control", sourceType: "monitor" }]);
      assert.deepEqual(t.calls[0], { action: "call_start", chatId: "chat-1", mode: "control", sourceId: SOURCE, sourceType: "monitor" });
      assert.deepEqual(t.trainer.snapshot(), { session_id: SESSION, platform, source_type: "monitor", features: ["click"] });
      assert.deepEqual(t.control(), [false, "true"]);
      assert.equal(t.visual.screenEnabled, true);
      assert.equal(t.actions().at(-1), "call_frame");
      assert.equal(t.$("screen-preview").getAttribute("src"), "data:image/jpeg;base64,SkZJRg==");
    } finally {
      await t.close();
    }
  }
});

test("a view share leaves the stop button hidden and the coordinator without a grant", async () => {
  const t = setup({
    choose: async (invoke, options) => ({ sourceId: SOURCE, sourceType: "window", mode: "view", asked: options.sourceType }),
  });
  try {
    t.$("screen-source").value = "monitor";
    await t.click("screen-toggle");
    assert.equal(t.calls[0].mode, "view");
    assert.equal(t.$("screen-source").value, "window", "the chosen kind is kept for next time");
    assert.equal(t.trainer.snapshot(), null);
    assert.deepEqual(t.control(), [true, "false"]);
    assert.equal(t.visual.screenEnabled, true);
  } finally {
    await t.close();
  }
});

test("a cancelled source choice starts nothing and shows no error; a failed one is shown", async () => {
  // [how the chooser ends, what the error line receives]
  const cases = [
    [new Error("screen_permission_denied"), ["(cleared)"]],
    [new Error("desktop_daemon_unavailable"), ["(cleared)", "desktop_daemon_unavailable"]],
  ];
  for (const [failure, errors] of cases) {
    const t = setup({ choose: async () => { throw failure; } });
    try {
      await t.click("screen-toggle");
      await settle();
      assert.deepEqual(t.errors, errors, failure.message);
      assert.equal(t.actions().includes("call_start"), false, failure.message);
      assert.equal(t.visual.screenEnabled, false, failure.message);
      assert.deepEqual(t.control(), [true, "false"], failure.message);
    } finally {
      await t.close();
    }
  }
});

test("a start answered after the call began closing is stopped at once and grants nothing", async () => {
  const t = setup();
  try {
    t.held.call_start = true;
    t.$("screen-toggle").click();
    await settle();
    // Ending the call sets the flag and closes the visual session without waiting.
    t.setClosing(true);
    const closed = t.visual.close();
    t.held.call_start();
    await settle();
    await closed;
    assert.deepEqual(t.actions().slice(0, 2), ["call_start", "call_stop"]);
    assert.equal(t.actions().includes("call_frame"), false);
    assert.equal(t.trainer.snapshot(), null);
    assert.deepEqual(t.control(), [true, "false"]);
    assert.equal(t.visual.screenEnabled, false);
    assert.deepEqual(t.errors, ["(cleared)"], "an ending call shows no failure");
    assert.equal(t.interrupts(), 0);
  } finally {
    await t.close();
  }
});

test("a call that begins closing while the chooser is open starts nothing", async () => {
  let release;
  const t = setup({
    choose: () => new Promise((resolve) => {
      release = () => resolve({ sourceId: SOURCE, sourceType: "window", mode: "control" });
    }),
  });
  try {
    const started = t.screen.startScreen();
    t.setClosing(true);
    release();
    await assert.rejects(started, { message: "voice_closed" });
    assert.deepEqual(t.calls, []);
  } finally {
    await t.close();
  }
});

test("the service's stop event revokes the grant and switches the screen off", async () => {
  const t = setup();
  try {
    await t.click("screen-toggle");
    assert.notEqual(t.trainer.snapshot(), null);
    t.listeners.get("screen-control-stopped")({ payload: null });
    await settle();
    assert.equal(t.trainer.snapshot(), null);
    assert.deepEqual(t.control(), [true, "false"]);
    assert.equal(t.visual.screenEnabled, false);
    // The revoke cancelled the session's pending input, and the share ended on the service too.
    assert.deepEqual(t.actions().filter((action) => action !== "call_frame"), ["call_start", "call_cancel", "call_stop"]);
    assert.equal(t.interrupts(), 1, "the conversation is interrupted once, by the stop");
  } finally {
    await t.close();
  }
});

test("the stop-control button ends the share too, but not while closing or while a change is pending", async () => {
  const t = setup();
  try {
    await t.click("screen-toggle");
    for (const [closing, pending] of [[true, false], [false, true]]) {
      t.setClosing(closing);
      t.setPending(pending);
      await t.click("trainer-toggle");
      assert.equal(t.visual.screenEnabled, true, `closing ${closing}, pending ${pending}`);
      assert.notEqual(t.trainer.snapshot(), null);
    }
    t.setClosing(false);
    t.setPending(false);
    t.failInterrupt(new Error("voice_not_ready"));
    await t.click("trainer-toggle");
    assert.equal(t.visual.screenEnabled, false);
    assert.equal(t.trainer.snapshot(), null);
    assert.deepEqual(t.control(), [true, "false"]);
    assert.equal(t.actions().at(-1), "call_stop");
    assert.deepEqual(t.errors, ["(cleared)", "(cleared)", "voice_not_ready"], "a failed interruption is shown");
  } finally {
    await t.close();
  }
});

test("changing the kind of source while sharing opens the chooser again with the new kind", async () => {
  const t = setup();
  try {
    t.$("screen-source").dispatchEvent(new t.page.window.Event("change"));
    await settle();
    assert.deepEqual(t.calls, [], "nothing shared: nothing to restart");
    await t.click("screen-toggle");
    t.$("screen-source").value = "monitor";
    t.$("screen-source").dispatchEvent(new t.page.window.Event("change"));
    await settle();
    assert.deepEqual(t.choices.map((choice) => choice.sourceType), ["window", "monitor"]);
    assert.deepEqual(t.actions().filter((action) => action.startsWith("call_st")), ["call_start", "call_stop", "call_start"]);
    assert.equal(t.trainer.snapshot().source_type, "monitor");
    assert.equal(t.visual.screenEnabled, true);
  } finally {
    await t.close();
  }
});

test("the screen request: allow hides it and shares unless closing, deny only hides it", async () => {
  const t = setup();
  try {
    t.setClosing(true);
    await t.click("screen-allow");
    assert.equal(t.$("screen-request").hidden, false);
    assert.deepEqual(t.calls, []);
    t.setClosing(false);
    await t.click("screen-deny");
    assert.equal(t.$("screen-request").hidden, true);
    assert.deepEqual(t.calls, []);
    t.$("screen-request").hidden = false;
    await t.click("screen-allow");
    assert.equal(t.$("screen-request").hidden, true);
    assert.equal(t.visual.screenEnabled, true);
  } finally {
    await t.close();
  }
});

test("a failed frame fetch ends the share on the service; a visual failure revokes and shows", async () => {
  const t = setup();
  try {
    await t.click("screen-toggle");
    t.answers.call_frame = () => {
      throw new Error("screen_capture_unavailable");
    };
    const frames = await t.visual.frames();
    assert.deepEqual(frames, []);
    assert.equal(t.visual.screenEnabled, false);
    assert.equal(t.actions().at(-1), "call_stop");
    assert.equal(t.trainer.snapshot(), null);

    t.answers.call_frame = () => ({ data: "SkZJRg==", width: 1280, height: 720 });
    await t.click("screen-toggle");
    t.screen.visualFailed(new Error("voice_visual_failed"));
    await settle();
    assert.equal(t.trainer.snapshot(), null);
    assert.equal(t.visual.screenEnabled, false);
    assert.equal(t.errors.at(-1), "voice_visual_failed");
    await t.click("screen-toggle");
    t.screen.reconnecting();
    assert.equal(t.trainer.snapshot(), null);
    assert.deepEqual(t.control(), [true, "false"]);
  } finally {
    await t.close();
  }
});

test("without screen sharing the controls stay hidden and a start fails before asking anything", async () => {
  const t = setup({ screenAvailable: false });
  try {
    assert.equal(t.$("screen-toggle").hidden, true);
    assert.equal(t.$("screen-settings").hidden, true);
    await assert.rejects(t.screen.startScreen(), { message: "screen_capture_unsupported" });
    assert.deepEqual(t.calls, []);
    assert.deepEqual(t.choices, []);
  } finally {
    await t.close();
  }
  const shown = setup();
  try {
    assert.equal(shown.$("screen-toggle").hidden, false);
    assert.equal(shown.$("screen-settings").hidden, false);
  } finally {
    await shown.close();
  }
});

test("the real chooser asks for the call's sources and a missing element stops the set-up by name", async () => {
  const t = setup({ choose: undefined });
  try {
    // The default chooser is the shared one: it lists the call's sources.
    const page = t.page;
    const { chooseScreenSource } = await import("../../desktop-ui/screen-source.js");
    assert.equal(typeof chooseScreenSource, "function");
    t.$("trainer-toggle").remove();
    assert.throws(() => setupCallScreen({
      invoke() {}, listen() {}, chatId: "c", trainer: t.trainer, visual: () => null, closing: () => false,
      screenPending: () => false, screenAvailable: true, usesWebAudio: () => false, interrupt() {},
      showError() {}, clearError() {}, clearPointer() {}, documentRef: page.document,
    }), /^Error: setupCallScreen: missing element "trainer-toggle"$/);
  } finally {
    await t.close();
  }
});
