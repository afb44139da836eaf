import { test } from "node:test";
import assert from "node:assert/strict";

import { desktopDuplex, duplexEvents } from "../../desktop-ui/call/duplex-transport.js";
import { fakeBridge, fakeEventSources, settle } from "./chat-fakes.mjs";

const STREAM = "http://127.0.0.1:43137/v1/chat/chats/c1/omni/duplex/stream";

function open(url, { callId = "", signal = new AbortController().signal } = {}) {
  const sources = fakeEventSources();
  const bridge = fakeBridge({ desktop_omni_duplex_ticket: () => ({ url }) });
  const events = [];
  const run = desktopDuplex(bridge.invoke, "c1", {
    signal,
    callId,
    event: (name, value) => events.push([name, value]),
    EventSourceClass: sources.EventSource,
  });
  return { sources, bridge, events, run };
}

test("a ticket opens a stream only on the service's origin under the duplex path", async () => {
  const cases = [
    [`${STREAM}?t=1`, true],
    [STREAM, true],
    ["http://127.0.0.1:43138/v1/chat/chats/c1/omni/duplex/stream", "omni_stream_invalid"],
    ["http://localhost:43137/v1/chat/chats/c1/omni/duplex/stream", "omni_stream_invalid"],
    ["https://127.0.0.1:43137/v1/chat/chats/c1/omni/duplex/stream", "omni_stream_invalid"],
    ["http://127.0.0.1:43137/v1/chat/chats/c1/omni/duplex/stream/x", "omni_stream_invalid"],
    ["http://127.0.0.1:43137/v1/chat/runs/r1/stream", "omni_stream_invalid"],
    ["not a url", "Invalid URL"],
  ];
  for (const [url, expected] of cases) {
    const { sources, run } = open(url);
    if (expected === true) {
      await settle();
      assert.equal(sources.opened.length, 1, url);
      assert.equal(sources.last().url, url);
      assert.deepEqual([...sources.last().listeners.keys()], duplexEvents);
      sources.last().emit("closed", {});
      await run;
      assert.equal(sources.last().closed, true);
    } else {
      await assert.rejects(run, (error) => String(error.message).includes(expected), url);
      assert.equal(sources.opened.length, 0, url);
    }
  }
});

test("the ticket carries the call id only when there is one", async () => {
  for (const callId of ["", "pick-1"]) {
    const { bridge, sources, run } = open(STREAM, { callId });
    await settle();
    sources.last().emit("error", { error: "x" });
    await run;
    assert.deepEqual(bridge.named("desktop_omni_duplex_ticket")[0].args, callId ? { chatId: "c1", callId } : { chatId: "c1" });
  }
});

test("an abort during the ticket fails as AbortError and opens nothing", async () => {
  const controller = new AbortController();
  const sources = fakeEventSources();
  const run = desktopDuplex(
    () => {
      controller.abort();
      return Promise.resolve({ url: STREAM });
    },
    "c1",
    { signal: controller.signal, event() {}, EventSourceClass: sources.EventSource },
  );
  await assert.rejects(run, (error) => error.name === "AbortError" && error.message === "Aborted");
  assert.equal(sources.opened.length, 0);
});

test("events pass on in order; empty data, bad JSON and a broken connection end the stream", async () => {
  {
    const { sources, events, run } = open(STREAM);
    await settle();
    const source = sources.last();
    source.emit("session", { session_id: "s" });
    source.emit("transcript", { text: "hi" });
    source.emit("closed", {});
    source.emit("phase", { late: true });
    await run;
    assert.deepEqual(events, [["session", { session_id: "s" }], ["transcript", { text: "hi" }], ["closed", {}]]);
    assert.equal(source.closed, true);
  }
  for (const [name, data, expected] of [
    ["audio_chunk", "", /native_omni_stream_incomplete/],
    // Data that is no JSON is named as a fault of the stream, not by the parser's words.
    ["audio_chunk", "{nope", /^Error: omni_stream_invalid$/],
  ]) {
    const { sources, run } = open(STREAM);
    await settle();
    sources.last().emit(name, data);
    await assert.rejects(run, expected);
    assert.equal(sources.last().closed, true);
  }
  // A broken connection: the source's own "error" event without data.
  const { sources, run } = open(STREAM);
  await settle();
  for (const handler of sources.last().listeners.get("error")) handler({ type: "error" });
  await assert.rejects(run, /native_omni_stream_incomplete/);
  assert.equal(sources.last().closed, true);
});

test("an abort while streaming closes the source and resolves", async () => {
  const controller = new AbortController();
  const { sources, run, events } = open(STREAM, { signal: controller.signal });
  await settle();
  controller.abort();
  await run;
  assert.equal(sources.last().closed, true);
  sources.last().emit("phase", {});
  assert.equal(events.length, 0);
});
