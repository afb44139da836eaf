// The open task told as one story: the request, the Engineer's saved and live work, its
// answers, and at the end its final report or a short completion note. The story is rebuilt
// whole on every call; media cards survive through the card cache and the work history's open
// state through `workHistoryOpen`.
import { mergeWorkEntries, savedWorkEntries, terminalWorkReport, workStatus } from "./work-timeline.js";
import { normalizeMedia } from "./chat-media.js";

const PROGRESS = new Set(["started", "updated", "progress", "running"]);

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

export function createTaskStory({
  element,
  tr = (value) => value,
  status = (value) => value,
  workMedia,
  messageContent,
  taskChatId = () => "",
  selectedTaskId = () => "",
  transcripts = () => new Map(),
  liveState = () => null,
}) {
  // Task id and report message id, joined by ":", to whether the user left the history open.
  const workHistoryOpen = new Map();

  function workTimelineNodes(entries, running, scope) {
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
      if (entry.kind === "commentary") {
        nodes.push(node("p", "work-commentary", text(entry.text)));
      } else if (entry.kind === "activity") {
        const row = node("div", "task-activity-row");
        row.dataset.status = text(entry.status);
        const shown = status(text(entry.text), { state: text(entry.status) });
        if (running && PROGRESS.has(entry.status)) row.append(node("span", "studio-shimmer", shown));
        else row.textContent = shown;
        nodes.push(row);
      }
    }
    flush();
    return nodes;
  }

  const shownArtifacts = (entries) =>
    new Set(list(entries).filter((entry) => entry.kind === "artifact").map((entry) => text(entry.attachment?.artifact_id)));

  function messageNodes(message, index, report) {
    const chatId = taskChatId();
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

  function renderTaskStory(flow) {
    const task = isObject(flow) ? flow : {};
    const taskId = selectedTaskId();
    const chatId = taskChatId();
    const summary = element("task-summary");
    const transcript = list(transcripts().get(taskId));
    const goal = text(task.goal) || text(isObject(task.task) ? task.task.goal : "");
    const first = transcript[0];
    const firstIsGoal = isObject(first) && first.role === "user" && first.content === goal && goal !== "";
    const firstHasMedia = firstIsGoal && list(first.attachments).length > 0;
    const nodes = [];
    if (goal && !firstHasMedia) nodes.push(node("div", "task-request", goal));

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
    element("task-activity").replaceChildren(
      ...workTimelineNodes(timeline, Boolean(live && live.running && !live.error && !approvals), liveScope),
    );

    const line = workStatus(live, task);
    const stage = element("task-live-stage");
    stage.textContent = line.text ? status(line.text) : "";
    stage.className = line.animated ? "studio-shimmer" : "";
    if (stage.parentElement) stage.parentElement.hidden = !line.text;

    if (live) {
      const media = normalizeMedia(live.text || text(saved?.content), list(saved?.attachments));
      const cards = workMedia.render(media.attachments, chatId, liveScope, shownArtifacts(timeline));
      const body = media.text ? [messageContent(media.text)] : [];
      element("task-live-text").replaceChildren(...body, ...workMedia.viewed(cards, liveScope));
    }

    transcript.forEach((message, index) => {
      if (!isObject(message)) return;
      if (index === 0 && firstIsGoal && !firstHasMedia) return;
      if (message === saved && !report) return;
      const block = messageNodes(message, index, report);
      // The report's text is told below the history; with no saved steps or images of its own
      // it would leave an empty frame inside the history.
      if (message === report && block.childNodes.length === 0) return;
      nodes.push(block);
    });

    if (report) {
      const history = node("details", "task-work-history");
      const key = `${taskId}:${text(report.id)}`;
      history.open = workHistoryOpen.get(key) === true;
      history.addEventListener("toggle", () => workHistoryOpen.set(key, history.open));
      const title = node("summary", "", tr("Ход работы"));
      history.append(title, ...nodes);
      const final = node("section", "task-outcome task-final-report");
      const phase = text(task.phase);
      if (phase !== "completed" && phase !== "succeeded") {
        final.append(node("p", "task-final-status", tr("Отчёт инженера. Завершение задачи ещё не подтверждено.")));
      }
      const scope = text(meta(report).engineer_progress_run_id) || text(report.id);
      const media = normalizeMedia(report.content, list(report.attachments));
      if (media.text) final.append(messageContent(media.text));
      const others = workMedia.render(media.attachments, chatId, scope).filter((card) => !card.classList.contains("work-image"));
      final.append(...others);
      summary.replaceChildren(history, final);
      element("task-live").hidden = true;
      return;
    }

    const phase = text(task.phase).toLowerCase();
    const answered = transcript.some((message) => isObject(message) && message.role === "assistant");
    const streamed = Boolean(live && live.text);
    if (!answered && !streamed && (phase === "completed" || phase === "succeeded")) {
      const [head, tailText] = completionNote(task);
      nodes.push(node("p", "task-result-note", tr(head) + (tailText ? tr(tailText) : "")));
    }
    summary.replaceChildren(...nodes);
  }

  return { renderTaskStory, workTimelineNodes, workHistoryOpen };
}
