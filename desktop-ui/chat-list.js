// The sidebar's chat history and the header's chat actions: reading, searching and filtering the
// list, the row menu, renaming, pinning, archiving and deleting, and the automatic title of a
// chat in which a voice call took place. This module owns the chat rows, the open chat's id and
// the search; opening chats, the transcript and the run belong to the callers in `actions`.
import { el, clear, unlessStale, STALE, short, writeText, collaborators } from "./page-utils.js";
import { icon } from "./icons.js";
import { createKeyedRows } from "./keyed-rows.js";
import {
  SEARCH_LIMIT,
  SNIPPET_LIMIT,
  chatResultId,
  chatRows,
  chatTitle,
  heldRows,
  holdAnswer,
  inOrder,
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
    frame,
    actions,
  } = collaborators("installChatList", given, {
    required: ["invoke", "tr", "errorText", "element", "language", "isAuthenticated", "actions"],
    optional: { timers: globalThis, frame: (step) => globalThis.requestAnimationFrame(step) },
  });
  // The last list answer as it came; the page's own notes on a row are copies kept beside it.
  const answered = heldRows();
  let notes = new Map();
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
  let emptyNote = null;

  const menu = element("chat-row-menu");
  const search = element("chat-search");
  const list = element("chats-list");
  // The drawn rows by id, each with the fields it was drawn from: a new list answer moves, adds
  // and removes rows and builds again only a row whose shown fields changed.
  const drawnRows = createKeyedRows({
    list,
    build: chatHistoryRow,
    same: (a, b) => a.active === b.active && a.title === b.title && a.pinned === b.pinned && a.hit === b.hit,
    scroller: list.closest(".sidebar-scroll") ?? list.parentElement,
    frame,
  });
  // The last item drawn for each row object, in the language it was drawn in, and the items of
  // the last drawing in their order.
  let drawnItems = { lang: null, of: new WeakMap(), last: [] };
  const setText = (id, text) => writeText(element(id), text);
  const shownTitle = (row) => chatTitle(row, { tr, language: language() });
  const chatRow = (id) => notes.get(id) ?? answered.byId.get(id);
  const resultRow = (id) => chatSearchResults.find((row) => chatResultId(row) === id);

  // The one way the list's rows change: from a list answer, or a patch to one known row. The
  // rows of the answer itself stay as they came: a patched row is a copy, so the sync can tell
  // an answer that repeats the last one without the page's own notes counting as a change.
  // Answers whether the list changed; an answer that did drops the notes.
  function takeAnswer(answer) {
    if (!holdAnswer(answered, chatRows(answer))) return false;
    chats = answered.rows;
    notes = new Map();
    return true;
  }

  // Answers the patched row, or undefined when no row has that id or the patch changes nothing.
  function patchRow(chatId, patch) {
    const row = chatRow(chatId);
    if (!row || Object.keys(patch).every((key) => Object.is(row[key], patch[key]))) return undefined;
    const copy = { ...row, ...patch };
    if (chats === answered.rows) chats = chats.slice();
    for (let at = chats.indexOf(row); at !== -1; at = chats.indexOf(row, at + 1)) chats[at] = copy;
    notes.set(chatId, copy);
    return copy;
  }

  function updateRow(chatId, patch) {
    const row = patchRow(chatId, patch);
    if (!row) return chatRow(chatId);
    renderChats();
    return row;
  }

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
    writeText(pinLabel, tr(openRow && openRow.pinned === true ? "Открепить" : "Закрепить"));

    const query = chatSearchQuery;
    const listedRows = listedChatRows({
      chats,
      distinct: answered.distinct,
      results: chatSearchResults,
      query,
      archiveView,
      title: shownTitle,
      language: language(),
    });
    setText("chats-count", String(listedRows.length));
    setText("chat-search-note", chatSearchQuery ? `${tr("Найдено: ")}${listedRows.length}` : "");
    element("archive-back").hidden = !archiveView;
    setText("history-caption", tr(archiveView ? "Архив" : "Недавние"));

    const searching = Boolean(chatSearchQuery);
    // Rows of the list itself are their own records; search results are looked up.
    const ownRecords = answered.distinct && !(query && !archiveView);
    const lang = language();
    if (drawnItems.lang !== lang) drawnItems = { lang, of: new WeakMap(), last: [] };
    const { of } = drawnItems;
    const drawnFor = inOrder(drawnItems.last, (item) => item.data.row, (row) => of.get(row));
    const items = [];
    for (const row of listedRows) {
      const id = chatResultId(row);
      if (!id) continue;
      const record = ownRecords ? row : chatRow(id) || row;
      const active = id === selectedChatId;
      const hit = searching && row.snippet ? short(row.snippet, SNIPPET_LIMIT) : "";
      // A row object drawn before in the same way is given as it was: the sync's answers keep
      // the objects of the rows that did not change.
      const kept = drawnFor(row);
      if (kept && kept.data.record === record && kept.shown.active === active && kept.shown.hit === hit) {
        items.push(kept);
        continue;
      }
      const shown = { active, title: shownTitle(record), pinned: record.pinned === true, hit };
      const item = { key: id, shown, data: { id, record, row } };
      of.set(row, item);
      items.push(item);
    }
    drawnItems.last = items;
    const drawn = drawnRows.draw(items);
    if (drawn.length > 0) {
      emptyNote?.remove();
      emptyNote = null;
      return;
    }
    const empty = query ? "Ничего не найдено" : archiveView ? "В архиве пока нет чатов" : "Здесь появятся ваши чаты";
    if (!emptyNote || emptyNote.textContent !== tr(empty)) {
      emptyNote?.remove();
      emptyNote = el("p", "empty-mini", tr(empty));
    }
    if (emptyNote.parentNode !== list) list.appendChild(emptyNote);
  }

  // Rows are copies of one built row: thousands of them are drawn after a reload.
  let rowModel = null;
  function chatHistoryRow({ active, title, pinned, hit }) {
    const label = tr("Действия с чатом");
    if (!rowModel || rowModel.label !== label) {
      const container = el("div", "chat-history-row");
      const button = el("button", "chat-row");
      button.type = "button";
      button.setAttribute("aria-current", "false");
      button.appendChild(el("strong", "chat-row-title"));
      const more = el("button", "icon-button ghost chat-menu-button");
      more.type = "button";
      more.title = label;
      more.setAttribute("aria-label", label);
      more.setAttribute("aria-haspopup", "menu");
      more.appendChild(icon("more"));
      container.append(button, more);
      rowModel = { label, container };
    }
    const container = rowModel.container.cloneNode(true);
    const button = container.firstChild;
    button.title = title;
    button.firstChild.textContent = title;
    if (active) {
      container.classList.add("active");
      button.setAttribute("aria-current", "true");
    }
    if (pinned) {
      const mark = el("span", "pin-mark", "◆");
      mark.title = tr("Закреплён");
      button.prepend(mark);
    }
    if (hit) {
      button.classList.add("with-hit");
      button.appendChild(el("span", "chat-search-hit", hit));
    }
    return container;
  }

  // One listener for every row: a row is a few nodes and holds no closures of its own.
  function rowEntry(target) {
    const node = typeof target?.closest === "function" ? target.closest(".chat-history-row") : null;
    const entry = node && node.parentNode === list ? drawnRows.entryOf(node) : undefined;
    return entry && { ...entry.data, node: entry.node, more: entry.node.lastChild };
  }

  list.addEventListener("click", (event) => {
    const entry = rowEntry(event.target);
    if (!entry) return;
    if (entry.more.contains(event.target)) {
      event.stopPropagation();
      openChatMenu(entry.row, entry.more);
      return;
    }
    if (!entry.node.firstChild.contains(event.target)) return;
    // An archived chat is never opened; it can only be restored or removed.
    if (entry.record.archived === true) {
      openChatMenu(entry.row, entry.node.firstChild);
      return;
    }
    actions.showChatView();
    actions.selectChat(entry.id);
  });
  list.addEventListener("contextmenu", (event) => {
    const entry = rowEntry(event.target);
    if (!entry) return;
    event.preventDefault();
    openChatMenu(entry.row, entry.more);
  });

  async function refreshChats() {
    if (!isAuthenticated()) return;
    setText("chat-list-error", "");
    try {
      const answer = await invoke("desktop_chats");
      takeAnswer(answer);
      renderChats();
      showOpenTitle();
    } catch (error) {
      setText("chat-list-error", errorText(error));
    }
  }

  // The sync's list read: only a list that changed is drawn again, and then only its changes.
  function applyChats(answer) {
    if (!takeAnswer(answer)) return;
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
      updateRow(chatId, { title });
    } catch {
      // The list still shows what was said, and a later call may name the chat for good.
      updateRow(chatId, { preview_title: title });
    }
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
    const known = chatRow(chatId);
    if (!known) return;
    const patch = { empty_draft: messages.length === 0 };
    const stored = storedTitle(known);
    if (!stored || isDefaultTitle(stored)) patch.preview_title = previewTitleOf(messages);
    const row = patchRow(chatId, patch) ?? known;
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
    updateRow,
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
