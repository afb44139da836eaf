import { test } from "node:test";
import assert from "node:assert/strict";
import { readFileSync } from "node:fs";
import { installDom } from "./dom.mjs";
import { fakeBridge, settle } from "./chat-fakes.mjs";

const html = readFileSync(new URL("../../desktop-ui/index.html", import.meta.url), "utf8");
const LEVELS = [
  { id: "low", label: "Низкий" },
  { id: "high", label: "Высокий" },
];
const SETTINGS = {
  selection: { preset_id: "fast", model_id: "yuvo", revision: 7, thinking_level: "none", thinking_options: LEVELS },
  available: [
    { preset_id: "fast", model_id: "yuvo" },
    { preset_id: "strong", model_id: "yuvo_high" },
    { preset_id: "omni", model_id: "voice" },
    { preset_id: "five", model_id: "m5", label: "yuvo 5" },
  ],
};

async function mount(handlers = {}, { chat = "c1", blocked = false } = {}) {
  const page = installDom({ html });
  const { installModelPicker } = await import("../../desktop-ui/model-picker.js");
  const { readableError } = await import("../../desktop-ui/readable-error.js");
  const state = { chat, blocked, busy: [] };
  const bridge = fakeBridge({ desktop_chat_execution_settings: () => SETTINGS, ...handlers });
  const picker = installModelPicker({
    invoke: bridge.invoke,
    tr: (text) => text,
    errorText: readableError,
    isEngineer: () => false,
    beforePick: async () => {},
    element: (id) => page.document.getElementById(id),
    getChat: () => state.chat,
    ensureChat: async () => {
      state.chat = "new";
      return "new";
    },
    blocked: () => state.blocked,
    busyChanged: (busy) => state.busy.push(busy),
    documentRef: page.document,
  });
  const $ = (id) => page.document.getElementById(id);
  const options = () => [...$("chat-model-options").querySelectorAll(".model-option")];
  return { page, picker, bridge, state, $, options };
}

test("names, offered presets and the reasoning range", async () => {
  const { modelDisplayName } = await import("../../desktop-ui/model-picker.js");
  for (const [entry, name] of [
    [{ model_id: "yuvo_high" }, "YuvoAI Oslen"],
    [{ model_id: "engineer_quarro" }, "YuvoAi Quarro"],
    [{ model_id: "m", label: "yuvo 5" }, "Yuvo AI 5"],
    [{ model_id: "m", title: "YUVO 7 mini" }, "Yuvo AI 7 mini"],
    [{ model_id: "m", label: "Yuvo5" }, "Yuvo5"],
    [{ preset_id: "omni", model_id: "yuvo" }, "Голосовой диалог"],
    [{ model_id: "raw-id" }, "raw-id"],
    [{}, "Модель"],
  ]) {
    assert.equal(modelDisplayName(entry), name, JSON.stringify(entry));
  }

  const view = await mount();
  view.$("chat-model").click();
  await settle();
  assert.equal(view.$("chat-model-menu").hidden, false);
  assert.equal(view.$("chat-model-label").textContent, "YuvoAI Tarvin · Низкий");
  assert.deepEqual(view.options().map((button) => [button.textContent, button.disabled, button.dataset.presetId]), [
    ["YuvoAI Tarvin ✓", true, "fast"],
    ["YuvoAI Oslen", false, "strong"],
    ["Yuvo AI 5", false, "five"],
  ]);
  const range = view.$("chat-model-menu").querySelector('input[type="range"]');
  assert.deepEqual([range.min, range.max, range.value], ["0", "1", "0"]);
  assert.equal(view.$("chat-model-menu").querySelector(".model-effort span").textContent, "Уровень размышлений · Низкий");
  view.page.close();
});

test("a preset change: the request, the load note, a refused revision", async () => {
  const answers = [{ ok: true, load_error: true }, new Error("desktop_chat_execution_settings_conflict")];
  const view = await mount({
    desktop_set_chat_execution_preset: () => {
      const next = answers.shift();
      if (next instanceof Error) throw next;
      return next;
    },
  });
  view.$("chat-model").click();
  await settle();
  view.options()[1].click();
  await settle(8);
  assert.deepEqual(view.bridge.named("desktop_set_chat_execution_preset")[0].args,
    { chatId: "c1", presetId: "strong", expectedRevision: 7 });
  assert.equal(view.$("chat-model-note").textContent, "Выбор сохранён. Модель загрузится при следующем сообщении.");
  assert.equal(view.$("chat-model-menu").hidden, true);
  assert.equal(view.picker.busy, false);

  view.$("chat-model").click();
  await settle();
  view.options()[1].click();
  await settle(8);
  assert.equal(view.$("chat-model-note").textContent, "Данные изменились. Обновите их и повторите действие.");
  assert.equal(view.bridge.named("desktop_chat_execution_settings").length, 4);
  view.page.close();
});

test("a level change sends the level; a late answer for another chat is dropped; no chat creates one", async () => {
  const view = await mount({ desktop_set_chat_execution_preset: () => ({ ok: true }) });
  view.$("chat-model").click();
  await settle();
  const range = view.$("chat-model-menu").querySelector('input[type="range"]');
  range.value = "1";
  range.dispatchEvent(new view.page.window.Event("change"));
  await settle(8);
  assert.deepEqual(view.bridge.named("desktop_set_chat_execution_preset")[0].args,
    { chatId: "c1", presetId: "fast", expectedRevision: 7, thinkingLevel: "high" });

  let release;
  view.bridge.handlers.desktop_chat_execution_settings = () => new Promise((resolve) => {
    release = resolve;
  });
  const late = view.picker.refresh();
  view.state.chat = "c2";
  release({ selection: { preset_id: "x", model_id: "yuvo_high" }, available: [] });
  await late;
  assert.equal(view.$("chat-model-label").textContent, "YuvoAI Tarvin · Низкий");

  const fresh = await mount({}, { chat: "" });
  fresh.$("chat-model").click();
  await settle(8);
  assert.deepEqual(fresh.bridge.named("desktop_chat_execution_settings")[0].args, { chatId: "new" });
  assert.equal(fresh.$("chat-model-menu").hidden, false);
  view.page.close();
  fresh.page.close();
});
