// The live answer of the open chat: the run being followed, its event stream, the growing text,
// reasoning, files and progress rows, the stage line and the clarification gate. This module
// owns that state; `onLiveChange` asks for a redraw at most once a frame, and whoever draws reads
// `live()`.
// A broken stream re-reads the run first and then resumes after the last event taken, so a
// word is neither lost nor shown twice.
import { terminalRun, thinkingGate } from "./chat-control.js";
import { createChatProgress } from "./chat-progress.js";
import { humanRunPhase } from "./run-phase.js";
import { openRunStream, runStreamUrl, sessionLost, signedOutError } from "./run-stream.js";
import { collaborators } from "./page-utils.js";

export { humanRunPhase };

export const CHAT_STREAM_EVENTS = Object.freeze([
  "run.started", "thinking_start", "thinking.started", "thinking_delta", "thinking.delta", "thinking_end",
  "thinking.ended", "thinking", "analysis", "thinking_token", "analysis_token", "thinking_done", "analysis_done",
  "activity.started", "activity.updated", "activity.completed", "activity.failed", "trace.clear", "artifact",
  "artifact.added", "artifact_added", "media", "media.added", "tool.started", "tool.progress", "tool.completed",
  "tool.failed", "tool_status", "tool.status", "tool_start", "tool_progress", "tool_done", "tool_error", "status",
  "run.phase", "token", "assistant_delta", "output.delta", "final", "run.final", "run_cancelled", "run.cancelled",
  "run_interrupted", "run.interrupted", "done", "assistant_done", "run.completed", "run.error", "error",
  "desktop.auth_expired", "desktop.stream.error",
]);

export const DRAFT_LIMIT = 4 * 1024 * 1024;
export const BUSY_DRAWING_MS = 40;
export const BUSY_PAUSE_MAX_MS = 500;
export const THINKING_LIMIT = 512 * 1024;
export const SEEN_LIMIT = 4000;
export const SEEN_KEEP = 2000;
const RECONNECT_STEP_MS = 700;
const RECONNECT_MAX_MS = 6000;
const ANSWER_TYPES = new Set(["token", "assistant_delta", "output.delta", "final", "run.final"]);
const ENDING_TYPES = new Set([
  "run.completed", "done", "assistant_done", "run.cancelled", "run_cancelled", "run.interrupted", "run_interrupted",
  "run.error",
]);
const FAILED_TYPES = new Set(["run.error", "error", "failed"]);
const ARTIFACT_ID = /^[A-Za-z0-9_-]{1,160}$/;
const MEDIA_KINDS = new Set(["image", "video", "audio"]);
const SESSION_ENDED = "Сессия завершилась. Войдите в аккаунт снова.";

const present = (value) => value !== undefined && value !== null && value !== "";
const objectOr = (value) => (value && typeof value === "object" && !Array.isArray(value) ? value : {});
const tail = (text, limit) => (text.length > limit ? text.slice(text.length - limit) : text);

// The page opens only a run stream of the local service (see run-stream.js).
export function streamTicketUrl(url) {
  const allowed = runStreamUrl(url);
  if (!allowed) throw new Error("desktop stream URL invalid");
  return allowed;
}

export function reconnectDelay(failures) {
  return Math.min(RECONNECT_MAX_MS, RECONNECT_STEP_MS * Math.max(1, failures));
}

// The stage is kept in the words of the catalog's source language and translated when shown,
// so a stage computed before a language switch still reads right after it.
export function phaseFromStream(type, data = {}) {
  const name = String(type ?? "");
  const event = objectOr(data);
  if (name === "run.started") return "Готовит ответ";
  if (name.startsWith("thinking")) return /ended|done/.test(name) ? "Готовит ответ" : "Думает";
  if (name === "output.delta" || name === "token" || name === "assistant_delta") return "Пишет ответ";
  if (name === "run.final" || name === "final") return "Завершает ответ";
  if (name.startsWith("tool.")) {
    return name === "tool.completed" || name === "tool.failed" ? "Готовит ответ" : "Работает с инструментом";
  }
  if (name.startsWith("activity.")) return "Выполняет действие";
  if (name === "run.phase" || name === "status") return humanRunPhase(event.phase ?? event.stage ?? event.status);
  return "";
}

// Adds what the event says about the run's files to `artifacts` (id → record, in arrival
// order) and answers whether anything changed.
export function collectStreamArtifacts(artifacts, data) {
  const event = objectOr(data);
  const rows = [event];
  if (Array.isArray(event.items)) rows.push(...event.items.map(objectOr));
  if (Array.isArray(event.artifact_ids)) rows.push(...event.artifact_ids.map((id) => ({ artifact_id: id })));
  let changed = false;
  for (const row of rows) {
    const raw = row.artifact_id ?? row.output_artifact_id;
    const id = present(raw) ? String(raw).trim() : "";
    if (!ARTIFACT_ID.test(id)) continue;
    const stored = artifacts.get(id);
    const record = stored ? { ...stored } : { artifact_id: id };
    for (const key of ["name", "mime", "size", "media_kind"]) if (present(row[key])) record[key] = row[key];
    if (!present(record.media_kind) && MEDIA_KINDS.has(row.kind)) record.media_kind = row.kind;
    if (!stored || JSON.stringify(stored) !== JSON.stringify(record)) {
      artifacts.set(id, record);
      changed = true;
    }
  }
  return changed;
}

const REASONING = /^(?:thinking|analysis)(?:[._]|$)/;
const REASONING_END = /[._](?:end|ended|done)$/;
const emptyThinking = () => ({ text: "", active: false, open: false });

export function installChatRun(given) {
  const {
    invoke,
    tr,
    errorText,
    element,
    EventSource: Source,
    timers,
    frame,
    now,
    refreshAuth,
    showLogin,
    isAuthenticated,
    chatId,
    detached,
    onLiveChange,
    refreshMessages,
    hasMessage,
    keepAnswer,
    keepThinking,
    refreshChats,
    refreshChatModel,
    syncComposer,
  } = collaborators("installChatRun", given, {
    required: [
      "invoke", "tr", "errorText", "element", "refreshAuth", "showLogin", "isAuthenticated", "chatId", "detached",
      "onLiveChange", "refreshMessages", "hasMessage", "keepAnswer", "keepThinking", "refreshChats",
      "refreshChatModel", "syncComposer",
    ],
    optional: {
      EventSource: globalThis.EventSource,
      timers: globalThis,
      frame: (step) => globalThis.requestAnimationFrame(step),
      now: () => Date.now(),
    },
  });
  let currentRunId = "";
  let chatStreamFailures = 0;
  // Pieces are added to the draft as they come and its front cut to DRAFT_LIMIT when it is read:
  // past the cap, cutting at every piece copied all 4 MiB of it again for each of them. The
  // text held stays under twice the limit.
  let chatStreamDraft = "";
  const draftText = () => {
    if (chatStreamDraft.length > DRAFT_LIMIT) chatStreamDraft = tail(chatStreamDraft, DRAFT_LIMIT);
    return chatStreamDraft;
  };
  let chatStreamAssistantId = "";
  const chatStreamArtifacts = new Map();
  let chatThinking = emptyThinking();
  const chatProgress = createChatProgress();
  let finishingChatRun = "";
  let chatRunFailure = null;
  let chatCanIntervene = false;
  let chatRunStage = "";
  let redrawPending = false;
  // The run whose ticket is being asked for: the sync must neither open a second stream nor
  // end the run while the first one is on its way.
  let chatStreamOpening = "";
  // Likewise while a recovery reads the run before it schedules the reconnect.
  let chatStreamRecovering = "";

  const chatError = (text) => {
    element("chat-error").textContent = text;
  };
  const stream = openRunStream({
    invoke,
    Source,
    timers,
    events: CHAT_STREAM_EVENTS,
    seenLimit: SEEN_LIMIT,
    seenKeep: SEEN_KEEP,
    onOpen: () => {
      chatStreamFailures = 0;
      chatError("");
      if (element("chat-run-state").hidden) updateRunStage("Выполняется");
    },
    onEvent: (event) => handleChatStreamEvent(event),
    onBroken: () => {
      setGate(false);
      recoverChatStream(tr("Соединение с потоком прервано"));
    },
  });
  // Events come far faster than frames; the answer is drawn once per frame from the state. A
  // drawing is timed up to the next frame, which comes once the engine has laid it out and
  // painted it. When text floods in faster than it can be laid out, every frame would take all
  // of the main thread and nothing else would run (input, timers) until the stream ends: after a
  // drawing that took longer than BUSY_DRAWING_MS the next one waits as long, and then shows at
  // once all that came meanwhile. A hidden page has no frames: the time until the next one is
  // not a drawing's cost, so the wait has a ceiling.
  let redrawWanted = false;
  function drawLive() {
    redrawWanted = false;
    const begun = now();
    onLiveChange();
    frame(() => {
      const took = now() - begun;
      const next = () => {
        redrawPending = false;
        if (redrawWanted) redraw();
      };
      if (took > BUSY_DRAWING_MS) timers.setTimeout(next, Math.min(took, BUSY_PAUSE_MAX_MS));
      else if (redrawWanted) drawLive();
      else redrawPending = false;
    });
  }
  function redraw() {
    redrawWanted = true;
    if (redrawPending) return;
    redrawPending = true;
    frame(drawLive);
  }
  const redrawUnlessReading = () => {
    if (!detached()) redraw();
  };

  function setGate(open) {
    chatCanIntervene = open;
    syncComposer();
  }

  function updateRunStage(label, state = "running") {
    chatRunStage = String(label ?? "");
    const line = element("chat-run-state");
    if (!currentRunId) {
      line.hidden = true;
      line.replaceChildren();
      return;
    }
    const className = `run-stage ${state}`;
    const words = tr(humanRunPhase(chatRunStage || state));
    // Run events come many times a second and mostly name the same stage: a line drawn again
    // the same would restart its shimmer and repaint for nothing.
    const shown = line.firstElementChild;
    if (!line.hidden && line.childElementCount === 1 && shown.className === className &&
        shown.lastElementChild?.textContent === words) return;
    const block = document.createElement("div");
    block.className = className;
    const dot = document.createElement("span");
    dot.className = "run-stage-dot";
    const text = document.createElement("span");
    text.textContent = words;
    if (state === "running") text.className = "studio-shimmer";
    block.append(dot, text);
    line.replaceChildren(block);
    line.hidden = false;
  }

  function setChatRunState(run) {
    const stop = element("stop-chat-run");
    if (!run || !currentRunId) {
      chatRunStage = "";
      const line = element("chat-run-state");
      line.hidden = true;
      line.replaceChildren();
      stop.hidden = true;
      stop.disabled = false;
      syncComposer();
      return;
    }
    const status = String(run.status ?? "").toLowerCase();
    const ended = terminalRun(status);
    const state = !ended ? "running" : status === "done" ? "completed" : status;
    updateRunStage(chatRunStage || status || "running", state);
    stop.hidden = ended;
    syncComposer();
  }

  function clearPreviousRunFailure(runId) {
    if (!chatRunFailure || chatRunFailure.runId === runId) return;
    const line = element("chat-error");
    if (line.textContent === chatRunFailure.text) line.textContent = "";
    chatRunFailure = null;
  }

  function endThinking() {
    chatThinking.active = false;
    chatThinking.open = false;
  }

  function stopChatStream({ reset = false } = {}) {
    stream.cancelRetry();
    stream.close();
    if (!reset) return;
    chatProgress.reset();
    chatCanIntervene = false;
    chatThinking = emptyThinking();
    stream.forget();
    chatStreamFailures = 0;
    chatStreamDraft = "";
    chatStreamAssistantId = "";
    chatStreamArtifacts.clear();
    chatRunStage = "";
  }

  async function openChatStream() {
    if (!currentRunId || !isAuthenticated()) return;
    const runId = currentRunId;
    stream.cancelRetry();
    chatStreamOpening = runId;
    try {
      await stream.open(runId, () => {
        if (chatStreamOpening === runId) chatStreamOpening = "";
        return currentRunId === runId;
      });
    } catch (error) {
      if (chatStreamOpening === runId) chatStreamOpening = "";
      recoverChatStream(errorText(error));
    }
  }

  function startChatStream({ reset = false } = {}) {
    if (!currentRunId) return;
    if (!reset && ((stream.connected && stream.runId === currentRunId) || chatStreamOpening === currentRunId)) return;
    if (reset) stopChatStream({ reset: true });
    openChatStream();
  }

  async function signInLost() {
    if (!(await sessionLost(refreshAuth))) return false;
    showLogin(tr(SESSION_ENDED));
    return true;
  }

  async function recoverChatStream(reason) {
    if (!currentRunId || stream.retrying) return;
    const runId = currentRunId;
    if (chatStreamRecovering === runId) return;
    chatStreamFailures += 1;
    if (reason) chatError(tr("Восстанавливаем соединение…"));
    chatStreamRecovering = runId;
    try {
      const run = await invoke("desktop_chat_run", { runId });
      if (currentRunId !== runId) return;
      setChatRunState(run);
      await refreshMessages();
      const status = run && run.status;
      if (terminalRun(status)) {
        // No stream opens again to empty the line set above; a failed run shows its own text.
        if (reason && element("chat-error").textContent === tr("Восстанавливаем соединение…")) chatError("");
        await finishChatStream(String(status || "terminal"), run);
        return;
      }
    } catch (error) {
      if (signedOutError(error) && (await signInLost())) return;
    } finally {
      if (chatStreamRecovering === runId) chatStreamRecovering = "";
    }
    if (currentRunId !== runId || following()) return;
    stream.retry(() => {
      if (currentRunId === runId) openChatStream();
    }, reconnectDelay(chatStreamFailures));
  }

  function streamData(event) {
    const text = typeof event.data === "string" && event.data !== "" ? event.data : "{}";
    try {
      return objectOr(JSON.parse(text));
    } catch {
      return {};
    }
  }

  // Snapshots are taken every time and keep the cursor; other events only once.
  const rememberStreamEvent = (event, type, data) =>
    data.progress_source === "agent_state" || stream.remember(event, type) !== false;

  function handleChatStreamEvent(event) {
    if (!currentRunId || stream.runId !== currentRunId) return;
    const type = event.type || "message";
    const data = streamData(event);
    if (present(data.run_id) && String(data.run_id) !== currentRunId) return;
    if (!rememberStreamEvent(event, type, data)) return;
    setGate(thinkingGate(chatCanIntervene, type, data));
    if (present(data.assistant_id)) chatStreamAssistantId = String(data.assistant_id);
    if (collectStreamArtifacts(chatStreamArtifacts, data)) redrawUnlessReading();
    if (chatProgress.accept(type, data)) {
      endThinking();
      redrawUnlessReading();
    }
    const stage = phaseFromStream(type, data);
    if (stage) updateRunStage(stage);

    if (REASONING.test(type)) {
      const ended = REASONING_END.test(type);
      if (!ended && !chatThinking.active) chatThinking.open = true;
      if (ended) chatThinking.open = false;
      chatThinking.active = !ended;
      if (!ended) {
        const piece = data.text ?? data.t;
        if (present(piece)) chatThinking.text = tail(chatThinking.text + String(piece), THINKING_LIMIT);
      }
      redrawUnlessReading();
      return;
    }
    if (type === "trace.clear") {
      chatThinking = emptyThinking();
      redraw();
      return;
    }
    if (ANSWER_TYPES.has(type)) {
      if (chatThinking.active) endThinking();
      const piece = String(data.t ?? data.text ?? "");
      if (piece) {
        const replace = type === "final" || type === "run.final";
        chatStreamDraft = replace ? piece : chatStreamDraft + piece;
        if (chatStreamDraft.length > 2 * DRAFT_LIMIT) draftText();
      }
      redrawUnlessReading();
      return;
    }
    if (ENDING_TYPES.has(type)) {
      finishChatStream(type, data);
      return;
    }
    if (type === "desktop.auth_expired") {
      stopChatStream();
      signInLost();
      return;
    }
    if (type === "desktop.stream.error") recoverChatStream(present(data.code) ? String(data.code) : "stream error");
  }

  async function finishChatStream(type, data) {
    const runId = currentRunId;
    const openChat = chatId();
    if (!runId || finishingChatRun === runId) return;
    finishingChatRun = runId;
    try {
      chatCanIntervene = false;
      syncComposer();
      stopChatStream();
      endThinking();
      const thinking = chatThinking;
      if (chatStreamAssistantId && thinking.text) keepThinking(chatStreamAssistantId, thinking);
      if (FAILED_TYPES.has(String(type))) {
        const event = objectOr(data);
        const text = errorText(event.error ?? event.message);
        chatRunFailure = { runId, text };
        chatError(text);
      }
      try {
        await refreshMessages();
      } catch (error) {
        if (chatId() === openChat) chatError(errorText(error));
      }
      if (currentRunId !== runId || chatId() !== openChat) return;
      const assistantId = chatStreamAssistantId;
      if (chatStreamDraft && !(assistantId && hasMessage(assistantId))) {
        const id = assistantId || `pending-${runId}`;
        keepAnswer({ id, role: "assistant", content: draftText() });
        if (thinking.text) keepThinking(id, thinking);
      }
      currentRunId = "";
      stopChatStream({ reset: true });
      setChatRunState(null);
      onLiveChange();
      syncComposer();
      await Promise.allSettled([refreshChats(false), refreshChatModel()]);
    } finally {
      if (finishingChatRun === runId) finishingChatRun = "";
    }
  }

  // Makes `runId` the followed run, as a send, the active-run read or the sync found it.
  function adoptRun(runId, status) {
    currentRunId = String(runId);
    clearPreviousRunFailure(currentRunId);
    stopChatStream({ reset: true });
    chatRunStage = String(status || "queued");
    setChatRunState({ status: status || "queued" });
  }

  function forgetRun() {
    currentRunId = "";
    stopChatStream({ reset: true });
    setChatRunState(null);
  }

  async function refreshActiveRun() {
    const asked = chatId();
    if (!asked) {
      forgetRun();
      return;
    }
    try {
      const answer = objectOr(await invoke("desktop_chat_active_run", { chatId: asked }));
      if (chatId() !== asked) return;
      if (answer.active === true && present(answer.run_id)) {
        const runId = String(answer.run_id);
        const changed = runId !== currentRunId;
        currentRunId = runId;
        clearPreviousRunFailure(runId);
        if (changed) stopChatStream({ reset: true });
        chatRunStage = String(answer.status || "queued");
        setChatRunState(answer);
        startChatStream();
        return;
      }
      forgetRun();
    } catch (error) {
      chatError(errorText(error));
    }
  }

  const following = () =>
    stream.connected || stream.retrying || chatStreamOpening !== "" || chatStreamRecovering !== "";

  const activeRunOf = (answer) => {
    const row = objectOr(answer);
    return row.active === true && present(row.run_id) ? String(row.run_id) : "";
  };

  // The sync found the open chat's active run: follow it when it is new, or reopen its stream
  // when neither a stream nor a reconnect is there.
  function followActiveRun(answer) {
    const active = activeRunOf(answer);
    if (active && active !== currentRunId) {
      adoptRun(active, objectOr(answer).status);
      startChatStream();
    } else if (active && !following()) {
      startChatStream();
    }
  }

  // The sync found no active run. A live stream or a pending reconnect owns the end of its
  // run, so polling never cuts off the final text that is still on its way.
  function endVanishedRun(answer) {
    if (!activeRunOf(answer) && currentRunId && !following()) finishChatStream("done", objectOr(answer));
  }

  return {
    get currentRunId() {
      return currentRunId;
    },
    get draft() {
      return draftText();
    },
    get assistantId() {
      return chatStreamAssistantId;
    },
    get thinking() {
      return chatThinking;
    },
    get canIntervene() {
      return chatCanIntervene;
    },
    get finishing() {
      return finishingChatRun !== "";
    },
    get stage() {
      return chatRunStage;
    },
    get cursor() {
      return stream.cursor;
    },
    get failures() {
      return chatStreamFailures;
    },
    live: () => ({
      runId: currentRunId,
      draft: draftText(),
      thinking: chatThinking,
      progress: chatProgress,
      artifacts: [...chatStreamArtifacts.values()],
      assistantId: chatStreamAssistantId,
    }),
    closeGate: () => setGate(false),
    // Another read of the open chat failed: a session ended on the service's side is handled as
    // a run read's failure is.
    async checkSignedOut(error) {
      return signedOutError(error) && (await signInLost());
    },
    // A clarification's first answer keeps its reasoning under its own message.
    keepAnswerThinking() {
      if (!chatStreamAssistantId || !chatThinking.text) return;
      endThinking();
      keepThinking(chatStreamAssistantId, chatThinking);
    },
    adoptRun,
    // The answer message the send created, before the stream names it.
    adoptAssistant(id) {
      chatStreamAssistantId = String(id ?? "");
    },
    forgetRun,
    followActiveRun,
    endVanishedRun,
    startChatStream,
    stopChatStream,
    refreshActiveRun,
    finishChatStream,
    setChatRunState,
    updateRunStage,
    clearPreviousRunFailure,
  };
}
