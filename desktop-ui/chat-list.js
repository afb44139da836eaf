// The sidebar's chat history and the header's chat actions: reading, searching and filtering the
// list, the row menu, renaming, pinning, archiving and deleting, and the automatic title of a
// chat in which a voice call took place. This module owns the chat rows, the open chat's id and
// the search; opening chats, the transcript and the run belong to the callers in `actions`.
import { el, clear, unlessStale, STALE, short, collaborators } from "./page-utils.js";
import { icon } from "./icons.js";
import {
  SEARCH_LIMIT,
  SNIPPET_LIMIT,
  chatResultId,
  chatRows,
  chatTitle,
  isDefaultTitle,
  listedChatRows,
  previewTitleOf,
  searchRows,
  storedTitle,
  voiceChatTitle,
} from "./chat-format.js";

export const SEARCH_DEBOUNCE_MS = 220;
const MENU_WIDTH = 210;

export function installChatList(given) {
  const {
    invoke,
    tr,
    errorText,
    element,
    language,
    isAuthenticated,
    timers,
    actions,
  } = collaborators("installChatList", given, {
    required: ["invoke", "tr", "errorText", "element", "language", "isAuthenticated", "actions"],
    optional: { timers: globalThis },
  });
  let chats = [];
  let selectedChatId = "";
  let chatSearchQuery = "";
  let chatSearchResults = [];
  let archiveView = false;
  let searchTimer = null;
  let menuTrigger = null;
  let manageChatId = "";
  let deleteTarget = null;
  let deleting = false;

  const menu = element("chat-row-menu");
  const search = element("chat-search");
  const setText = (id, text) => {
    element(id).textContent = text;
  };
  const shownTitle = (row) => chatTitle(row, { tr, language: language() });
  const chatRow = (id) => chats.find((row) => chatResultId(row) === id);
  const resultRow = (id) => chatSearchResults.find((row) => chatResultId(row) === id);

  function showOpenTitle() {
    const row = chatRow(selectedChatId);
    if (selectedChatId && row) setText("chat-current-title", shownTitle(row));
  }

  function renderChats() {
    const open = Boolean(selectedChatId);
    for (const id of ["rename-chat", "delete-chat", "refresh-chat", "pin-chat", "archive-chat"]) {
      element(id).disabled = !open;
    }
    const openRow = chatRow(selectedChatId);
    const pinLabel = element("pin-chat").querySelector("span:last-child") || element("pin-chat");
    pinLabel.textContent = tr(openRow && openRow.pinned === true ? "Открепить" : "Закрепить");

    const query = chatSearchQuery;
    const rows = listedChatRows({
      chats,
      results: chatSearchResults,
      query,
      archiveView,
      title: shownTitle,
      language: language(),
    });
    setText("chats-count", String(rows.length));
    setText("chat-search-note", chatSearchQuery ? `${tr("Найдено: ")}${rows.length}` : "");
    element("archive-back").hidden = !archiveView;
    setText("history-caption", tr(archiveView ? "Архив" : "Недавние"));

    const list = element("chats-list");
    clear(list);
    if (rows.length === 0) {
      const empty = query ? "Ничего не найдено" : archiveView ? "В архиве пока нет чатов" : "Здесь появятся ваши чаты";
      list.appendChild(el("p", "empty-mini", tr(empty)));
      return;
    }
    for (const row of rows) {
      const id = chatResultId(row);
      if (!id) continue;
      list.appendChild(chatHistoryRow(id, chatRow(id) || row, row, Boolean(chatSearchQuery)));
    }
  }

  function chatHistoryRow(id, record, row, searching) {
    const active = id === selectedChatId;
    const container = el("div", active ? "chat-history-row active" : "chat-history-row");
    const title = shownTitle(record);
    const button = el("button", "chat-row");
    button.type = "button";
    button.title = title;
    button.setAttribute("aria-current", active ? "true" : "false");
    if (record.pinned === true) {
      const mark = el("span", "pin-mark", "◆");
      mark.title = tr("Закреплён");
      button.appendChild(mark);
    }
    button.appendChild(el("strong", "chat-row-title", title));
    if (searching && row.snippet) {
      button.classList.add("with-hit");
      button.appendChild(el("span", "chat-search-hit", short(row.snippet, SNIPPET_LIMIT)));
    }
    button.addEventListener("click", () => {
      // An archived chat is never opened; it can only be restored or removed.
      if (record.archived === true) {
        openChatMenu(row, button);
        return;
      }
      actions.showChatView();
      actions.selectChat(id);
    });

    const more = el("button", "icon-button ghost chat-menu-button");
    more.type = "button";
    more.title = tr("Действия с чатом");
    more.setAttribute("aria-label", tr("Действия с чатом"));
    more.setAttribute("aria-haspopup", "menu");
    more.appendChild(icon("more"));
    more.addEventListener("click", (event) => {
      event.stopPropagation();
      openChatMenu(row, more);
    });
    container.addEventListener("contextmenu", (event) => {
      event.preventDefault();
      openChatMenu(row, more);
    });
    container.append(button, more);
    return container;
  }

  async function refreshChats() {
    if (!isAuthenticated()) return;
    setText("chat-list-error", "");
    try {
      const answer = await invoke("desktop_chats");
      chats = chatRows(answer);
      renderChats();
      showOpenTitle();
    } catch (error) {
      setText("chat-list-error", errorText(error));
    }
  }

  // The sync's list read: only a list that changed is drawn again.
  function applyChats(answer) {
    const rows = chatRows(answer);
    if (JSON.stringify(rows) === JSON.stringify(chats)) return;
    chats = rows;
    renderChats();
    showOpenTitle();
  }

  async function performChatSearch() {
    searchTimer = null;
    const query = search.value.trim();
    chatSearchQuery = query;
    element("clear-chat-search").hidden = !query;
    if (!query) {
      chatSearchResults = [];
      renderChats();
      return;
    }
    try {
      const answer = await unlessStale(
        () => chatSearchQuery,
        invoke("desktop_search_chats", { query, limit: SEARCH_LIMIT }),
      );
      if (answer === STALE) return;
      chatSearchResults = searchRows(answer);
      renderChats();
    } catch (error) {
      setText("chat-list-error", errorText(error));
    }
  }

  function cancelSearchTimer() {
    if (searchTimer !== null) timers.clearTimeout(searchTimer);
    searchTimer = null;
  }

  function clearSearch() {
    search.value = "";
    chatSearchQuery = "";
    chatSearchResults = [];
    element("clear-chat-search").hidden = true;
  }

  function rerunSearch() {
    if (chatSearchQuery) return performChatSearch();
    return undefined;
  }

  function showChatArchive(on) {
    archiveView = on === true;
    cancelSearchTimer();
    clearSearch();
    renderChats();
  }

  function closeChatMenu(giveFocusBack = false) {
    menu.hidden = true;
    const trigger = menuTrigger;
    menuTrigger = null;
    if (giveFocusBack && trigger && trigger.isConnected) trigger.focus();
  }

  function openChatMenu(row, trigger) {
    closeChatMenu();
    menuTrigger = trigger;
    clear(menu);
    const id = chatResultId(row);
    const record = chatRow(id) || row;
    const item = (label, run, className = "menu-item") => {
      const button = el("button", className, tr(label));
      button.type = "button";
      button.setAttribute("role", "menuitem");
      button.addEventListener("click", () => {
        closeChatMenu();
        run();
      });
      menu.appendChild(button);
    };
    item("Переименовать", () => openChatManage(id));
    item(record.pinned === true ? "Открепить" : "Закрепить", () =>
      updateChatMetadata(id, { pinned: record.pinned !== true }));
    item(record.archived === true ? "Восстановить" : "Архивировать", () =>
      updateChatMetadata(id, { archived: record.archived !== true }));
    item("Удалить чат", () => openDeleteChat(id), "menu-item danger-text");

    menu.hidden = false;
    const box = trigger.getBoundingClientRect();
    const view = menu.ownerDocument.defaultView;
    const left = Math.min(box.left, view.innerWidth - MENU_WIDTH);
    const top = Math.max(8, Math.min(box.bottom + 4, view.innerHeight - menu.offsetHeight - 12));
    menu.style.left = `${Math.max(0, left)}px`;
    menu.style.top = `${top}px`;
    menu.querySelector("button")?.focus();
  }

  async function updateChatMetadata(chatId, patch) {
    setText("chat-list-error", "");
    closeChatMenu();
    try {
      await invoke("desktop_update_chat", { chatId, ...patch });
      if (patch.archived === true && chatId === selectedChatId) actions.createNativeChat();
      await refreshChats();
      await rerunSearch();
    } catch (error) {
      setText("chat-list-error", errorText(error));
    }
  }

  function openChatManage(chatId = selectedChatId) {
    if (!chatId) return;
    manageChatId = chatId;
    const row = chatRow(chatId) || resultRow(chatId);
    const input = element("chat-rename-input");
    input.value = row ? shownTitle(row) : "";
    setText("chat-manage-error", "");
    element("chat-manage-dialog").showModal();
    input.focus();
    input.select();
  }

  async function submitRename() {
    if (!manageChatId) return;
    const chatId = manageChatId;
    const submit = element("chat-rename-submit");
    setText("chat-manage-error", "");
    submit.disabled = true;
    try {
      const title = element("chat-rename-input").value.trim();
      await invoke("desktop_rename_chat", { chatId, title });
      element("chat-manage-dialog").close();
      await refreshChats();
      if (chatId === selectedChatId) setText("chat-current-title", title);
      await rerunSearch();
    } catch (error) {
      setText("chat-manage-error", errorText(error));
    } finally {
      submit.disabled = false;
    }
  }

  function openDeleteDialog(target, name) {
    deleteTarget = target;
    setText("chat-delete-name", name);
    setText("chat-delete-error", "");
    element("chat-delete-dialog").showModal();
    element("chat-delete-cancel").focus();
  }

  function openDeleteChat(chatId = selectedChatId) {
    if (!chatId || deleting) return;
    const row = chatRow(chatId);
    openDeleteDialog({ chatId, taskId: "" }, row ? shownTitle(row) : "");
  }

  function openDeleteTask(task, label = "") {
    if (!task || !task.chat_id || deleting) return;
    openDeleteDialog({ chatId: String(task.chat_id), taskId: String(task.id ?? task.task_id ?? "") }, label);
  }

  function setDeleteButtons(enabled) {
    element("chat-delete-cancel").disabled = !enabled;
    element("chat-delete-confirm").disabled = !enabled;
  }

  async function submitDelete() {
    if (!deleteTarget || deleting) return;
    const target = deleteTarget;
    deleting = true;
    setDeleteButtons(false);
    setText("chat-delete-error", "");
    try {
      await invoke("desktop_delete_chat", { chatId: target.chatId });
      deleting = false;
      element("chat-delete-dialog").close();
      if (target.taskId) {
        await actions.taskDeleted(target.taskId);
      } else {
        if (target.chatId === selectedChatId) {
          actions.stopChatStream({ reset: true });
          actions.createNativeChat();
        }
        await refreshChats();
        await rerunSearch();
      }
    } catch (error) {
      setText("chat-delete-error", errorText(error));
    } finally {
      deleting = false;
      setDeleteButtons(true);
    }
  }

  async function persistOmniChatTitle(chatId, messages) {
    const row = chatRow(chatId);
    const title = voiceChatTitle(row, messages);
    if (!title) return;
    try {
      await invoke("desktop_rename_chat", { chatId, title });
      row.title = title;
    } catch {
      // The list still shows what was said, and a later call may name the chat for good.
      row.preview_title = title;
    }
    renderChats();
  }

  // ---- Wiring ------------------------------------------------------------------------------

  search.addEventListener("input", () => {
    cancelSearchTimer();
    searchTimer = timers.setTimeout(performChatSearch, SEARCH_DEBOUNCE_MS);
  });
  element("clear-chat-search").addEventListener("click", () => {
    cancelSearchTimer();
    clearSearch();
    renderChats();
  });
  element("archive-back").addEventListener("click", () => showChatArchive(false));

  const doc = menu.ownerDocument;
  doc.addEventListener("pointerdown", (event) => {
    if (menu.hidden || menu.contains(event.target)) return;
    if (menuTrigger && menuTrigger.contains(event.target)) return;
    closeChatMenu();
  });
  doc.addEventListener("keydown", (event) => {
    if (menu.hidden) return;
    if (event.key === "Escape") {
      closeChatMenu(true);
      return;
    }
    if (event.key !== "ArrowDown" && event.key !== "ArrowUp") return;
    const items = Array.from(menu.querySelectorAll("button"));
    if (items.length === 0) return;
    event.preventDefault();
    const at = items.indexOf(doc.activeElement);
    const step = event.key === "ArrowDown" ? 1 : -1;
    items[(at + step + items.length) % items.length].focus();
  });
  doc.defaultView.addEventListener("resize", () => closeChatMenu());

  element("pin-chat").addEventListener("click", () => {
    const row = chatRow(selectedChatId);
    if (row) updateChatMetadata(selectedChatId, { pinned: row.pinned !== true });
  });
  element("archive-chat").addEventListener("click", () => {
    if (selectedChatId) updateChatMetadata(selectedChatId, { archived: true });
  });
  element("rename-chat").addEventListener("click", () => openChatManage());
  element("delete-chat").addEventListener("click", () => openDeleteChat());

  element("chat-manage-form").addEventListener("submit", (event) => {
    event.preventDefault();
    submitRename();
  });
  for (const id of ["chat-manage-close", "chat-rename-cancel"]) {
    element(id).addEventListener("click", () => element("chat-manage-dialog").close());
  }
  element("chat-delete-form").addEventListener("submit", (event) => {
    event.preventDefault();
    submitDelete();
  });
  element("chat-delete-cancel").addEventListener("click", () => {
    if (!deleting) element("chat-delete-dialog").close();
  });
  element("chat-delete-dialog").addEventListener("cancel", (event) => {
    if (deleting) event.preventDefault();
  });

  // The transcript read the chat's newest page: an empty chat is a draft, and a chat without a
  // title of its own is named after its first words.
  function noteNewestPage(chatId, messages) {
    const row = chatRow(chatId);
    if (!row) return;
    row.empty_draft = messages.length === 0;
    const stored = storedTitle(row);
    if (!stored || isDefaultTitle(stored)) row.preview_title = previewTitleOf(messages);
    renderChats();
    setText("chat-current-title", shownTitle(row));
  }

  // Callers get copies: the rows change only through this module.
  const copyOf = (row) => (row ? { ...row } : row);

  return {
    get chats() {
      return chats.slice();
    },
    get selectedChatId() {
      return selectedChatId;
    },
    get archiveView() {
      return archiveView;
    },
    get query() {
      return chatSearchQuery;
    },
    // Only chat selection changes which chat is open.
    setOpenChat(id) {
      selectedChatId = String(id ?? "");
    },
    chatRow: (id) => copyOf(chatRow(id)),
    resultRow: (id) => copyOf(resultRow(id)),
    noteNewestPage,
    shownTitle,
    renderChats,
    refreshChats,
    applyChats,
    performChatSearch,
    showChatArchive,
    openChatMenu,
    closeChatMenu,
    updateChatMetadata,
    openChatManage,
    openDeleteChat,
    openDeleteTask,
    persistOmniChatTitle,
  };
}
