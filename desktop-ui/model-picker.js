import { collaborators, writeAttribute, writeProperty } from "./page-utils.js";
// Model and reasoning-level picker of the composer, for the open chat or for engineer work.
// Only the answer of the latest settings query counts, and only while its scope is current.
const FIXED_NAMES = new Map([
  ["yuvo", "YuvoAI Tarvin"],
  ["engineer_fast", "YuvoAI Tarvin"],
  ["yuvo_high", "YuvoAI Oslen"],
  ["engineer_strong", "YuvoAI Oslen"],
  ["yuvo_quarro", "YuvoAi Quarro"],
  ["engineer_quarro", "YuvoAi Quarro"],
]);
const NUMBERED = /^yuvo (\d)/i;
const VOICE_PRESET = "omni";

export function modelDisplayName(entry, tr = (text) => text) {
  const row = entry && typeof entry === "object" ? entry : {};
  if (row.preset_id === VOICE_PRESET) return tr("Голосовой диалог");
  const fixed = FIXED_NAMES.get(String(row.model_id ?? ""));
  if (fixed) return fixed;
  const name = String(row.label || row.title || row.model_id || tr("Модель"));
  return name.replace(NUMBERED, "Yuvo AI $1");
}

export function thinkingLevels(selection) {
  const levels = selection && Array.isArray(selection.thinking_options) ? selection.thinking_options : [];
  const found = levels.findIndex((level) => level && level.id === selection.thinking_level);
  return { levels, index: Math.max(0, found) };
}

export function pickerOptions(selection, available) {
  return (Array.isArray(available) ? available : [])
    .filter((entry) => entry && entry.preset_id !== VOICE_PRESET)
    .map((entry) => ({
      entry,
      active: Boolean(selection) && entry.preset_id === selection.preset_id && entry.model_id === selection.model_id,
    }));
}

export function installModelPicker(given) {
  const {
    invoke,
    tr,
    errorText,
    element,
    getChat,
    isEngineer,
    ensureChat,
    blocked,
    beforePick,
    busyChanged,
    documentRef,
  } = collaborators("installModelPicker", given, {
    required: [
      "invoke", "tr", "errorText", "element", "getChat", "isEngineer", "ensureChat", "blocked", "beforePick",
      "busyChanged",
    ],
    optional: { documentRef: globalThis.document },
  });
  let busy = false;
  let sequence = 0;
  let owner = "";
  let selection = null;
  let available = [];
  const wrap = element("chat-model-wrap");
  const trigger = element("chat-model");
  const label = element("chat-model-label");
  const menu = element("chat-model-menu");
  const note = element("chat-model-note");

  const scope = () => (isEngineer() ? "engineer" : getChat() ? `chat:${getChat()}` : "");
  const chatArgument = (name) => (name === "engineer" ? null : name.slice("chat:".length));

  function setBusy(value) {
    busy = value;
    busyChanged(value);
    sync();
  }

  // Every composer sync closes the menu again where it must stay shut: a closed one stays as it is.
  function close({ focus = false } = {}) {
    writeProperty(menu, "hidden", true);
    writeAttribute(trigger, "aria-expanded", "false");
    if (focus) trigger.focus();
  }

  function sync() {
    writeProperty(trigger, "disabled", busy || blocked());
    if (blocked() || owner !== scope()) close();
  }

  function option(text, className = "model-option") {
    const button = documentRef.createElement("button");
    button.type = "button";
    button.className = className;
    button.textContent = text;
    return button;
  }

  function render() {
    const { levels, index } = thinkingLevels(selection);
    const name = selection ? modelDisplayName(selection, tr) : tr("Модель");
    const level = levels[index];
    const shown = level ? `${name} · ${level.label}` : name;
    label.textContent = shown;
    trigger.setAttribute("aria-label", selection ? shown : tr("Выбор модели"));

    const head = option(`${name} ⌄`);
    head.disabled = !selection;
    head.setAttribute("aria-expanded", "false");
    const options = documentRef.createElement("div");
    options.id = "chat-model-options";
    options.hidden = true;
    head.addEventListener("click", () => {
      options.hidden = !options.hidden;
      head.setAttribute("aria-expanded", String(!options.hidden));
    });
    for (const { entry, active } of pickerOptions(selection, available)) {
      const button = option(active ? `${modelDisplayName(entry, tr)} ✓` : modelDisplayName(entry, tr));
      button.dataset.presetId = String(entry.preset_id ?? "");
      button.setAttribute("aria-pressed", String(active));
      button.disabled = active;
      if (!active) button.addEventListener("click", () => change(String(entry.preset_id ?? "")));
      options.appendChild(button);
    }
    const parts = [head, options];
    if (levels.length > 0) {
      const effort = documentRef.createElement("label");
      effort.className = "model-effort";
      const text = documentRef.createElement("span");
      const range = documentRef.createElement("input");
      range.type = "range";
      range.min = "0";
      range.max = String(levels.length - 1);
      range.step = "1";
      range.value = String(index);
      const show = () => {
        const under = levels[Number(range.value)] || levels[0];
        text.textContent = `${tr("Уровень размышлений")} · ${under.label}`;
        range.setAttribute("aria-valuetext", String(under.label));
      };
      show();
      range.addEventListener("input", show);
      range.addEventListener("change", () => {
        const chosen = levels[Number(range.value)];
        if (chosen && chosen.id !== selection.thinking_level) change(String(selection.preset_id ?? ""), chosen.id);
      });
      effort.append(text, range);
      parts.push(effort);
    } else if (selection) {
      const paragraph = documentRef.createElement("p");
      paragraph.textContent = tr("Для этой модели настройка размышлений недоступна.");
      parts.push(paragraph);
    }
    menu.replaceChildren(...parts);
    sync();
  }

  function resetPicker() {
    close();
    owner = "";
    selection = null;
    available = [];
    note.textContent = "";
    render();
  }

  async function refresh() {
    const asked = scope();
    sequence += 1;
    const mine = sequence;
    if (asked !== owner || !asked) resetPicker();
    if (!asked) return;
    try {
      const answer = await invoke("desktop_chat_execution_settings", { chatId: chatArgument(asked) });
      if (mine !== sequence || scope() !== asked) return;
      owner = asked;
      selection = answer && answer.selection ? answer.selection : null;
      available = answer && Array.isArray(answer.available) ? answer.available : [];
      render();
    } catch (error) {
      if (mine !== sequence || scope() !== asked) return;
      resetPicker();
      note.textContent = errorText(error);
    }
  }

  async function change(presetId, levelId) {
    const asked = scope();
    if (busy || blocked() || !selection || owner !== asked) return;
    const levelChange = levelId !== undefined;
    const expectedRevision = Number(selection.revision) || 0;
    if (!levelChange) close({ focus: true });
    setBusy(true);
    note.textContent = tr("Сохраняю настройки…");
    menu.inert = true;
    try {
      if (!levelChange) await beforePick();
      if (scope() !== asked) return;
      const args = { chatId: chatArgument(asked), presetId, expectedRevision };
      if (levelChange) args.thinkingLevel = levelId;
      const answer = await invoke("desktop_set_chat_execution_preset", args);
      if (scope() !== asked) return;
      await refresh();
      if (owner === asked) {
        note.textContent = answer && answer.load_error ? tr("Выбор сохранён. Модель загрузится при следующем сообщении.") : "";
      }
    } catch (error) {
      if (scope() !== asked) return;
      await refresh();
      if (scope() === asked) note.textContent = errorText(error);
    } finally {
      menu.inert = false;
      setBusy(false);
      if (levelChange && !menu.hidden && owner === asked) menu.querySelector('input[type="range"]')?.focus();
    }
  }

  async function open() {
    if (busy || blocked()) return;
    if (!menu.hidden) {
      close();
      return;
    }
    const engineer = isEngineer();
    setBusy(true);
    note.textContent = "";
    try {
      if (!engineer && !getChat()) await ensureChat();
      if (isEngineer() !== engineer) return;
      await refresh();
      if (owner !== scope() || !selection) return;
      setBusy(false);
      menu.hidden = false;
      trigger.setAttribute("aria-expanded", "true");
      menu.querySelector(".model-option")?.focus();
    } catch (error) {
      note.textContent = errorText(error);
    } finally {
      if (busy) setBusy(false);
    }
  }

  trigger.addEventListener("click", () => open());
  documentRef.addEventListener("pointerdown", (event) => {
    if (!menu.hidden && !wrap.contains(event.target)) close();
  });
  documentRef.addEventListener("keydown", (event) => {
    if (event.key !== "Escape" || menu.hidden) return;
    event.preventDefault();
    close({ focus: true });
  });
  render();

  return {
    get busy() {
      return busy;
    },
    refresh,
    sync,
    close: () => close(),
  };
}
