import { test } from "node:test";
import assert from "node:assert/strict";
import { readFileSync } from "node:fs";
import { installDom } from "./dom.mjs";
import { fakeBridge, fakeEventSources, fakeTimers, settle } from "./chat-fakes.mjs";

const html = readFileSync(new URL("../../desktop-ui/index.html", import.meta.url), "utf8");
const TICKET = (run) => ({ url: `http://127.0.0.1:43137/v1/chat/runs/${run}/stream?ticket=t` });

// The run follower against the real page's elements, with a transcript that records redraws.
async function mount({ handlers = {}, auth = { authenticated: true }, tr = (text) => text } = {}) {
  const page = installDom({ html });
  const { installChatRun } = await import("../../desktop-ui/chat-run.js");
  const { readableError } = await import("../../desktop-ui/readable-error.js");
  const timers = fakeTimers();
  const sources = fakeEventSources();
  const frames = [];
  // `drawCost`: how far a drawing moves the run's clock, as a frame's layout takes time.
  const state = { chat: "c1", logins: [], renders: 0, refreshed: 0, listed: 0, drawCost: 0, drawn: 0 };
  // What the transcript would hold: the rows the run kept and the reasoning under them.
  const transcript = { messageThinking: new Map(), lastChatMessages: [] };
  const bridge = fakeBridge({
    desktop_chat_stream_ticket: ({ runId }) => TICKET(runId),
    desktop_chat_run: ({ runId }) => ({ run_id: runId, status: "running" }),
    desktop_chat_active_run: () => ({ active: true, run_id: "r1", status: "running" }),
    ...handlers,
  });
  const run = installChatRun({
    invoke: bridge.invoke,
    tr,
    errorText: readableError,
    element: (id) => page.document.getElementById(id),
    EventSource: sources.EventSource,
    timers,
    frame: (step) => frames.push(step),
    now: () => timers.now() + state.drawn,
    refreshAuth: async () => (auth instanceof Error ? Promise.reject(auth) : auth),
    showLogin: (message) => state.logins.push(message),
    isAuthenticated: () => true,
    chatId: () => state.chat,
    detached: () => false,
    refreshChatModel: async () => {},
    syncComposer: () => {},
    onLiveChange: () => {
      state.renders += 1;
      state.drawn += state.drawCost;
    },
    refreshMessages: async () => {
      state.refreshed += 1;
      return transcript.lastChatMessages;
    },
    hasMessage: (id) => transcript.lastChatMessages.some((row) => row.id === id),
    keepAnswer: (row) => transcript.lastChatMessages.push(row),
    keepThinking: (id, record) => transcript.messageThinking.set(id, record),
    refreshChats: async () => {
      state.listed += 1;
    },
  });
  const $ = (id) => page.document.getElementById(id);
  const flushFrames = () => {
    for (const step of frames.splice(0)) step();
  };
  // Follows r1 with an open stream, as after the active-run read.
  const follow = async () => {
    await run.refreshActiveRun();
    await settle();
    sources.last().open();
    return sources.last();
  };
  return { page, run, bridge, timers, sources, state, transcript, $, flushFrames, follow };
}

test("events: replays ignored by id and type, snapshots and other runs leave the cursor", async () => {
  const view = await mount();
  const source = await view.follow();
  // [type, data, id, draft after, cursor after]
  const cases = [
    ["token", { t: "А" }, "r1-1", "А", "r1-1"],
    ["token", { t: "А" }, "r1-1", "А", "r1-1"],
    ["output.delta", { t: "Б" }, "r1-1", "АБ", "r1-1"],
    ["token", { t: "В" }, " r1-2 ", "АБВ", "r1-2"],
    ["token", { t: "Г", progress_source: "agent_state" }, "r1-1", "АБВГ", "r1-2"],
    ["token", { t: "Г", progress_source: "agent_state" }, "r1-1", "АБВГГ", "r1-2"],
    ["token", { t: "чужое", run_id: "r9" }, "r1-3", "АБВГГ", "r1-2"],
    ["token", { t: "Д", run_id: "r1" }, "r1-3", "АБВГГД", "r1-3"],
    ["token", { t: "Е" }, "", "АБВГГДЕ", "r1-3"],
    ["token", { t: "Е" }, "", "АБВГГДЕЕ", "r1-3"],
    ["token", "not json", "r1-4", "АБВГГДЕЕ", "r1-4"],
  ];
  for (const [type, data, id, draft, cursor] of cases) {
    source.emit(type, data, id);
    assert.equal(view.run.draft, draft, `${type} ${id} ${JSON.stringify(data)}`);
    assert.equal(view.run.cursor, cursor);
  }
  view.page.close();
});

test("the draft keeps its last 4 MiB, read between the pieces or only after many of them", async () => {
  const { DRAFT_LIMIT } = await import("../../desktop-ui/chat-run.js");
  const view = await mount();
  const source = await view.follow();
  const piece = (i) => String.fromCharCode(0x410 + i).repeat(1024 * 1024 - 1) + "\n";
  let sent = "";
  // Nine pieces of 1 MiB without a read (more than twice the limit), then one at a time.
  for (let i = 0; i < 9; i++) {
    source.emit("token", { t: piece(i) }, `r1-${i + 1}`);
    sent += piece(i);
  }
  assert.equal(view.run.draft, sent.slice(-DRAFT_LIMIT));
  for (let i = 9; i < 12; i++) {
    source.emit("token", { t: piece(i) }, `r1-${i + 1}`);
    sent += piece(i);
    assert.equal(view.run.live().draft, sent.slice(-DRAFT_LIMIT));
  }
  // A final answer past the limit replaces the draft and is cut the same way.
  source.emit("final", { t: "я".repeat(DRAFT_LIMIT + 5) }, "r1-20");
  assert.equal(view.run.draft, "я".repeat(DRAFT_LIMIT));
  view.page.close();
});

test("reasoning after its end is taken again with the gate closed; final replaces only with text", async () => {
  const view = await mount();
  const source = await view.follow();
  source.emit("thinking.started", { text: "Сначала " }, "r1-1");
  assert.equal(view.run.canIntervene, true);
  source.emit("thinking.ended", {}, "r1-2");
  assert.equal(view.run.canIntervene, false);
  assert.equal(view.run.thinking.active, false);
  source.emit("thinking.delta", { t: "потом" }, "r1-3");
  assert.deepEqual(
    { text: view.run.thinking.text, active: view.run.thinking.active, open: view.run.thinking.open },
    { text: "Сначала потом", active: true, open: true },
  );
  assert.equal(view.run.canIntervene, false);

  source.emit("token", { t: "черновик" }, "r1-4");
  assert.equal(view.run.thinking.active, false);
  source.emit("final", { t: "" }, "r1-5");
  assert.equal(view.run.draft, "черновик");
  source.emit("final", { text: "x" }, "r1-6");
  assert.equal(view.run.draft, "x");
  view.page.close();
});

test("many events make one redraw per frame", async () => {
  const view = await mount();
  const source = await view.follow();
  const before = view.state.renders;
  for (let i = 1; i <= 200; i++) source.emit("token", { t: "." }, `r1-${i}`);
  assert.equal(view.state.renders, before);
  view.flushFrames();
  assert.equal(view.state.renders, before + 1);
  assert.equal(view.run.draft.length, 200);
  view.page.close();
});

test("a drawing that outlasts a frame leaves the main thread as long before the next one", async () => {
  const { BUSY_DRAWING_MS, BUSY_PAUSE_MAX_MS } = await import("../../desktop-ui/chat-run.js");
  const view = await mount();
  const source = await view.follow();
  const timersBefore = view.timers.pending().length;
  let id = 0;
  const emit = (text) => source.emit("token", { t: text }, `r1-${++id}`);
  // Cheap drawings: one per frame while pieces come, none when none came.
  const start = view.state.renders;
  for (let frame = 1; frame <= 3; frame++) {
    emit("a");
    view.flushFrames();
    assert.equal(view.state.renders, start + frame);
  }
  view.flushFrames();
  view.flushFrames();
  assert.equal(view.state.renders, start + 3);
  assert.equal(view.timers.pending().length, timersBefore);

  // Each drawing now takes 3 frame budgets; a flood of pieces keeps coming.
  const cost = 3 * BUSY_DRAWING_MS;
  view.state.drawCost = cost;
  emit("b");
  view.flushFrames();
  const costly = view.state.renders;
  assert.equal(costly, start + 4);
  for (let i = 0; i < 50; i++) emit("c");
  view.flushFrames();
  view.flushFrames();
  assert.equal(view.state.renders, costly, "no drawing in the frames right after a costly one");
  await view.timers.advance(cost - 1);
  view.flushFrames();
  assert.equal(view.state.renders, costly);
  await view.timers.advance(1);
  view.flushFrames();
  assert.equal(view.state.renders, costly + 1, "all that came meanwhile, drawn at once");
  assert.ok(view.run.draft.endsWith("b" + "c".repeat(50)));

  // Nothing came during the pause after a costly drawing: no drawing after it either.
  view.flushFrames();
  await view.timers.advance(cost);
  view.flushFrames();
  view.flushFrames();
  assert.equal(view.state.renders, costly + 1);
  // Cheap again: one per frame, at once.
  view.state.drawCost = 0;
  emit("d");
  view.flushFrames();
  assert.equal(view.state.renders, costly + 2);

  // A page hidden for a minute after a drawing has no frame until it shows again: that minute
  // is no drawing's cost, and the next drawing waits at most the ceiling.
  view.flushFrames();
  emit("e");
  view.flushFrames();
  assert.equal(view.state.renders, costly + 3);
  await view.timers.advance(60_000);
  emit("f");
  view.flushFrames();
  assert.equal(view.state.renders, costly + 3);
  await view.timers.advance(BUSY_PAUSE_MAX_MS);
  view.flushFrames();
  assert.equal(view.state.renders, costly + 4);
  view.page.close();
});

test("consecutive failures wait 700 ms more each, at most 6 s; an open resets the count", async () => {
  let refuse = true;
  const view = await mount({
    handlers: {
      desktop_chat_stream_ticket: ({ runId }) => {
        if (refuse) throw new Error("daemon_unavailable");
        return TICKET(runId);
      },
    },
  });
  await view.run.refreshActiveRun();
  await settle();
  const waits = [];
  for (let failure = 1; failure <= 10; failure++) {
    assert.equal(view.run.failures, failure);
    const [wait] = view.timers.pending();
    waits.push(wait);
    if (failure === 10) refuse = false;
    await view.timers.advance(wait);
  }
  assert.deepEqual(waits, [700, 1400, 2100, 2800, 3500, 4200, 4900, 5600, 6000, 6000]);
  assert.equal(view.$("chat-error").textContent, "Восстанавливаем соединение…");
  view.sources.last().open();
  assert.equal(view.run.failures, 0);
  assert.equal(view.$("chat-error").textContent, "");
  view.page.close();
});

test("a ticket outside the service's run streams is refused and the stream recovers", async () => {
  const { streamTicketUrl } = await import("../../desktop-ui/chat-run.js");
  for (const url of [
    "http://localhost:43137/v1/chat/runs/r",
    "http://127.0.0.1:43137/v1/other/r",
    "http://127.0.0.1:43138/v1/chat/runs/r",
    "https://127.0.0.1:43137/v1/chat/runs/r",
    "http://127.0.0.1:43137@evil.test/v1/chat/runs/r",
    "http://127.0.0.1:43137/v1/chat/runs/../../other",
    "",
    undefined,
  ]) {
    assert.throws(() => streamTicketUrl(url), /desktop stream URL invalid/, String(url));
  }
  assert.equal(streamTicketUrl("http://127.0.0.1:43137/v1/chat/runs/r/stream?ticket=x"),
    "http://127.0.0.1:43137/v1/chat/runs/r/stream?ticket=x");

  const view = await mount({ handlers: { desktop_chat_stream_ticket: () => ({ url: "http://localhost:43137/v1/chat/runs/r1" }) } });
  await view.run.refreshActiveRun();
  await settle();
  assert.equal(view.sources.opened.length, 0);
  assert.equal(view.bridge.named("desktop_chat_run").length, 1);
  assert.equal(view.$("chat-error").textContent, "Восстанавливаем соединение…");
  assert.deepEqual(view.timers.pending(), [700]);
  view.page.close();
});

test("a broken stream resumes after the last event; one that broke after its run ended finishes from the read", async () => {
  const view = await mount();
  const source = await view.follow();
  for (let i = 1; i <= 5; i++) source.emit("token", { t: `${i} ` }, `r1-${i}`);
  source.fail();
  await settle();
  assert.equal(source.closed, true);
  assert.deepEqual(view.timers.pending(), [700]);
  await view.timers.advance(699);
  assert.equal(view.bridge.named("desktop_chat_stream_ticket").length, 1);
  await view.timers.advance(1);
  assert.deepEqual(view.bridge.named("desktop_chat_stream_ticket")[1].args, { runId: "r1", afterId: "r1-5" });
  const second = view.sources.last();
  second.open();
  second.emit("token", { t: "5 " }, "r1-5");
  second.emit("token", { t: "6" }, "r1-6");
  assert.equal(view.run.draft, "1 2 3 4 5 6");

  view.bridge.handlers.desktop_chat_run = ({ runId }) => ({ run_id: runId, status: "done" });
  second.fail();
  await settle(8);
  assert.equal(view.bridge.named("desktop_chat_stream_ticket").length, 2);
  assert.equal(view.run.currentRunId, "");
  assert.deepEqual(view.transcript.lastChatMessages, [{ id: "pending-r1", role: "assistant", content: "1 2 3 4 5 6" }]);
  assert.equal(view.$("chat-run-state").hidden, true);
  assert.equal(view.$("stop-chat-run").hidden, true);
  assert.equal(view.state.listed, 1);
  // No stream opens again to empty the reconnecting line under the finished answer.
  assert.equal(view.$("chat-error").textContent, "");
  view.page.close();
});

test("the end keeps the answer under its own id with its reasoning, once, and a failed run shows its error", async () => {
  const view = await mount();
  const source = await view.follow();
  source.emit("thinking_start", { text: "мысль", assistant_id: "a7" }, "r1-1");
  source.emit("token", { t: "ответ" }, "r1-2");
  source.emit("run.error", { error: "runtime_unavailable" }, "r1-3");
  source.emit("run.completed", {}, "r1-4");
  await settle(8);
  assert.equal(view.state.refreshed, 1);
  assert.deepEqual(view.transcript.lastChatMessages, [{ id: "a7", role: "assistant", content: "ответ" }]);
  assert.equal(view.transcript.messageThinking.get("a7").text, "мысль");
  assert.equal(view.$("chat-error").textContent, "Модель сейчас недоступна. Попробуйте позже.");

  // The next run's follow clears the old failure from the line.
  view.bridge.handlers.desktop_chat_active_run = () => ({ active: true, run_id: "r2", status: "queued" });
  await view.run.refreshActiveRun();
  assert.equal(view.$("chat-error").textContent, "");
  view.page.close();
});

test("an expired sign-in stops the stream and shows the sign-in panel's reason", async () => {
  for (const auth of [{ authenticated: false }, new Error("daemon_unavailable")]) {
    const view = await mount({ auth });
    const source = await view.follow();
    source.emit("desktop.auth_expired", {}, "r1-1");
    await settle();
    assert.equal(source.closed, true);
    assert.deepEqual(view.state.logins, ["Сессия завершилась. Войдите в аккаунт снова."]);
    assert.deepEqual(view.timers.pending(), []);
    view.page.close();
  }
  const still = await mount({ auth: { authenticated: true } });
  const source = await still.follow();
  source.emit("desktop.auth_expired", {}, "r1-1");
  await settle();
  assert.deepEqual(still.state.logins, []);
  assert.deepEqual(still.timers.pending(), []);
  still.page.close();
});

test("stage line: phases in words, unknown ones and dashed keys", async () => {
  const { humanRunPhase, phaseFromStream } = await import("../../desktop-ui/chat-run.js");
  const view = await mount();
  const source = await view.follow();
  for (const [phase, shown] of [
    ["Загрузка модели", "Загрузка модели"],
    ["weird", "Работает над ответом"],
    ["model-loading", "Запускает модель"],
    [" Queued ", "В очереди"],
  ]) {
    source.emit("run.phase", { phase }, "");
    const block = view.$("chat-run-state").querySelector(".run-stage.running");
    assert.equal(block.textContent, shown, phase);
    assert.equal(block.querySelector(".studio-shimmer").textContent, shown);
  }
  // The same stage again keeps the line as drawn (its shimmer runs on); a new one replaces it.
  const before = view.$("chat-run-state").firstElementChild;
  source.emit("run.phase", { phase: " Queued " }, "");
  assert.equal(view.$("chat-run-state").firstElementChild, before);
  source.emit("run.phase", { phase: "Загрузка модели" }, "");
  assert.notEqual(view.$("chat-run-state").firstElementChild, before);
  assert.equal(view.$("chat-run-state").textContent, "Загрузка модели");
  assert.equal(humanRunPhase("model-loading", (text) => (text === "Запускает модель" ? "Starting the model" : text)),
    "Starting the model");
  // Shown in English, stages computed from events still read as themselves.
  const english = { "Думает": "Thinking", "Останавливаю…": "Stopping…", "Загрузка модели": "Загрузка модели" };
  const shown = await mount({ tr: (text) => english[text] ?? text });
  const live = await shown.follow();
  for (const [type, data, text] of [
    ["thinking_start", {}, "Thinking"],
    ["run.phase", { phase: "Загрузка модели" }, "Загрузка модели"],
  ]) {
    live.emit(type, data, "");
    assert.equal(shown.$("chat-run-state").textContent, text);
  }
  shown.run.updateRunStage("Останавливаю…");
  assert.equal(shown.$("chat-run-state").textContent, "Stopping…");
  shown.page.close();
  assert.equal(phaseFromStream("tool.completed"), "Готовит ответ");
  assert.equal(phaseFromStream("thinking_end"), "Думает");
  assert.equal(phaseFromStream("status", { stage: "output" }), "Пишет ответ");
  assert.equal(phaseFromStream("artifact"), "");
  view.page.close();
});

test("artifacts of the stream: ids checked, records merged, kinds taken from the row", async () => {
  const { collectStreamArtifacts } = await import("../../desktop-ui/chat-run.js");
  const map = new Map();
  assert.equal(collectStreamArtifacts(map, { artifact_id: "a1", name: "x.png", kind: "image" }), true);
  assert.equal(collectStreamArtifacts(map, { artifact_id: " a1 ", name: "x.png" }), false);
  assert.equal(collectStreamArtifacts(map, { items: [{ output_artifact_id: "a2", size: 5 }, { artifact_id: "bad id" }] }), true);
  assert.equal(collectStreamArtifacts(map, { artifact_ids: ["a3", "../x", "a".repeat(161)] }), true);
  assert.equal(collectStreamArtifacts(map, { artifact_id: "a1", mime: "", media_kind: "video" }), true);
  assert.deepEqual([...map.values()], [
    { artifact_id: "a1", name: "x.png", media_kind: "video" },
    { artifact_id: "a2", size: 5 },
    { artifact_id: "a3" },
  ]);
});

test("the sync adopts a run found elsewhere and ends a vanished one only without a stream", async () => {
  const view = await mount();
  view.run.followActiveRun({ active: true, run_id: "r5", status: "running" });
  await settle();
  assert.equal(view.run.currentRunId, "r5");
  assert.equal(view.sources.opened.length, 1);
  view.run.followActiveRun({ active: true, run_id: "r5", status: "running" });
  await settle();
  assert.equal(view.sources.opened.length, 1);
  view.run.endVanishedRun({ active: false });
  await settle();
  assert.equal(view.run.currentRunId, "r5");
  // While a recovery reads the run, the sync neither opens a stream nor ends the run.
  let release;
  view.bridge.handlers.desktop_chat_run = () => new Promise((resolve) => {
    release = resolve;
  });
  view.sources.last().open();
  view.sources.last().fail();
  await settle();
  view.run.followActiveRun({ active: true, run_id: "r5", status: "running" });
  view.run.endVanishedRun({ active: false });
  await settle();
  assert.equal(view.bridge.named("desktop_chat_stream_ticket").length, 1);
  assert.equal(view.run.currentRunId, "r5");
  release({ run_id: "r5", status: "running" });
  await settle();
  assert.deepEqual(view.timers.pending(), [700]);

  view.run.stopChatStream();
  view.run.endVanishedRun({ active: false });
  await settle(8);
  assert.equal(view.run.currentRunId, "");
  view.page.close();
});
