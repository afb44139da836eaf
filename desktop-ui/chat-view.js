// The chat view as far as the shell drives it: the composer field, the welcome of an empty
// conversation and the pending attachments a language switch carries over. Chats are not
// listed, opened or sent from here; the chat feature replaces this module with the real one.
import { clear, el } from "./page-utils.js";

export function installChatView({ element, tr, isAuthenticated }) {
  // This module owns the chat view's state; the shell reads it through the getters below and
  // changes it only through the handle's methods.
  let selectedChatId = "";
  let currentRunId = "";
  let sending = false;
  let pending = [];
  let archiveView = false;
  const input = element("chat-input");

  const handle = {
    get selectedChatId() {
      return selectedChatId;
    },
    get currentRunId() {
      return currentRunId;
    },
    get sending() {
      return sending;
    },
    get archiveView() {
      return archiveView;
    },
    get pendingChatAttachments() {
      return pending;
    },

    async refreshChats() {},

    async selectChat(id) {
      if (sending) return;
      selectedChatId = String(id ?? "");
    },

    createNativeChat() {
      if (sending) return;
      selectedChatId = "";
      currentRunId = "";
      element("chat-current-title").textContent = "";
      element("chat-error").textContent = "";
      input.value = "";
      handle.renderMessages([]);
      handle.resizeInput(input);
      input.focus();
    },

    stopChatStream({ reset = false } = {}) {
      if (reset) currentRunId = "";
    },

    // The language switch carries the list over as it was; nothing restarts an upload.
    restorePendingChatAttachments(list) {
      pending = Array.isArray(list) ? list : [];
      handle.renderPendingChatAttachments();
    },

    // Sign-out: the open chat, its run and its pending files go; the selections stay native,
    // since the next account must not discard what this one picked.
    signedOut() {
      handle.stopChatStream({ reset: true });
      selectedChatId = "";
      currentRunId = "";
      pending = [];
      handle.renderPendingChatAttachments();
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
