// Files waiting to go with the next message: picked or pasted, uploaded at once, shown as chips
// with their state. This module owns `pendingChatAttachments`; `composerControls` is the one
// rule for what the composer's controls allow.
import { el, collaborators } from "./page-utils.js";
import { formatBytes } from "./chat-format.js";
import { mediaKind } from "./chat-media.js";
import { TERMINAL_PHASES, WAITING_PHASES } from "./work-tasks.js";

export const ATTACHMENT_LIMIT = 64;
export const PASTE_LIMIT = 16 * 1024 * 1024;
const PASTE_TYPES = new Set(["image/png", "image/jpeg", "image/webp", "image/gif"]);
const NAME_LIMIT = 42;

// What the composer's controls allow, from the state of every section that shares it.
export function composerControls(state) {
  const s = state || {};
  const inWork = Boolean(s.workShown && s.taskSelected);
  const phase = String(s.taskPhase ?? "");
  const taskActive = inWork && !TERMINAL_PHASES.has(phase);
  const resumable = inWork && !s.taskRunId && WAITING_PHASES.has(phase);
  const uploading = (s.attachments || []).some((item) => item && (item.state === "uploading" || item.state === "selected"));
  const active = Boolean(s.currentRunId) && !resumable;
  const cancelling = active && Boolean(s.cancellingRunId) && s.cancellingRunId === s.currentRunId;
  const canIntervene = Boolean(s.canIntervene) || inWork;
  const signedIn = s.authenticated === true;
  const refusesMessages = active && !canIntervene;
  return {
    inputDisabled: !signedIn || Boolean(s.binding),
    attachDisabled: !signedIn || Boolean(s.binding) || Boolean(s.sending) || cancelling || refusesMessages,
    sendHidden: refusesMessages,
    sendTitle: active ? "Уточнить" : "Отправить",
    sendLabel: active ? "Уточнить" : "Отправить сообщение",
    stopHidden: inWork ? !(taskActive && !resumable) : undefined,
    stopDisabled: cancelling || Boolean(s.sending) || Boolean(s.workControl),
    newChatDisabled: Boolean(s.sending) || Boolean(s.pickerBusy),
    sendDisabled:
      (inWork && phase === "pause_requested") ||
      Boolean(s.workControl) ||
      !signedIn ||
      uploading ||
      Boolean(s.sending) ||
      cancelling ||
      refusesMessages ||
      Boolean(s.voiceBusy) ||
      Boolean(s.pickerBusy),
  };
}

export function pasteCandidates(files) {
  return Array.from(files ?? []).filter((file) => PASTE_TYPES.has(String(file && file.type).toLowerCase()));
}

// After a reload nothing resumes an upload, so an item caught waiting or uploading comes back
// failed with what it needs for "Повторить"; otherwise sending would stay blocked for good.
export function restoredAttachments(rows, tr = (text) => text) {
  if (!Array.isArray(rows)) return [];
  return rows
    .filter((row) => row && typeof row === "object")
    .slice(0, ATTACHMENT_LIMIT)
    .map((row) => {
      const item = { ...row, key: String(row.key || globalThis.crypto.randomUUID()) };
      if (item.state === "selected" || item.state === "uploading") {
        item.state = "error";
        item.error = tr("Не удалось загрузить");
      }
      return item;
    });
}

const readAsDataUrl = (file) =>
  new Promise((resolve, reject) => {
    const reader = new FileReader();
    reader.onload = () => resolve(String(reader.result));
    reader.onerror = () => reject(reader.error);
    reader.readAsDataURL(file);
  });

export function installChatAttachments(given) {
  const {
    invoke,
    tr,
    errorText,
    element,
    chatId,
    ensureNativeChat,
    previews,
    syncComposer,
    readDataUrl,
    uuid,
  } = collaborators("installChatAttachments", given, {
    required: ["invoke", "tr", "errorText", "element", "chatId", "ensureNativeChat", "previews", "syncComposer"],
    optional: { readDataUrl: readAsDataUrl, uuid: () => globalThis.crypto.randomUUID() },
  });
  let pendingChatAttachments = [];
  const chatError = (text) => {
    element("chat-error").textContent = text;
  };
  const attachDisabled = () => element("attach-chat-files").disabled;
  const identity = (item) => item.key || item.artifact_id || item.selection_id;
  const discard = (selectionId) => invoke("desktop_discard_chat_attachment", { selectionId }).catch(() => {});

  function newItem(fields) {
    return { key: uuid(), selection_id: "", error: "", ...fields };
  }

  async function uploadPendingAttachment(item) {
    if ((!item.selection_id && !item.clipboardData) || !item.chatId) return;
    item.state = "uploading";
    item.error = "";
    renderPendingChatAttachments();
    try {
      const answer = item.clipboardData
        ? await invoke("desktop_upload_clipboard_attachment", { chatId: item.chatId, dataUrl: item.clipboardData })
        : await invoke("desktop_upload_chat_attachment", { chatId: item.chatId, selectionId: String(item.selection_id) });
      const record = answer && answer.artifact ? answer.artifact : answer || {};
      const artifactId = record.artifact_id ? String(record.artifact_id) : "";
      if (!artifactId) throw new Error("Core не вернул artifact_id");
      item.artifact_id = artifactId;
      item.name = record.name || item.name || artifactId;
      item.size = Number(record.size ?? item.size ?? 0) || 0;
      item.mime = record.mime || "";
      item.state = "done";
      item.selection_id = "";
      delete item.clipboardData;
    } catch (error) {
      item.state = "error";
      item.error = errorText(error);
    }
    if (item.chatId === chatId()) renderPendingChatAttachments();
  }

  async function attachChatFiles() {
    const button = element("attach-chat-files");
    if (button.disabled) return;
    button.disabled = true;
    chatError("");
    try {
      const chat = await ensureNativeChat();
      const answer = (await invoke("desktop_pick_chat_attachments", { chatId: chat })) || {};
      if (answer.cancelled === true) return;
      const rows = Array.isArray(answer.items) ? answer.items : [];
      if (chatId() !== chat) {
        await Promise.allSettled(rows.filter((row) => row && row.selection_id).map((row) => discard(row.selection_id)));
        return;
      }
      for (const row of rows) {
        if (pendingChatAttachments.length >= ATTACHMENT_LIMIT) {
          if (row && row.selection_id) discard(row.selection_id);
          continue;
        }
        const item = newItem({
          chatId: chat,
          selection_id: row && row.selection_id ? String(row.selection_id) : "",
          name: (row && row.name) || tr("Файл"),
          size: Number(row && row.size) || 0,
          state: row && row.ok === false ? "error" : "selected",
          error: (row && row.error) || "",
        });
        pendingChatAttachments.push(item);
        if (item.selection_id && item.state === "selected") uploadPendingAttachment(item);
      }
      renderPendingChatAttachments();
    } catch (error) {
      chatError(errorText(error));
    } finally {
      syncComposer();
    }
  }

  async function discardPendingAttachment(item) {
    if (item.selection_id) await discard(item.selection_id);
    const gone = identity(item);
    pendingChatAttachments = pendingChatAttachments.filter((other) => identity(other) !== gone);
    renderPendingChatAttachments();
  }

  async function clearPendingChatAttachments({ discard: release = true } = {}) {
    const copy = pendingChatAttachments;
    pendingChatAttachments = [];
    renderPendingChatAttachments();
    if (release) await Promise.allSettled(copy.filter((item) => item.selection_id).map((item) => discard(item.selection_id)));
  }

  async function pasteChatImages(files) {
    try {
      const chat = await ensureNativeChat();
      for (const file of files) {
        if (file.size > PASTE_LIMIT) throw new Error(tr("Скриншот слишком большой (максимум 16 МБ)."));
        if (chatId() !== chat) return;
        if (pendingChatAttachments.length >= ATTACHMENT_LIMIT) throw new Error(tr("Можно прикрепить не больше 64 файлов."));
        const item = newItem({ chatId: chat, name: file.name || "screenshot.png", size: file.size, state: "selected" });
        pendingChatAttachments.push(item);
        renderPendingChatAttachments();
        try {
          try {
            item.clipboardData = await readDataUrl(file);
          } catch {
            throw new Error(tr("Не удалось прочитать скриншот."));
          }
          if (chatId() !== chat || !pendingChatAttachments.includes(item)) continue;
          await uploadPendingAttachment(item);
        } catch (error) {
          item.state = "error";
          item.error = errorText(error);
          if (chatId() === item.chatId) renderPendingChatAttachments();
        }
      }
    } catch (error) {
      chatError(errorText(error));
    }
  }

  async function pasteNativeClipboardImage() {
    const noted = chatId();
    try {
      const answer = (await invoke("desktop_read_clipboard_image")) || {};
      if (!answer.data_url || chatId() !== noted || attachDisabled()) return;
      const chat = await ensureNativeChat();
      if (chatId() !== chat) return;
      if (pendingChatAttachments.length >= ATTACHMENT_LIMIT) throw new Error(tr("Можно прикрепить не больше 64 файлов."));
      const item = newItem({
        chatId: chat,
        name: "screenshot.png",
        size: Number(answer.size) || 0,
        state: "selected",
        clipboardData: String(answer.data_url),
      });
      pendingChatAttachments.push(item);
      renderPendingChatAttachments();
      await uploadPendingAttachment(item);
    } catch (error) {
      if (chatId() === noted) chatError(errorText(error));
    }
  }

  function chipLabel(item) {
    const name = String(item.name || tr("Файл"));
    const shown = name.length > NAME_LIMIT ? `${name.slice(0, NAME_LIMIT - 1)}…` : name;
    const bytes = item.size > 0 ? formatBytes(item.size) : "";
    return bytes ? `${shown} · ${bytes}` : shown;
  }

  function chipState(item) {
    if (item.state === "uploading") return tr("Загрузка…");
    if (item.state === "error") return errorText(item.error || tr("Не удалось загрузить"));
    if (item.state === "selected") return tr("В очереди");
    return tr("Готово");
  }

  function renderPendingChatAttachments() {
    const row = element("chat-pending-attachments");
    const chips = pendingChatAttachments.map((item) => {
      const chip = el("span", `pending-attachment ${item.state || "done"}`);
      if (mediaKind(item) === "image") {
        chip.classList.add("pending-image");
        chip.appendChild(previews(item, item.chatId || chatId()));
      }
      chip.appendChild(el("span", "attachment-label", chipLabel(item)));
      chip.appendChild(el("span", "attachment-state", chipState(item)));
      if (item.state === "error" && (item.selection_id || item.clipboardData)) {
        const retry = el("button", "attachment-retry secondary", tr("Повторить"));
        retry.type = "button";
        retry.addEventListener("click", () => uploadPendingAttachment(item));
        chip.appendChild(retry);
      }
      const remove = el("button", "pending-attachment-remove", "×");
      remove.type = "button";
      remove.title = tr("Убрать из сообщения");
      remove.setAttribute("aria-label", tr("Убрать из сообщения"));
      remove.addEventListener("click", () => discardPendingAttachment(item));
      chip.appendChild(remove);
      return chip;
    });
    row.replaceChildren(...chips);
    row.hidden = chips.length === 0;
    syncComposer();
  }

  element("attach-chat-files").addEventListener("click", () => attachChatFiles());
  element("chat-input").addEventListener("paste", (event) => {
    const data = event.clipboardData;
    const files = pasteCandidates(data && data.files);
    if (attachDisabled()) return;
    if (files.length > 0) {
      event.preventDefault();
      pasteChatImages(files);
      return;
    }
    const text = data && typeof data.getData === "function" ? data.getData("text/plain") : "";
    if (event.isTrusted && !text) pasteNativeClipboardImage();
  });

  return {
    get pendingChatAttachments() {
      return pendingChatAttachments.slice();
    },
    restore(rows) {
      pendingChatAttachments = restoredAttachments(rows, tr);
      renderPendingChatAttachments();
    },
    // Leaving the account: the selections stay native, the next account must not discard them.
    forget() {
      pendingChatAttachments = [];
      renderPendingChatAttachments();
    },
    attachChatFiles,
    pasteChatImages,
    pasteNativeClipboardImage,
    uploadPendingAttachment,
    discardPendingAttachment,
    clearPendingChatAttachments,
    renderPendingChatAttachments,
  };
}
