// The call's screen-control coordinator against a scripted command: which input requests go
// out, in which order with which generation, and what the conversation hears back.
import { test } from "node:test";
import assert from "node:assert/strict";
import { createTrainer } from "../../desktop-ui/call/trainer.js";

const settle = async (rounds = 6) => {
  for (let i = 0; i < rounds; i += 1) await new Promise((resolve) => setImmediate(resolve));
};
const hex = (n) => n.toString(16).padStart(32, "0");
const SESSION = "a".repeat(32);
const GRANT = { session_id: SESSION, platform: "linux", source_type: "monitor" };
const CLICK = { type: "click", x: 0.5, y: 0.5 };

// `answers[action]` is a function of the arguments (throw to fail) or a held promise's gate.
function setup({ answers = {}, frames = async () => [{ id: "f1", source: "screen" }], reply = async () => ({}) } = {}) {
  const calls = [];
  const reports = [];
  const statuses = [];
  const documentRef = new EventTarget();
  const held = [];
  const invoke = (name, args) => {
    assert.equal(name, "desktop_computer");
    calls.push({ ...args });
    const answer = answers[args.action];
    if (answer === "hold") return new Promise((resolve, reject) => held.push({ args, resolve, reject }));
    try {
      return Promise.resolve(answer ? answer(args) : { ok: true });
    } catch (error) {
      return Promise.reject(error);
    }
  };
  const trainer = createTrainer({
    invoke,
    frames,
    continueStep: async (body) => {
      reports.push(structuredClone(body));
      return reply(body);
    },
    onStatus: (text) => statuses.push(text),
    documentRef,
  });
  return {
    trainer,
    calls,
    reports,
    statuses,
    held,
    documentRef,
    actions: () => calls.filter((call) => call.action === "call_action"),
    status: () => statuses.at(-1),
  };
}

const step = (n, extra = {}) => ({ id: hex(n), grant: { ...GRANT }, action: CLICK, narration: `Шаг ${n}`, ...extra });

test("a step runs once per id; after 129 other steps the first id is forgotten and runs again", async () => {
  const t = setup();
  t.trainer.authorize(GRANT);
  t.trainer.step(step(1));
  t.trainer.step(step(1));
  await settle();
  assert.deepEqual(t.actions().map((call) => call.operationId), [hex(1)]);
  for (let n = 2; n <= 129; n += 1) t.trainer.step(step(n));
  await settle();
  t.trainer.step(step(2));
  await settle();
  assert.equal(t.actions().length, 129, "the 128 newest ids are still known");
  t.trainer.step(step(1));
  await settle();
  assert.equal(t.actions().length, 130);
  assert.deepEqual(t.actions().at(-1), {
    action: "call_action", sessionId: SESSION, operationId: hex(1), generation: 1, args: CLICK,
  });
});

test("a step is ignored unless it was made for the grant held now", async () => {
  const t = setup();
  t.trainer.step(step(1));
  t.trainer.authorize(GRANT);
  for (const grant of [
    { ...GRANT, platform: "windows" },
    { ...GRANT, source_type: "window" },
    { ...GRANT, session_id: "b".repeat(32) },
    null,
  ]) {
    t.trainer.step(step(2, { grant }));
  }
  t.trainer.step(null);
  await settle();
  assert.deepEqual(t.actions(), []);
  assert.deepEqual(t.reports, []);
  // The same grant with its features is the same grant.
  t.trainer.step(step(3, { grant: { ...GRANT, features: ["pointer"] } }));
  await settle();
  assert.equal(t.actions().length, 1);
});

test("every action waits for the last cancel's answer; a failed cancel blocks actions until the next one", async () => {
  const t = setup({ answers: { call_cancel: "hold" } });
  t.trainer.authorize(GRANT);
  t.trainer.step(step(1));
  await settle();
  assert.equal(t.actions().length, 1, "no cancel yet: the first step goes out at once");
  t.trainer.interrupt();
  // Granting was the first interruption.
  assert.deepEqual(t.calls.at(-1), { action: "call_cancel", sessionId: SESSION, generation: 2 });
  t.trainer.step(step(2));
  await settle();
  assert.equal(t.actions().length, 1, "the step waits for the cancel");
  t.held.shift().resolve({});
  await settle();
  assert.deepEqual(t.actions().at(-1).generation, 2);

  // A failed cancel: the next step is reported, never sent.
  t.trainer.interrupt();
  t.trainer.step(step(3));
  t.held.shift().reject(new Error("desktop_daemon_unavailable"));
  await settle();
  assert.equal(t.actions().length, 2);
  assert.deepEqual(t.reports.at(-1), {
    trainer_receipt: { step_id: hex(3), grant: GRANT, result: { ok: false, error: "screen_control_cancel_failed" } },
  });
  t.trainer.step(step(4));
  await settle();
  assert.equal(t.actions().length, 2, "still blocked");
  t.trainer.interrupt();
  t.trainer.step(step(5));
  t.held.shift().resolve({});
  await settle();
  assert.deepEqual(t.actions().map((call) => [call.operationId, call.generation]), [[hex(1), 1], [hex(2), 2], [hex(5), 4]]);
});

test("a step whose generation passed before it went out is reported disabled and never sent", async () => {
  const t = setup({ answers: { call_cancel: "hold" } });
  t.trainer.authorize(GRANT);
  t.trainer.interrupt();
  t.trainer.step(step(1));
  t.trainer.interrupt();
  t.held.shift().resolve({});
  t.held.shift().resolve({});
  await settle();
  assert.deepEqual(t.actions(), []);
  assert.deepEqual(t.reports, [{
    trainer_receipt: { step_id: hex(1), grant: GRANT, result: { ok: false, error: "screen_control_disabled" } },
  }]);
});

test("authorize twice cancels the first grant's session before the second takes over", async () => {
  const t = setup();
  const second = { session_id: "c".repeat(32), platform: "linux", source_type: "window", features: ["type"] };
  t.trainer.authorize(GRANT);
  assert.deepEqual(t.calls, [], "no grant before: nothing to cancel");
  t.trainer.authorize(second);
  assert.deepEqual(t.calls, [{ action: "call_cancel", sessionId: SESSION, generation: 2 }]);
  assert.deepEqual(t.trainer.snapshot(), second);
  t.trainer.snapshot().features.push("click");
  assert.deepEqual(t.trainer.snapshot().features, ["type"], "the snapshot is a copy");
  t.trainer.revoke();
  assert.deepEqual(t.calls.at(-1), { action: "call_cancel", sessionId: second.session_id, generation: 3 });
  assert.equal(t.trainer.snapshot(), null);
  t.trainer.interrupt();
  assert.equal(t.calls.length, 2, "without a grant an interruption cancels nothing");
});

test("receipts become results: ok only when exactly true, errors cut to 120 characters in both reports", async () => {
  const long = "é".repeat(130);
  // [the command's answer or failure, the result]
  const cases = [
    [() => ({ ok: true }), { ok: true }],
    [() => ({ ok: "true" }), { ok: false, error: "screen_action_failed" }],
    [() => ({ ok: false, error: "screen_control_cancelled" }), { ok: false, error: "screen_control_cancelled" }],
    [() => null, { ok: false, error: "screen_action_failed" }],
    [() => ({ ok: false, error: long }), { ok: false, error: "é".repeat(120) }],
    [() => { throw new Error("screen_session_closed"); }, { ok: false, error: "screen_action_delivery_unknown" }],
  ];
  for (const [answer, result] of cases) {
    const t = setup({ answers: { call_action: answer } });
    t.trainer.authorize(GRANT);
    t.trainer.step(step(1));
    await t.trainer.committed({ trainer: { id: hex(1) } });
    assert.deepEqual(t.reports, [
      { trainer_receipt: { step_id: hex(1), grant: GRANT, result } },
      { trainer_next: { step_id: hex(1), grant: GRANT, result }, frames: [{ id: "f1", source: "screen" }] },
    ], JSON.stringify(result));
  }
});

test("a committed turn continues only its own pending, uninterrupted step", async () => {
  const t = setup();
  t.trainer.authorize(GRANT);
  t.trainer.step(step(1));
  await t.trainer.committed({ trainer: { id: hex(2) } });
  await t.trainer.committed({ trainer: { id: hex(1) }, interrupted: true });
  await t.trainer.committed(null);
  assert.deepEqual(t.reports.map((report) => Object.keys(report)[0]), ["trainer_receipt"]);
  // Interrupted between the receipt and the continuation: nothing more goes out.
  t.trainer.step(step(3));
  const continuing = t.trainer.committed({ trainer: { id: hex(3) } });
  t.trainer.interrupt();
  await continuing;
  assert.deepEqual(t.reports.map((report) => Object.keys(report)[0]), ["trainer_receipt", "trainer_receipt"]);
  await t.trainer.committed({ trainer: { id: hex(3) } });
  assert.equal(t.reports.length, 2, "an interrupted step is no longer pending");
});

test("the status line: narration as sent, catalog texts by outcome, re-rendered on a language change", async () => {
  const replies = [{ skipped: "step_limit" }, { skipped: "busy" }];
  const t = setup({
    reply: async (body) => {
      if (!body.trainer_next) return {};
      const next = replies.shift();
      if (!next) throw new Error("voice_closed");
      return next;
    },
  });
  t.trainer.authorize(GRANT);
  assert.equal(t.status(), "Управление разрешено. Скажите, что показать или сделать.");
  t.trainer.step(step(1, { narration: "Нажмите <b>Файл</b>" }));
  assert.equal(t.status(), "Нажмите <b>Файл</b>");
  t.documentRef.dispatchEvent(new Event("language-changed"));
  assert.equal(t.status(), "Нажмите <b>Файл</b>", "a narration is never translated");
  await t.trainer.committed({ trainer: { id: hex(1) } });
  assert.equal(t.status(), "Сделана серия шагов. Скажите, что показать дальше.");
  t.trainer.step(step(2, { narration: "" }));
  assert.equal(t.status(), "Показываю следующий шаг");
  await t.trainer.committed({ trainer: { id: hex(2) } });
  assert.equal(t.status(), "Демонстрация приостановлена. Можно продолжить голосом.");
  t.trainer.step(step(3));
  await t.trainer.committed({ trainer: { id: hex(3) } });
  assert.equal(t.status(), "Не удалось продолжить демонстрацию. Скажите, что нужно сделать дальше.");
  for (const [status, text] of [
    ["failed", "Шаг не выполнен. Можно продолжить объяснение или уточнить просьбу."],
    ["paused", "Демонстрация приостановлена. Можно продолжить голосом."],
    ["stopped", "Демонстрация приостановлена. Можно продолжить голосом."],
    ["completed", "Объяснение завершено. Продолжайте разговор."],
  ]) {
    const sent = t.calls.length;
    t.trainer.step({ id: `${status}`.padEnd(32, "0"), grant: GRANT, done: true, status, action: CLICK });
    assert.equal(t.status(), text, status);
    await settle();
    assert.equal(t.calls.length, sent, "a closing step sends nothing");
  }
  const shown = t.statuses.length;
  t.documentRef.dispatchEvent(new Event("language-changed"));
  assert.equal(t.statuses.length, shown + 1);
  t.trainer.close();
  assert.equal(t.status(), "");
  t.documentRef.dispatchEvent(new Event("language-changed"));
  assert.equal(t.statuses.length, shown + 2, "a closed coordinator follows no language");
  t.trainer.step(step(9));
  await settle();
  assert.equal(t.actions().length, 3, "a closed coordinator takes no step");
});

test("importing the coordinator touches no document", async () => {
  assert.equal(typeof globalThis.document, "undefined");
  const module = await import("../../desktop-ui/call/trainer.js?fresh");
  assert.equal(typeof module.createTrainer, "function");
});
