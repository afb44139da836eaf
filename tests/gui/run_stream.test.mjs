// A run followed by a real EventSource in the page: the page on its own scheme reads the
// stand-in's stream on the loop-back origin, as the chat and work views do.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { startSignedIn, scriptStandIn, standInRequests } from "./lib/main-page.mjs";

let client, profile, run, firstUrl;
const tickets = [];

const EVENTS = [
  { type: "run.started" },
  { type: "thinking_start" },
  { type: "thinking", data: { text: "Думаю" } },
  ...Array.from({ length: 6 }, (_, i) => ({ type: "token", data: { t: `часть ${i} ` }, delay_ms: 20 })),
  { type: "final", data: { t: "ответ" } },
  { type: "run.completed" },
];
const TYPES = [...new Set(EVENTS.map((e) => e.type))];

const invoke = (name, args) =>
  client.eval("main", `DesktopBridge.core.invoke(${JSON.stringify(name)}, ${JSON.stringify(args ?? {})})`);

async function ticket(afterId) {
  const { url } = await invoke("desktop_chat_stream_ticket", { runId: run, afterId });
  tickets.push(new URL(url).searchParams.get("ticket"));
  return url;
}

// The events an EventSource in the page takes from `url`, and whether it ended in an error.
const follow = (url) => client.eval("main", `new Promise((resolve) => {
  const got = [];
  const source = new EventSource(${JSON.stringify(url)});
  const done = (error) => { source.close(); clearTimeout(limit); resolve({ got, error }); };
  const limit = setTimeout(() => done("timeout"), 20000);
  for (const type of ${JSON.stringify(TYPES)})
    source.addEventListener(type, (e) => {
      got.push({ type: e.type, id: e.lastEventId, data: e.data });
      if (e.type === "run.completed") done(false);
    });
  source.onerror = () => done(true);
})`);

const idsOf = (from, to) => Array.from({ length: to - from + 1 }, (_, i) => `${run.slice(4)}-${from + i}`);

before(async () => {
  ({ client, profile } = await startSignedIn());
  scriptStandIn(profile, { run_scripts: [{ events: EVENTS }] });
  ({ run_id: run } = await invoke("desktop_send_chat_message",
    { chatId: "chat-empty", content: "Привет", clientMessageId: "u_0123456789abcdef0123456789abcdef", artifactIds: [] }));
});
after(async () => { await client?.stop(); });

test("a ticket's events arrive with their types, ids and data until run.completed", async () => {
  firstUrl = await ticket("");
  assert.match(firstUrl, /^http:\/\/127\.0\.0\.1:43137\/v1\/chat\/runs\/run-\d+\/stream\?ticket=[A-Za-z0-9_-]{43}$/);
  const { got, error } = await follow(firstUrl);
  assert.equal(error, false);
  assert.deepEqual(got.map((e) => e.id), idsOf(1, EVENTS.length));
  assert.deepEqual(got.map((e) => e.type), EVENTS.map((e) => e.type));
  assert.deepEqual(got.map((e) => JSON.parse(e.data)), EVENTS.map((e) => e.data ?? {}));
});

test("afterId of the third event replays only what follows", async () => {
  const { got, error } = await follow(await ticket(` ${idsOf(3, 3)[0]} `));
  assert.equal(error, false);
  assert.deepEqual(got.map((e) => e.id), idsOf(4, EVENTS.length));
});

test("the first URL again errors with no event", async () => {
  const { got, error } = await follow(firstUrl);
  assert.equal(error, true);
  assert.deepEqual(got, []);
});

test("the stand-in saw the page's own origin and logged no ticket", () => {
  const log = standInRequests(profile);
  const streams = log.filter((line) => line.method === "GET" && line.path.includes("/stream?"));
  assert.equal(streams.length, 3);
  for (const line of streams) {
    assert.equal(line.origin, "yuvoai://localhost");
    assert.equal(line.path, `/v1/chat/runs/${run}/stream?ticket=[redacted]`);
  }
  const text = JSON.stringify(log);
  for (const t of tickets) assert.ok(!text.includes(t), "a ticket in the log");
});
