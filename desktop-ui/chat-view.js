// The chat view as far as the shell drives it: the composer field, the welcome of an empty
// conversation and the pending attachments a language switch carries over. Chats are not
// listed, opened or sent from here; the chat feature replaces this module with the real one.
import { clear, el } from "./page-utils.js";

export function installChatView({ element, tr, isAuthenticated }) {
  let pending = [];
  let archiveView = false;
  const input = element("chat-input");

  const handle = {
    selectedChatId: "",
    currentRunId: "",
    sending: false,
    get archiveView() {
      return archiveView;
    },
    get pendingChatAttachments() {
      return pending;
    },
    set pendingChatAttachments(list) {
      pending = Array.isArray(list) ? list : [];
    },

    async refreshChats() {},

    async selectChat(id) {
      if (handle.sending) return;
      handle.selectedChatId = String(id ?? "");
    },

    createNativeChat() {
      if (handle.sending) return;
      handle.selectedChatId = "";
      handle.currentRunId = "";
      element("chat-current-title").textContent = "";
      element("chat-error").textContent = "";
      input.value = "";
      handle.renderMessages([]);
      handle.resizeInput(input);
      input.focus();
    },

    stopChatStream({ reset = false } = {}) {
      if (reset) handle.currentRunId = "";
    },

    renderPendingChatAttachments() {
      const row = element("chat-pending-attachments");
      clear(row);
      for (const item of pending) {
        row.appendChild(el("span", "pending-chip", item && item.name ? item.name : ""));
      }
      row.hidden = pending.length === 0;
    },

    // Nothing can be sent until the chat feature is in place, so the send controls stay off.
    syncChatComposerState() {
      input.disabled = !isAuthenticated();
      element("chat-send").disabled = true;
      element("attach-chat-files").disabled = true;
    },

    renderMessages(rows = []) {
      if (rows.length !== 0) return;
      const list = element("chat-messages");
      clear(list);
      const welcome = el("div", "empty-state chat-empty");
      welcome.appendChild(el("div", "welcome-mark", "Y"));
      welcome.appendChild(el("h1", "", tr("Dov на связи")));
      welcome.appendChild(
        el("p", "", tr("Задавайте вопросы, обсуждайте идеи, получайте решения. Быстро. Профессионально. По делу.")),
      );
      list.appendChild(welcome);
      list.closest(".conversation-panel")?.classList.add("is-empty");
    },

    placeComposer() {
      const host = element("chat-composer-host");
      const composer = element("shared-chat-composer");
      if (composer.parentElement !== host) host.prepend(composer);
    },

    resizeInput(field) {
      if (!field) return;
      field.style.height = "auto";
      const max = parseFloat(getComputedStyle(field).maxHeight);
      const limit = Number.isFinite(max) ? max : Infinity;
      field.style.height = `${Math.min(field.scrollHeight, limit)}px`;
      field.style.overflowY = field.scrollHeight > limit ? "auto" : "hidden";
    },

    showChatArchive(on) {
      archiveView = on === true;
      element("chat-search").value = "";
      element("history-caption").textContent = tr(archiveView ? "Архив" : "Недавние");
      element("archive-back").hidden = !archiveView;
    },
  };

  input.addEventListener("input", () => handle.resizeInput(input));
  element("chat-form").addEventListener("submit", (event) => event.preventDefault());
  element("archive-back").addEventListener("click", () => handle.showChatArchive(false));
  return handle;
}
