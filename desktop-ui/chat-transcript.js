// The open chat's transcript: the newest page, older pages on request with a bounded number of
// rendered messages, the welcome of an empty chat, message cards with their files, and the file
// preview dialog. This module owns the rendered messages, the paging state and the card cache;
// the open chat comes from `chatId`, the live reply from `stream`.
import { el, ownCopy, sameJson, short, unlessStale, STALE, collaborators } from "./page-utils.js";
import { mediaCard, mediaKind, normalizeMedia, reconcileMessages } from "./chat-media.js";
import { messageActions, renderMessage } from "./message-presentation.js";
import { formatBytes, formatWhen, messagePaging, messageRows } from "./chat-format.js";
import { mergeLatestMessages } from "./chat-sync.js";
import { humanRunPhase } from "./run-phase.js";
import { followThinking } from "./thinking-scroll.js";
import { createLiveMessage } from "./live-message.js";
import { installMessageWarmup } from "./message-warmup.js";

export const CHAT_PAGE_SIZE = 80;
export const CHAT_DOM_LIMIT = 240;
export const CARD_CACHE_LIMIT = 200;
// Cached cards are also bounded by the text they show: a card of a long answer holds many
// thousands of nodes, and a few hundred of them kept for reopening would hold the memory of
// every long answer of the session.
export const CARD_CACHE_TEXT_LIMIT = 400_000;
export const SHOWN_ATTACHMENTS = 24;
const CHIP_NAME_LIMIT = 54;
const FOLLOW_DISTANCE = 100;
const KEPT_PARTS = ["message-avatar", "message-meta", "chat-progress", "message-actions"];
// Reasoning kept under finished answers, oldest forgotten first.
const THINKING_RECORDS = 240;
const THINKING_BLOCK = 8 * 1024;

export function attachmentRows(row) {
  return row && Array.isArray(row.attachments) ? row.attachments : [];
}

// What a card shows, to tell whether a kept card can be shown again: the message's text apart
// from the rest, so a long answer is compared as it is instead of being copied into a new
// string at every redraw.
function cardSignature(message, thinking) {
  const { content, ...rest } = message;
  return { look: JSON.stringify([rest, thinking ?? null]), content };
}

function sameSignature(a, b) {
  if (!a || !b || a.look !== b.look) return false;
  if (a.content === b.content) return true;
  return typeof a.content === "object" && a.content !== null && JSON.stringify(a.content) === JSON.stringify(b.content);
}

function signatureSize(signature) {
  return signature.look.length + (typeof signature.content === "string" ? signature.content.length : 0);
}

export function installChatTranscript(given) {
  const {
    invoke,
    tr,
    errorText,
    element,
    chatId,
    epoch,
    language,
    stream,
    frame,
    timers,
    onNewestPage,
    followsBottom,
  } = collaborators("installChatTranscript", given, {
    // `followsBottom`: whether the user has left the list's bottom by scrolling (a wheel step up
    // can end within the distance below, and must still stop the list from being pulled down).
    required: [
      "invoke", "tr", "errorText", "element", "chatId", "epoch", "language", "stream", "onNewestPage",
      "followsBottom",
    ],
    optional: { frame: (step) => globalThis.requestAnimationFrame(step), timers: globalThis },
  });
  let lastChatMessages = [];
  let chatHistoryCursor = "";
  let chatHistoryHasMore = false;
  let chatHistoryLoading = false;
  let chatHistoryDetached = false;
  const mediaMessageCache = new Map();
  let cachedText = 0;
  // The cards of the last drawing by key. More messages are shown than the cache holds, so a
  // drawing that walks them in order would evict each cached card just before needing it and
  // rebuild every one; the shown cards are found here instead.
  let shownCards = new Map();
  let drawnCards = null;
  const messageThinking = new Map();
  let previewSelection = { artifactId: "", name: "" };
  // The growing answer keeps its rendered blocks from one redraw to the next.
  let liveMessage = { key: "", chat: "", language: "", renderer: null };
  let liveCard = { key: "", row: null, stored: "", look: null };
  let drawnChat = "";

  const list = element("chat-messages");
  // An answer belongs to the chat and the draft epoch it was asked in.
  const selection = () => [chatId(), epoch()];
  const chatError = (text) => {
    element("chat-error").textContent = text;
  };

  const warmup = installMessageWarmup({
    list,
    build: (text) => buildCard({ role: "assistant", content: text }),
    writing: () => {
      const live = stream();
      return Boolean(live.draft) || Boolean(live.thinking?.text);
    },
    timers,
  });

  const renderOptions = {
    tr,
    openLink: (url) => {
      Promise.resolve()
        .then(() => invoke("desktop_open_web_source", { url }))
        .catch((error) => chatError(errorText(error)));
    },
  };

  function messageContent(text) {
    return renderMessage(text, renderOptions);
  }

  // ---- Files of a message -------------------------------------------------------------------

  async function saveArtifact(artifactId, name, button) {
    const selected = chatId();
    if (!artifactId || !selected) return;
    if (button) button.disabled = true;
    chatError("");
    try {
      await invoke("desktop_save_chat_artifact", { chatId: selected, artifactId, suggestedName: name });
    } catch (error) {
      chatError(errorText(error));
    } finally {
      if (button) button.disabled = false;
    }
  }

  function previewMeta(mime, size) {
    const bytes = formatBytes(size);
    const kind = mime ? String(mime) : tr("Файл");
    return bytes ? `${kind} · ${bytes}` : kind;
  }

  async function previewArtifact(artifactId, name, size, mime) {
    const selected = chatId();
    if (!artifactId || !selected) return;
    previewSelection = { artifactId, name };
    const body = element("artifact-preview-body");
    element("artifact-preview-title").textContent = name || tr("Файл");
    element("artifact-preview-meta").textContent = previewMeta(mime, size);
    element("artifact-preview-error").textContent = "";
    body.replaceChildren(el("div", "artifact-preview-unsupported", tr("Открываем файл…")));
    const dialog = element("artifact-preview-dialog");
    if (!dialog.open) dialog.showModal();
    try {
      const answer = (await invoke("desktop_preview_chat_artifact", { chatId: selected, artifactId })) || {};
      element("artifact-preview-meta").textContent = previewMeta(answer.mime || mime, answer.size ?? size);
      if (answer.kind === "text") {
        const nodes = [el("pre", "artifact-preview-text", String(answer.text ?? ""))];
        if (answer.truncated === true) nodes.push(el("div", "history-window-note", tr("Показана часть файла.")));
        body.replaceChildren(...nodes);
      } else if (answer.kind === "image") {
        const image = el("img", "artifact-preview-image");
        image.alt = name || tr("Просмотр файла");
        image.src = String(answer.data_url ?? "");
        body.replaceChildren(image);
      } else {
        body.replaceChildren(
          el("div", "artifact-preview-unsupported", tr("Этот файл можно сохранить и открыть в подходящей программе.")),
        );
      }
    } catch (error) {
      body.replaceChildren(el("div", "artifact-preview-unsupported", tr("Не удалось открыть файл.")));
      element("artifact-preview-error").textContent = errorText(error);
    }
  }

  function attachmentChip(record) {
    const name = record.name ? String(record.name) : tr("Файл");
    const wrap = el("span", "attachment-chip-wrap");
    const id = String(record.artifact_id ?? "");
    if (!id) {
      wrap.appendChild(el("span", "attachment-chip", short(name, CHIP_NAME_LIMIT)));
      return wrap;
    }
    const chip = el("button", "attachment-chip", short(name, CHIP_NAME_LIMIT));
    chip.type = "button";
    const bytes = formatBytes(record.size);
    chip.title = bytes ? `${name} · ${bytes}` : name;
    chip.addEventListener("click", () => previewArtifact(id, name, record.size, record.mime));
    const save = el("button", "attachment-mini secondary", "↓");
    save.type = "button";
    save.title = tr("Сохранить как…");
    save.setAttribute("aria-label", `${tr("Сохранить как…")} ${name}`);
    save.addEventListener("click", () => saveArtifact(id, name, save));
    wrap.append(chip, save);
    return wrap;
  }

  // The files of a card talk to the chat the card was built for, even if it is shown later.
  function attachmentPart(column, row, text, records, cardChatId, content = messageContent) {
    if (text) column.appendChild(content(text));
    if (records.length === 0) return;
    const box = el("div", "message-attachments");
    for (const record of records.slice(0, SHOWN_ATTACHMENTS)) {
      if (!mediaKind(record) || !record.artifact_id) {
        box.appendChild(attachmentChip(record));
        continue;
      }
      box.appendChild(
        mediaCard(record, {
          tr,
          resolve: (item) =>
            invoke("desktop_preview_chat_artifact", { chatId: cardChatId, artifactId: item.artifact_id, media: true })
              .then((answer) => (answer && answer.media_url) || ""),
          save: (item) =>
            invoke("desktop_save_chat_artifact", {
              chatId: cardChatId,
              artifactId: item.artifact_id,
              suggestedName: item.name || "Файл",
            }),
        }),
      );
    }
    column.appendChild(box);
  }

  // ---- Cards ----------------------------------------------------------------------------------

  // Reasoning is laid into blocks of about THINKING_BLOCK characters, each begun at a line's
  // start, so a piece added to a long panel makes the engine lay out the last block again rather
  // than all of the text. `shown`: the panel's body, its last block and that block's size.
  function addThinking(shown, more) {
    let piece = more;
    while (piece) {
      if (shown.last && shown.size >= THINKING_BLOCK) {
        const end = piece.indexOf("\n");
        const line = end === -1 ? piece : piece.slice(0, end + 1);
        shown.last.appendChild(document.createTextNode(ownCopy(line)));
        shown.size += line.length;
        piece = piece.slice(line.length);
        if (end !== -1) shown.last = null;
        continue;
      }
      if (!shown.last) {
        shown.last = el("div", "thinking-part");
        shown.size = 0;
        shown.body.appendChild(shown.last);
      }
      const take = piece.slice(0, THINKING_BLOCK - shown.size);
      shown.last.appendChild(document.createTextNode(ownCopy(take)));
      shown.size += take.length;
      piece = piece.slice(take.length);
    }
  }

  function thinkingBlock(state) {
    const active = state.active === true;
    const block = el("details", active ? "message-thinking active" : "message-thinking");
    block.open = state.open === true;
    const summary = el("summary", active ? "studio-shimmer" : "", tr(active ? "Думаю…" : "Размышления"));
    block.appendChild(summary);
    const body = el("div", "thinking-body", state.text ? "" : tr("Обдумываю ответ…"));
    if (state.text) addThinking({ body, last: null, size: 0 }, String(state.text));
    block.appendChild(body);
    block.addEventListener("toggle", () => {
      state.open = block.open;
    });
    followThinking(body, block, state, frame);
    return block;
  }

  function cardMedia(message, streamText, streamArtifacts = []) {
    const content = streamText !== undefined && streamText !== "" ? streamText : String(message.content ?? "");
    return normalizeMedia(content, [...attachmentRows(message), ...streamArtifacts]);
  }

  function buildCard(message, { live = false, streamText, streamArtifacts, thinking, progress, render, copied, media } = {}) {
    const user = String(message.role ?? "").toLowerCase() === "user";
    const cardChatId = chatId();
    media ??= cardMedia(message, streamText, streamArtifacts);

    const row = el("article", `message-row ${user ? "user" : "assistant"}${live ? " live" : ""}`);
    if (message.id) row.dataset.messageId = String(message.id);
    row.appendChild(el("div", "message-avatar", user ? tr("Вы") : "Y"));
    const column = el("div", "message-column");
    const card = el("div", "message-card");
    const meta = el("div", "message-meta");
    meta.appendChild(el("span", "message-author", user ? tr("Вы") : "YuvoAI"));
    const when = formatWhen(message.createdAt ?? message.created_at, language());
    if (when) meta.appendChild(el("time", "message-time", when));
    card.appendChild(meta);
    if (thinking && (thinking.active === true || thinking.text)) card.appendChild(thinkingBlock(thinking));
    if (progress && progress.size > 0) card.appendChild(progress.render(tr));
    attachmentPart(card, message, media.text, media.attachments, cardChatId, render);
    const status = String(message.lifecycle_status ?? "").toLowerCase();
    if (status && status !== "completed" && status !== "streaming") {
      card.appendChild(el("div", `message-lifecycle ${status}`, humanRunPhase(status, tr)));
    }
    column.appendChild(card);
    const stored = String(message.content ?? "");
    if (stored) column.appendChild(messageActions(copied ?? stored, { tr }));
    row.appendChild(column);
    return row;
  }

  function remember(key, card) {
    forget(key);
    mediaMessageCache.set(key, card);
    cachedText += signatureSize(card.signature);
    while (mediaMessageCache.size > CARD_CACHE_LIMIT || (cachedText > CARD_CACHE_TEXT_LIMIT && mediaMessageCache.size > 1)) {
      forget(mediaMessageCache.keys().next().value);
    }
  }

  function forget(key) {
    const card = mediaMessageCache.get(key);
    if (!card) return;
    cachedText -= signatureSize(card.signature);
    mediaMessageCache.delete(key);
  }

  function appendMessageCard(target, message, { live = false, ...rest } = {}) {
    const now = stream();
    const writing = Boolean(message.id) && message.id === now.assistantId && Boolean(now.runId);
    const reusable = Boolean(message.id) && !live && !writing;
    const key = `${chatId()}:${message.id}`;
    const thinking = live ? rest.thinking : messageThinking.get(String(message.id));
    const signature = reusable ? cardSignature(message, thinking) : null;
    let node;
    const cached = reusable ? (mediaMessageCache.get(key) ?? shownCards.get(key)) : undefined;
    if (cached && sameSignature(cached.signature, signature)) {
      node = cached.node;
    } else {
      node = buildCard(message, { live, thinking, ...rest });
      if (reusable) remember(key, { node, signature });
    }
    if (reusable && drawnCards) drawnCards.set(key, { node, signature });
    if (Array.isArray(target)) target.push(node);
    else target.appendChild(node);
    return node;
  }

  // The card of the answer being written stays in place from one redraw to the next, and only
  // the parts around the growing text are replaced: a new card would carry the whole text to a
  // new place in the document, where all of it is laid out again on every frame.
  function appendLiveCard(target, message, options, key) {
    const text = liveMessage.renderer.root;
    // The copy button of a kept card copies what the message holds now.
    const stored = String(message.content ?? "");
    const media = cardMedia(message, options.streamText, options.streamArtifacts);
    const look = liveLook(message, options, media, key);
    // Most frames of an answer only add text: building the card around it again would be
    // thrown away by the comparison below, and at 60 frames a second its garbage makes the
    // collector pause frames.
    if (liveCard.row && sameLook(liveCard.look, look) && growLiveThinking(options.thinking)) {
      liveMessage.renderer.update(media.text);
      liveCard.stored = stored;
      target.push(liveCard.row);
      return;
    }
    const slot = document.createElement("div");
    const render = (value) => {
      liveMessage.renderer.update(value);
      return slot;
    };
    const fresh = buildCard(message, { ...options, media, render, copied: () => liveCard.stored });
    const row = keepLiveText(liveCard.key === key ? liveCard.row : null, fresh, slot, text);
    const thinkingText = String(options.thinking?.text ?? "");
    const body = thinkingText ? row.querySelector(".message-thinking .thinking-body") : null;
    const last = body?.lastElementChild ?? null;
    const thinking = body ? { text: thinkingText, body, last, size: last ? last.textContent.length : 0 } : null;
    liveCard = { key, row, stored, look, thinking };
    target.push(row);
  }

  // Reasoning that only grew is added to the panel as it stands: the panel built again with
  // the whole text at every piece costs the frame time of all of it.
  function growLiveThinking(thinking) {
    const text = String(thinking?.text ?? "");
    const shown = liveCard.thinking;
    if (!shown) return text === "";
    if (text === shown.text) return true;
    if (!text.startsWith(shown.text) || !shown.body.isConnected) return false;
    addThinking(shown, text.slice(shown.text.length));
    shown.text = text;
    const panel = shown.body.parentElement;
    if (panel?.open && thinking.followTail !== false) shown.body.scrollTop = shown.body.scrollHeight;
    return true;
  }

  // Everything the live card shows apart from its growing text. Strings are compared, not
  // copied: the reasoning may be long.
  function liveLook(message, { thinking, progress }, media, key) {
    return [
      key,
      language(),
      JSON.stringify({ ...message, content: undefined }),
      Boolean(String(message.content ?? "")),
      Boolean(media.text),
      JSON.stringify(media.attachments),
      thinking ?? null,
      thinking?.active === true,
      thinking?.open === true,
      // Only whether there is reasoning: its growth is added in place.
      Boolean(thinking?.text),
      progress ?? null,
      progress?.version ?? 0,
    ];
  }

  function sameLook(a, b) {
    return Array.isArray(a) && a.length === b.length && a.every((value, i) => Object.is(value, b[i]));
  }

  // `fresh` with `text` where it holds `slot`, built into `old` where `old` has the same shape
  // on the way down to the text.
  function keepLiveText(old, fresh, slot, text) {
    if (fresh === slot) return text;
    if (!fresh.contains(slot)) return fresh;
    const same =
      old &&
      old.contains(text) &&
      old.tagName === fresh.tagName &&
      old.className === fresh.className &&
      old.getAttribute("data-message-id") === fresh.getAttribute("data-message-id");
    if (!same) {
      slot.replaceWith(text);
      return fresh;
    }
    const holder = [...old.children].find((child) => child.contains(text)) ?? null;
    const children = [...fresh.children].map((child) =>
      child.contains(slot) ? keepLiveText(holder, child, slot, text) : keptPart(old, child),
    );
    reconcileMessages(old, children);
    return old;
  }

  // A part of the live card that is drawn the same as last frame stays as it is: replacing it
  // makes the engine lay out and paint the card around it again, on every frame of a long answer.
  // Only parts whose nodes hold no state of their own beyond what they show are kept.
  function keptPart(old, fresh) {
    if (!KEPT_PARTS.some((name) => fresh.classList.contains(name))) return fresh;
    return [...old.children].find((child) => child.isEqualNode(fresh)) ?? fresh;
  }

  // ---- The list ------------------------------------------------------------------------------

  function historyControl() {
    const line = el("div", "history-control");
    const button = el("button", "secondary", tr(chatHistoryDetached ? "К последним сообщениям" : "Предыдущие сообщения"));
    button.type = "button";
    button.disabled = chatHistoryLoading;
    button.addEventListener("click", () => {
      if (chatHistoryDetached) refreshChatMessages().catch(() => {});
      else loadOlderChatMessages();
    });
    line.appendChild(button);
    return line;
  }

  function welcome() {
    const box = el("div", "empty-state chat-empty");
    box.appendChild(el("div", "welcome-mark", "Y"));
    box.appendChild(el("h1", "", tr("Dov на связи")));
    box.appendChild(el("p", "", tr("Задавайте вопросы, обсуждайте идеи, получайте решения. Быстро. Профессионально. По делу.")));
    return box;
  }

  function renderMessages(messages = [], { keepBottom = true } = {}) {
    lastChatMessages = Array.isArray(messages) ? messages.slice() : [];
    const top = list.scrollTop;
    // Another chat's messages replace what was read: the new chat opens at its newest message.
    const sameChat = drawnChat === chatId();
    drawnChat = chatId();
    const following =
      !sameChat || (followsBottom(list) && list.scrollHeight - list.scrollTop - list.clientHeight < FOLLOW_DISTANCE);
    const live = stream();
    const progress = live.progress && live.progress.size > 0 ? live.progress : null;
    const artifacts = Array.isArray(live.artifacts) ? live.artifacts : [];
    const thinking = live.thinking && (live.thinking.active === true || live.thinking.text) ? live.thinking : null;
    const hasStream = Boolean(live.draft) || Boolean(thinking) || Boolean(progress) || artifacts.length > 0;
    const empty = lastChatMessages.length === 0 && !hasStream;
    list.closest(".conversation-panel")?.classList.toggle("is-empty", empty);

    const nodes = [];
    if (chatHistoryHasMore || chatHistoryDetached) nodes.push(historyControl());
    if (empty) {
      nodes.push(welcome());
      shownCards = new Map();
      reconcileMessages(list, nodes);
      warmup.schedule();
      return;
    }
    drawnCards = new Map();
    const streaming = Boolean(live.runId) && !chatHistoryDetached && hasStream;
    const liveKey = `${chatId()}:${live.runId}`;
    // The answer that has just ended in this chat: its saved card takes the drawn text.
    let ended = null;
    if (liveMessage.key !== liveKey) {
      const same = liveMessage.chat === chatId() && liveMessage.language === language();
      if (!live.runId && same) ended = liveMessage.renderer;
      const renderer = live.runId ? createLiveMessage(renderOptions) : null;
      liveMessage = { key: liveKey, chat: chatId(), language: language(), renderer };
      // A finished answer is drawn from its stored message: its live card goes.
      if (!live.runId) liveCard = { key: "", row: null, stored: "", look: null };
    }
    let savedShown = false;
    for (const message of lastChatMessages) {
      if (!message || typeof message !== "object") continue;
      if (streaming && message.id && message.id === live.assistantId) {
        savedShown = true;
        const options = { streamText: live.draft, streamArtifacts: artifacts, thinking: live.thinking, progress };
        appendLiveCard(nodes, message, options, liveKey);
        continue;
      }
      const options = { progress: message.id && message.id === live.assistantId ? progress : null };
      if (ended && String(message.role ?? "").toLowerCase() === "assistant") {
        const take = ended;
        options.render = (value) => take.handOver(value) ?? messageContent(value);
      }
      appendMessageCard(nodes, message, options);
    }
    if (streaming && !savedShown) {
      const message = { role: "assistant", content: live.draft, lifecycle_status: "streaming" };
      const options = { live: true, streamArtifacts: artifacts, thinking: live.thinking, progress };
      appendLiveCard(nodes, message, options, liveKey);
    }
    if (chatHistoryDetached) nodes.push(el("div", "history-window-note", tr("Показаны предыдущие сообщения.")));
    shownCards = drawnCards;
    drawnCards = null;
    reconcileMessages(list, nodes);
    if (keepBottom) list.scrollTop = following ? list.scrollHeight : top;
    warmup.schedule();
  }

  function forgetHistory() {
    chatHistoryCursor = "";
    chatHistoryHasMore = false;
    chatHistoryDetached = false;
    chatHistoryLoading = false;
  }

  async function refreshChatMessages() {
    const asked = chatId();
    if (!asked) return [];
    const askedEpoch = epoch();
    const stillOpen = () => chatId() === asked && epoch() === askedEpoch;
    chatHistoryLoading = true;
    try {
      const answer = await unlessStale(
        selection,
        invoke("desktop_chat_messages", { chatId: asked, before: "", limit: CHAT_PAGE_SIZE }),
      );
      if (answer === STALE) return [];
      const messages = messageRows(answer);
      const paging = messagePaging(answer);
      chatHistoryCursor = paging.cursor;
      chatHistoryHasMore = paging.hasMore;
      chatHistoryDetached = false;
      chatHistoryLoading = false;
      renderMessages(messages);
      onNewestPage(asked, messages);
      return messages;
    } finally {
      if (stillOpen()) chatHistoryLoading = false;
    }
  }

  // Keeps the first message on screen where it was while older ones are added above it.
  function screenTopOf(node) {
    return node && node.isConnected ? node.getBoundingClientRect().top : null;
  }

  async function loadOlderChatMessages() {
    const asked = chatId();
    if (!asked || !chatHistoryHasMore || !chatHistoryCursor || chatHistoryLoading) return;
    const askedEpoch = epoch();
    const stillOpen = () => chatId() === asked && epoch() === askedEpoch;
    chatHistoryLoading = true;
    renderMessages(lastChatMessages, { keepBottom: false });
    const anchor = list.querySelector(".message-row");
    const anchorTop = screenTopOf(anchor);
    const height = list.scrollHeight;
    const scrolled = list.scrollTop;
    try {
      const answer = await unlessStale(
        selection,
        invoke("desktop_chat_messages", { chatId: asked, before: chatHistoryCursor, limit: CHAT_PAGE_SIZE }),
      );
      if (answer === STALE) return;
      const page = messageRows(answer);
      const pageIds = new Set(page.map((message) => message && message.id).filter(Boolean));
      let joined = [...page, ...lastChatMessages.filter((message) => !(message && pageIds.has(message.id)))];
      const paging = messagePaging(answer);
      chatHistoryCursor = paging.cursor;
      chatHistoryHasMore = paging.hasMore;
      if (joined.length > CHAT_DOM_LIMIT) {
        joined = joined.slice(0, CHAT_DOM_LIMIT);
        chatHistoryDetached = true;
      }
      chatHistoryLoading = false;
      renderMessages(joined, { keepBottom: false });
      const moved = screenTopOf(anchor);
      list.scrollTop = anchorTop !== null && moved !== null ? list.scrollTop + (moved - anchorTop) : scrolled + list.scrollHeight - height;
    } catch (error) {
      chatError(errorText(error));
    } finally {
      if (stillOpen() && chatHistoryLoading) {
        chatHistoryLoading = false;
        renderMessages(lastChatMessages, { keepBottom: false });
      }
    }
  }

  // The sync's newest page, merged unless the user is reading an older window.
  function applyNewestPage(answer) {
    if (chatHistoryDetached) return;
    const page = messageRows(answer);
    const merged = mergeLatestMessages(lastChatMessages, page, CHAT_DOM_LIMIT);
    if (merged.detached) {
      chatHistoryDetached = true;
      renderMessages(lastChatMessages, { keepBottom: false });
      return;
    }
    if (sameJson(merged.rows, lastChatMessages)) return;
    if (merged.rows.length === page.length) {
      const paging = messagePaging(answer);
      chatHistoryCursor = paging.cursor;
      chatHistoryHasMore = paging.hasMore;
    }
    renderMessages(merged.rows);
  }

  element("artifact-preview-close").addEventListener("click", () => element("artifact-preview-dialog").close());
  element("artifact-preview-save").addEventListener("click", () => {
    const button = element("artifact-preview-save");
    saveArtifact(previewSelection.artifactId, previewSelection.name, button);
  });

  // A finished answer's reasoning stays under its message.
  function keepThinking(id, record) {
    messageThinking.delete(id);
    messageThinking.set(id, record);
    if (messageThinking.size > THINKING_RECORDS) messageThinking.delete(messageThinking.keys().next().value);
  }

  // An answer the run ended with that the service's page does not hold yet; drawn with the next
  // redraw.
  function keepAnswer(row) {
    lastChatMessages = [...lastChatMessages, row];
  }

  return {
    get lastChatMessages() {
      return lastChatMessages.slice();
    },
    get loading() {
      return chatHistoryLoading;
    },
    get detached() {
      return chatHistoryDetached;
    },
    get cursor() {
      return chatHistoryCursor;
    },
    hasMessage: (id) => lastChatMessages.some((row) => row && row.id === id),
    keepThinking,
    keepAnswer,
    thinkingOf: (id) => messageThinking.get(String(id)),
    messageContent,
    renderMessages,
    appendMessageCard,
    refreshChatMessages,
    loadOlderChatMessages,
    applyNewestPage,
    forgetHistory,
    saveArtifact,
    previewArtifact,
  };
}
