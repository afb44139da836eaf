// The chat view in the real client against the stand-in (run through bench/run.sh, never as a
// test): opening the 300-message chat cold, adding the previous page, re-rendering 240
// unchanged messages (what every stream event and sync tick costs), and reopening the chat
// with its cards cached. The page clock ticks in whole milliseconds, so the small figure is
// also timed in batches.
import "./as-a-user-runs.mjs";
import { startSignedIn, waitFor } from "../tests/gui/lib/main-page.mjs";

const SAMPLES = Number(process.env.CHAT_BENCH_SAMPLES ?? 7);
const stats = (list) => {
  const sorted = [...list].sort((a, b) => a - b);
  const at = (q) => sorted[Math.min(sorted.length - 1, Math.floor(q * sorted.length))];
  return { n: list.length, median: at(0.5), p90: at(0.9), p99: at(0.99) };
};

// Clicks the chat row, then waits for `count` cards and one more frame after them.
const openAndTime = (title, count) => `new Promise((resolve) => {
  const row = [...document.querySelectorAll("#chats-list .chat-row")].find((r) => r.textContent.includes(${JSON.stringify(title)}));
  const list = document.getElementById("chat-messages");
  const start = performance.now();
  row.click();
  const check = () => list.querySelectorAll(".message-row").length === ${count}
    ? requestAnimationFrame(() => resolve(performance.now() - start))
    : requestAnimationFrame(check);
  requestAnimationFrame(check);
})`;

const olderAndTime = `new Promise((resolve) => {
  const list = document.getElementById("chat-messages");
  const start = performance.now();
  list.querySelector(".history-control button").click();
  const check = () => list.querySelectorAll(".message-row").length === 160
    ? requestAnimationFrame(() => requestAnimationFrame(() => resolve(performance.now() - start)))
    : requestAnimationFrame(check);
  requestAnimationFrame(check);
})`;

// A second transcript over a scratch list in the same view, fed the stand-in's newest 240
// messages, so the re-render is timed on real cards without touching the shown chat. It is
// set up once and timed in short evaluations: a loaded machine must not push one evaluation
// past the control channel's time limit.
const rerenderSetup = `(async () => {
  const { installChatTranscript } = await import("/chat-transcript.js");
  const invoke = window.DesktopBridge.core.invoke;
  const panel = document.createElement("div");
  panel.className = "conversation-panel";
  const list = document.createElement("div");
  list.className = "chat-messages";
  panel.appendChild(list);
  document.getElementById("view-chat").appendChild(panel);
  const scratch = { "chat-messages": list, "chat-error": document.createElement("p") };
  // A transcript of its own beside the page's: no live run, the list followed to its bottom.
  const noLiveRun = { runId: "", draft: "", thinking: null, progress: null, artifacts: [], assistantId: "" };
  const transcript = installChatTranscript({
    invoke, tr: (t) => t, errorText: String, chatId: () => "chat-long", epoch: () => 0,
    element: (id) => scratch[id] || document.getElementById(id), language: () => "ru",
    stream: () => noLiveRun, followsBottom: () => true, onNewestPage: () => {},
  });
  let messages = [];
  let before = "";
  for (let page = 0; page < 3; page++) {
    const answer = await invoke("desktop_chat_messages", { chatId: "chat-long", before, limit: 80 });
    messages = [...answer.messages, ...messages];
    before = answer.next_cursor;
  }
  transcript.renderMessages(messages);
  window.__rerender = { panel, list, transcript, messages };
  return list.childElementCount;
})()`;

// `calls` timings of `per` re-renders each, in milliseconds per re-render.
const rerenderTimes = (calls, per) => `(() => {
  const { transcript, messages } = window.__rerender;
  const times = [];
  for (let c = 0; c < ${calls}; c++) {
    const start = performance.now();
    for (let i = 0; i < ${per}; i++) transcript.renderMessages(messages.map((m) => m));
    times.push((performance.now() - start) / ${per});
  }
  return times;
})()`;

const rerenderCleanup = `(() => {
  const { panel, list } = window.__rerender;
  const rendered = list.childElementCount;
  panel.remove();
  delete window.__rerender;
  return rendered;
})()`;

const { client } = await startSignedIn();
try {
  const cold = [];
  const older = [];
  const reopen = [];
  for (let s = 0; s < SAMPLES; s++) {
    await client.reload("main");
    await waitFor(client, `document.querySelectorAll("#chats-list .chat-row").length > 5`, { what: "the chat list" });
    cold.push(await client.eval("main", openAndTime("Длинная переписка", 80)));
    older.push(await client.eval("main", olderAndTime));
    await client.eval("main", openAndTime("Рецепт борща", 2));
    reopen.push(await client.eval("main", openAndTime("Длинная переписка", 80)));
  }
  console.log(JSON.stringify({ bench: "chat open cold (click → 80 cards drawn, the stand-in's time included), ms", ...stats(cold) }));
  console.log(JSON.stringify({ bench: "previous page (click → 160 drawn, steady, the stand-in's time included), ms", ...stats(older) }));
  console.log(JSON.stringify({ bench: "reopen with cached cards (click → 80 drawn), ms", ...stats(reopen) }));
  const rendered = await client.eval("main", rerenderSetup);
  const single = [];
  for (let i = 0; i < 10; i++) single.push(...(await client.eval("main", rerenderTimes(20, 1))));
  const batches = [];
  for (let i = 0; i < 21; i++) batches.push(...(await client.eval("main", rerenderTimes(1, 10))));
  const after = await client.eval("main", rerenderCleanup);
  console.log(JSON.stringify({ bench: "re-render 240 unchanged, single calls, ms", rendered, after, ...stats(single) }));
  console.log(JSON.stringify({ bench: "re-render 240 unchanged, batches of 10, ms each", ...stats(batches) }));
} finally {
  await client.stop();
}
