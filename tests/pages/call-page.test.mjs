import { test } from "node:test";
import assert from "node:assert/strict";
import { installDom } from "./dom.mjs";

const markup = `<!doctype html><html><body data-locale-child>
  <h1 id="call-kind"></h1><p id="call-error" hidden></p><button id="end-call">Завершить</button>
</body></html>`;

async function page({ search = "?chat=c%3A1&mode=voice&call_id=pick-1-2-3&ui_locale=ru", fail = {} } = {}) {
  const { window } = installDom({ html: markup });
  const calls = [];
  const listeners = new Map();
  let listening = false;
  const invoke = async (name, args) => {
    calls.push([name, args, listening]);
    if (fail[name]) throw fail[name];
    return null;
  };
  const listen = async (name, handler) => {
    listeners.set(name, handler);
    listening = true;
    return () => listeners.delete(name);
  };
  const { installCallPage } = await import("../../desktop-ui/call.js");
  const handle = await installCallPage({ invoke, listen, documentRef: window.document, search });
  return { window, calls, listeners, handle, doc: window.document };
}

test("the page prepares its call after it listens for the close request", async () => {
  const { calls, doc } = await page();
  assert.deepEqual(calls, [
    ["desktop_prepare_call", { chatId: "c:1", callId: "pick-1-2-3" }, true],
    ["desktop_call_updated", { chatId: "c:1" }, true],
  ]);
  assert.equal(doc.getElementById("call-kind").textContent, "Голосовой звонок");
  assert.equal(doc.getElementById("call-error").hidden, true);
});

test("a failed preparation shows its code and tells main nothing", async () => {
  const { calls, doc } = await page({ search: "?chat=c1&mode=video&call_id=x", fail: { desktop_prepare_call: "voice_closed" } });
  assert.deepEqual(calls.map(([name]) => name), ["desktop_prepare_call"]);
  assert.equal(doc.getElementById("call-kind").textContent, "Видеозвонок");
  assert.equal(doc.getElementById("call-error").textContent, "voice_closed");
  assert.equal(doc.getElementById("call-error").hidden, false);
});

test("the button and the close request end the call once, without session or playback", async () => {
  const { calls, listeners, doc, window } = await page();
  doc.getElementById("end-call").dispatchEvent(new window.Event("click"));
  await listeners.get("call-close-requested")({ payload: null });
  await new Promise((resolve) => setTimeout(resolve, 0));
  const closes = calls.filter(([name]) => name === "desktop_close_call");
  assert.deepEqual(closes.map(([, args]) => args), [{ chatId: "c:1", callId: "pick-1-2-3", sessionId: null, playbackId: null }]);
  assert.equal(doc.getElementById("end-call").disabled, true);
});

test("a refused close shows its code", async () => {
  const { listeners, doc } = await page({ fail: { desktop_close_call: new Error("call_window_required") } });
  await listeners.get("call-close-requested")({ payload: null });
  assert.equal(doc.getElementById("call-error").textContent, "call_window_required");
});
