// The open task told as one story: the request, the Engineer's saved and live work, its
// answers, and at the end its final report or a short completion note. Every call tells the
// whole story, as a rebuild would; it is drawn on every live frame and poll, so the blocks of
// what has not changed (a transcript message, a work step, the report) are kept and put back
// rather than built again, and the page is only touched where the story differs. Media cards
// survive through the card cache and the work history's open state through `workHistoryOpen`.
import { mergeWorkEntries, savedWorkEntries, terminalWorkReport, workStatus } from "./work-timeline.js";
import { normalizeMedia, reconcileMessages } from "./chat-media.js";
import { writeText, collaborators } from "./page-utils.js";

const PROGRESS = new Set(["started", "updated", "progress", "running"]);
// Work steps kept for one task before the keeping starts over, and the tasks kept.
const STEP_LIMIT = 5000;
const TASKS_KEPT = 4;

const isObject = (value) => value !== null && typeof value === "object" && !Array.isArray(value);
const meta = (message) => (isObject(message) && isObject(message.response_meta) ? message.response_meta : {});
const list = (value) => (Array.isArray(value) ? value : []);
const text = (value) => (value === undefined || value === null ? "" : String(value));

function node(tag, className, content) {
  const item = document.createElement(tag);
  if (className) item.className = className;
  if (content !== undefined) item.textContent = content;
  return item;
}

// What completed without any saved answer still says, from the completion summary alone.
export function completionNote(flow) {
  const completion = isObject(flow) && isObject(flow.completion) ? flow.completion : {};
  if (completion.source_status === "applied") {
    return ["Изменения внесены в файлы проекта.", completion.checks_status === "passed" ? " Проверки пройдены." : ""];
  }
  if (completion.delivery_status === "checked_delivery") {
    return [
      "Результат подготовлен и проверен.",
      completion.source_status === "not_applied" ? " Файлы проекта ещё не изменены." : "",
    ];
  }
  if (completion.proposal_only === true) return ["Подготовлены предложения по задаче. Файлы проекта ещё не изменены.", ""];
  return ["Задача завершена. Текстовый ответ не сохранён.", ""];
}

export function createTaskStory(given) {
  const {
    element,
    tr,
    status,
    workMedia,
    messageContent,
    taskChatId,
    selectedTaskId,
    transcripts,
    liveState,
  } = collaborators("createTaskStory", given, {
    required: [
      "element", "tr", "status", "workMedia", "messageContent", "taskChatId", "selectedTaskId", "transcripts",
      "liveState",
    ],
  });
  // Task id and report message id, joined by ":", to whether the user left the history open.
  const workHistoryOpen = new Map();
  // What the story drew for the last few tasks, kept to be put back unchanged: the work steps
  // by scope and id, the transcript's blocks by message, the goal, the history and the report
  // by what they were made of, and the live text.
  const drawn = new Map();
  let current = null;

  function useTask(taskId) {
    let held = drawn.get(taskId);
    drawn.delete(taskId);
    if (!held || held.steps.size > STEP_LIMIT) held = { steps: new Map(), blocks: new Map(), kept: new Map(), liveText: null };
    drawn.set(taskId, held);
    if (drawn.size > TASKS_KEPT) drawn.delete(drawn.keys().next().value);
    current = held;
  }

  // The node made by `make` for this key, as long as what it was made of is the same.
  function keep(map, key, made, make) {
    const held = map.get(key);
    if (held && held.made === made) return held.node;
    const fresh = make();
    map.set(key, { made, node: fresh });
    return fresh;
  }

  function makeStep(entry, running) {
    if (entry.kind === "commentary") return node("p", "work-commentary", text(entry.text));
    const row = node("div", "task-activity-row");
    row.dataset.status = text(entry.status);
    const shown = status(text(entry.text), { state: text(entry.status) });
    if (running && PROGRESS.has(entry.status)) row.append(node("span", "studio-shimmer", shown));
    else row.textContent = shown;
    return row;
  }

  // Compared field by field rather than through made-up keys: this runs for every step of a
  // live run's timeline on every frame. A step of another run under the same id is drawn anew.
  function stepNode(entry, running, scope) {
    const id = text(entry.id);
    const shimmer = running && PROGRESS.has(entry.status);
    const held = current.steps.get(id);
    if (held && held.entry === entry && held.scope === scope && held.shimmer === shimmer) return held.node;
    if (
      held &&
      held.scope === scope &&
      held.kind === entry.kind &&
      held.text === text(entry.text) &&
      held.status === text(entry.status) &&
      held.shimmer === shimmer
    ) {
      held.entry = entry;
      return held.node;
    }
    const fresh = makeStep(entry, running);
    current.steps.set(id, { entry, scope, kind: entry.kind, text: text(entry.text), status: text(entry.status), shimmer, node: fresh });
    return fresh;
  }

  // The live timeline keeps its steps' nodes; a saved message's steps live in its kept block.
  function workTimelineNodes(entries, running, scope, live = false) {
    const chatId = taskChatId();
    const nodes = [];
    let cards = [];
    const flush = () => {
      if (cards.length) nodes.push(...workMedia.viewed(cards, scope));
      cards = [];
    };
    for (const entry of list(entries)) {
      if (entry.kind === "artifact") {
        if (isObject(entry.attachment)) cards.push(...workMedia.render([entry.attachment], chatId, scope));
        continue;
      }
      flush();
      if (entry.kind !== "commentary" && entry.kind !== "activity") continue;
      nodes.push(live ? stepNode(entry, running, scope) : makeStep(entry, running));
    }
    flush();
    return nodes;
  }

  const shownArtifacts = (entries) =>
    new Set(list(entries).filter((entry) => entry.kind === "artifact").map((entry) => text(entry.attachment?.artifact_id)));

  function messageNodes(message, index, report, chatId) {
    const info = meta(message);
    const scope = text(info.engineer_progress_run_id) || text(message.id) || String(index);
    const user = message.role === "user";
    const block = node(user ? "div" : "section", user ? "task-request" : "task-outcome");
    const entries = user ? [] : savedWorkEntries(message);
    if (!user) block.append(...workTimelineNodes(entries, false, scope));
    const media = normalizeMedia(message.content, list(message.attachments));
    if (list(message.attachments).length) block.classList.add("has-media");
    const cards = workMedia.render(media.attachments, chatId, scope, shownArtifacts(entries));
    if (message === report) {
      block.append(...workMedia.viewed(cards.filter((card) => card.classList.contains("work-image")), scope));
    } else if (user && cards.length) {
      const gallery = node("div", "task-attachments");
      gallery.append(...cards);
      block.append(gallery);
      if (media.text) block.append(messageContent(media.text));
    } else {
      if (media.text) block.append(messageContent(media.text));
      block.append(...workMedia.viewed(cards, scope));
    }
    return block;
  }

  // A transcript message's block depends on the message, its chat, its place and whether it is
  // the report. Compared field by field: every message is looked at on every frame of a run.
  function messageBlock(message, index, report, chatId) {
    const isReport = message === report;
    const held = current.blocks.get(message);
    if (held && held.chatId === chatId && held.index === index && held.isReport === isReport) return held.node;
    const block = messageNodes(message, index, report, chatId);
    current.blocks.set(message, { chatId, index, isReport, node: block });
    return block;
  }

  function historyBlock(taskId, report, nodes) {
    const key = `${taskId}:${text(report.id)}`;
    const history = keep(current.kept, "history", key, () => {
      const made = node("details", "task-work-history");
      made.addEventListener("toggle", () => workHistoryOpen.set(key, made.open));
      return made;
    });
    const open = workHistoryOpen.get(key) === true;
    if (history.open !== open) history.open = open;
    reconcileMessages(history, [keep(current.kept, "history-title", tr("Ход работы"), () => node("summary", "", tr("Ход работы"))), ...nodes]);
    return history;
  }

  function finalBlock(report, phase) {
    const confirmed = phase === "completed" || phase === "succeeded";
    const held = current.kept.get("final");
    if (held && held.made.report === report && held.made.confirmed === confirmed && held.made.chatId === taskChatId()) return held.node;
    const final = node("section", "task-outcome task-final-report");
    if (!confirmed) final.append(node("p", "task-final-status", tr("Отчёт инженера. Завершение задачи ещё не подтверждено.")));
    const scope = text(meta(report).engineer_progress_run_id) || text(report.id);
    const media = normalizeMedia(report.content, list(report.attachments));
    if (media.text) final.append(messageContent(media.text));
    final.append(...workMedia.render(media.attachments, taskChatId(), scope).filter((card) => !card.classList.contains("work-image")));
    current.kept.set("final", { made: { report, confirmed, chatId: taskChatId() }, node: final });
    return final;
  }

  // The live run's text and cards; built again only when they change or the page put others
  // in their place.
  function renderLiveText(body, cards) {
    const host = element("task-live-text");
    const made = body;
    const same = (a, b) => a.length === b.length && a.every((item, i) => item === b[i]);
    const last = current.liveText;
    if (last && last.made === made && same(last.cards, cards) && same([...host.childNodes], last.nodes)) return;
    host.replaceChildren(...(body ? [messageContent(body)] : []), ...cards);
    current.liveText = { made, cards, nodes: [...host.childNodes] };
  }

  function renderTaskStory(flow) {
    const task = isObject(flow) ? flow : {};
    const taskId = selectedTaskId();
    useTask(taskId);
    const chatId = taskChatId();
    const summary = element("task-summary");
    const transcript = list(transcripts().get(taskId));
    const goal = text(task.goal) || text(isObject(task.task) ? task.task.goal : "");
    const first = transcript[0];
    const firstIsGoal = isObject(first) && first.role === "user" && first.content === goal && goal !== "";
    const firstHasMedia = firstIsGoal && list(first.attachments).length > 0;
    const nodes = [];
    if (goal && !firstHasMedia) nodes.push(keep(current.kept, "goal", goal, () => node("div", "task-request", goal)));

    const report = terminalWorkReport(transcript, task);
    const held = liveState();
    const live = isObject(held) && held.task === taskId && taskId !== "" ? held : null;
    const saved =
      live && live.run
        ? transcript.find(
            (message) =>
              isObject(message) &&
              message.role === "assistant" &&
              (meta(message).engineer_progress_run_id === live.run || (live.assistantId && message.id === live.assistantId)),
          ) ?? null
        : null;

    const timeline = mergeWorkEntries(saved ? savedWorkEntries(saved) : [], live ? live.entries : []);
    const approvals = list(task.approvals).length > 0;
    const liveScope = (live && live.run) || "live";
    reconcileMessages(
      element("task-activity"),
      workTimelineNodes(timeline, Boolean(live && live.running && !live.error && !approvals), liveScope, true),
    );

    const line = workStatus(live, task);
    const stage = element("task-live-stage");
    writeText(stage, line.text ? status(line.text) : "");
    stage.className = line.animated ? "studio-shimmer" : "";
    if (stage.parentElement) stage.parentElement.hidden = !line.text;

    if (live) {
      const media = normalizeMedia(live.text || text(saved?.content), list(saved?.attachments));
      const cards = workMedia.render(media.attachments, chatId, liveScope, shownArtifacts(timeline));
      renderLiveText(media.text, workMedia.viewed(cards, liveScope));
    }

    transcript.forEach((message, index) => {
      if (!isObject(message)) return;
      if (index === 0 && firstIsGoal && !firstHasMedia) return;
      if (message === saved && !report) return;
      const block = messageBlock(message, index, report, chatId);
      // The report's text is told below the history; with no saved steps or images of its own
      // it would leave an empty frame inside the history.
      if (message === report && block.childNodes.length === 0) return;
      nodes.push(block);
    });

    if (report) {
      reconcileMessages(summary, [historyBlock(taskId, report, nodes), finalBlock(report, text(task.phase))]);
      element("task-live").hidden = true;
      return;
    }

    const phase = text(task.phase).toLowerCase();
    const answered = transcript.some((message) => isObject(message) && message.role === "assistant");
    const streamed = Boolean(live && live.text);
    if (!answered && !streamed && (phase === "completed" || phase === "succeeded")) {
      const [head, tailText] = completionNote(task);
      const note = tr(head) + (tailText ? tr(tailText) : "");
      nodes.push(keep(current.kept, "note", note, () => node("p", "task-result-note", note)));
    }
    reconcileMessages(summary, nodes);
  }

  return { renderTaskStory, workTimelineNodes };
}
