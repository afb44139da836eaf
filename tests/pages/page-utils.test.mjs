import { test } from "node:test";
import assert from "node:assert/strict";
import { STALE, sameJson, unlessStale } from "../../desktop-ui/page-utils.js";

function deferred() {
  let resolve, reject;
  const promise = new Promise((res, rej) => { resolve = res; reject = rej; });
  return { promise, resolve, reject };
}

test("an answer is kept only while the selection it was asked for is current", async () => {
  const cases = [
    // [selection when asked, selection when answered, kept]
    ["chat-1", "chat-1", true],
    ["chat-1", "chat-2", false],
    ["chat-1", "", false],
    [["chat-1", "run-1"], ["chat-1", "run-1"], true],
    [["chat-1", "run-1"], ["chat-1", "run-2"], false],
    [["chat-1"], ["chat-1", "run-1"], false],
    [3, 3, true],
    [3, 4, false],
    [NaN, NaN, true],
  ];
  for (const [asked, answered, kept] of cases) {
    let current = asked;
    const gate = deferred();
    const result = unlessStale(() => current, gate.promise);
    current = answered;
    gate.resolve({ rows: [1] });
    assert.deepEqual(await result, kept ? { rows: [1] } : STALE, `${JSON.stringify(asked)} → ${JSON.stringify(answered)}`);
  }
});

test("a failure for a stale selection is dropped; for the current one it passes", async () => {
  let current = "task-1";
  const gate = deferred();
  const dropped = unlessStale(() => current, gate.promise);
  current = "task-2";
  gate.reject(new Error("network"));
  assert.equal(await dropped, STALE);

  const second = deferred();
  const passed = unlessStale(() => current, second.promise);
  second.reject(new Error("network"));
  await assert.rejects(passed, /network/);
});

test("a selection that changes and comes back counts as current", async () => {
  let current = "a";
  const gate = deferred();
  const result = unlessStale(() => current, gate.promise);
  current = "b";
  current = "a";
  gate.resolve("answer");
  assert.equal(await result, "answer");
});

test("sameJson agrees with comparing JSON texts, erring only towards different", () => {
  const message = (content, extra = {}) => ({ id: "m1", role: "assistant", content, meta: { n: 1, tags: ["a"] }, ...extra });
  const cases = [
    [[message("a")], [message("a")]],
    [[message("a")], [message("b")]],
    [[message("a")], [message("a"), message("a")]],
    [message("a"), { role: "assistant", id: "m1", content: "a", meta: { n: 1, tags: ["a"] } }],
    [message("a"), message("a", { meta: { n: 1, tags: ["a", "b"] } })],
    [message("a"), message("a", { meta: { n: "1", tags: ["a"] } })],
    [message(null), message(null)],
    [message(null), message("")],
    [message(""), message("")],
    [{ a: [1, [2, { b: null }]] }, { a: [1, [2, { b: null }]] }],
    [{ a: [] }, { a: {} }],
    [{ a: 1 }, { b: 1 }],
    [[1, 2], [2, 1]],
    ["x".repeat(1000) + "y", "x".repeat(1000) + "y"],
    [null, {}],
  ];
  for (const [a, b] of cases) {
    const texts = JSON.stringify(a) === JSON.stringify(b);
    assert.equal(sameJson(a, b), texts, `${JSON.stringify(a).slice(0, 60)} / ${JSON.stringify(b).slice(0, 60)}`);
    assert.equal(sameJson(b, a), texts);
  }
  // A key that JSON would leave out counts as a difference, which only costs a redraw.
  assert.equal(sameJson({ a: 1, b: undefined }, { a: 1 }), false);
});
