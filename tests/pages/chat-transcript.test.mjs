import { test } from "node:test";
import assert from "node:assert/strict";
import { readFileSync } from "node:fs";
import { installDom } from "./dom.mjs";
import { fakeBridge, fakeTimers } from "./chat-fakes.mjs";

process.env.TZ = "UTC";
const html = readFileSync(new URL("../../desktop-ui/index.html", import.meta.url), "utf8");

// A transcript whose live reply is whatever the test puts into `live`.
async function mount(
  live,
  { chatId = () => "c1", followsBottom = () => true, language = () => "ru", timers = fakeTimers() } = {},
) {
  const page = installDom({ html });
  const { installChatTranscript } = await import("../../desktop-ui/chat-transcript.js");
  const { createChatProgress } = await import("../../desktop-ui/chat-progress.js");
  const { readableError } = await import("../../desktop-ui/readable-error.js");
  const bridge = fakeBridge({});
  const transcript = installChatTranscript({
    invoke: bridge.invoke,
    tr: (text) => text,
    errorText: readableError,
    element: (id) => page.document.getElementById(id),
    chatId,
    epoch: () => 0,
    onNewestPage: () => {},
    stream: () => live,
    frame: () => {},
    timers,
    followsBottom,
    language,
  });
  const list = page.document.getElementById("chat-messages");
  return { page, transcript, list, timers, progress: createChatProgress() };
}

const ASKED = { id: "m1", role: "user", content: "Расскажи подробно", created_at: "2026-12-14T09:00:00Z" };

test("the card of a growing answer keeps its place: only the parts around its text are redrawn", async () => {
  for (const saved of [false, true]) {
    const live = { runId: "r1", draft: "", thinking: null, progress: null, artifacts: [], assistantId: "m2" };
    const view = await mount(live);
    live.progress = view.progress;
    const rows = saved ? [ASKED, { id: "m2", role: "assistant", content: "", created_at: "2026-12-14T09:00:01Z" }] : [ASKED];
    const moved = [];
    const observer = new view.page.window.MutationObserver((records) => {
      for (const record of records) for (const node of record.addedNodes) moved.push(node);
    });
    let text = "";
    let card = null;
    for (let step = 0; step < 30; step += 1) {
      text += step % 5 === 4 ? `\n\n- пункт ${step}\n` : ` слово${step}`;
      live.draft = text;
      view.progress.accept(step % 2 ? "activity.completed" : "activity.started", { activity_id: `a${step >> 1}`, title: `Шаг ${step >> 1}` });
      live.thinking = step < 10 ? { active: true, text: `думаю ${step}` } : { active: false, text: "думал" };
      view.transcript.renderMessages(rows);
      if (step === 0) {
        card = view.list.querySelector(".message-row.assistant");
        observer.observe(view.list, { childList: true, subtree: true });
      }
    }
    await Promise.resolve();
    observer.disconnect();
    const content = card.querySelector(".message-content");
    assert.equal(view.list.querySelector(".message-row.assistant"), card, `saved ${saved}`);
    assert.ok(!moved.some((node) => node === card || node === content || node.contains?.(content)), `saved ${saved}`);
    // What stands is what a first drawing of the same state shows.
    const again = await mount({ ...live, progress: view.progress });
    again.transcript.renderMessages(rows);
    assert.equal(view.list.innerHTML, again.list.innerHTML, `saved ${saved}`);
    assert.equal(card.querySelectorAll(".chat-progress-row.completed").length, 15);
    assert.equal(card.querySelector(".message-thinking summary").textContent, "Размышления");
    assert.match(content.textContent, /слово28пункт 29$/);
    again.page.close();
    view.page.close();
  }
});

test("parts of the live card drawn as before stay, changed ones are drawn again, and it copies its text as it is now", async () => {
  const live = { runId: "r1", draft: "первое", thinking: null, progress: null, artifacts: [], assistantId: "m2" };
  const view = await mount(live);
  live.progress = view.progress;
  view.progress.accept("activity.started", { activity_id: "a", title: "Шаг" });
  view.transcript.renderMessages([ASKED]);
  const parts = () =>
    [".message-avatar", ".message-meta", ".chat-progress", ".message-actions"].map((selector) =>
      view.list.querySelector(`.message-row.assistant ${selector}`),
    );
  const first = parts();
  live.draft = "первое второе";
  view.transcript.renderMessages([ASKED]);
  assert.ok(parts().every((node, index) => node === first[index]));

  view.progress.accept("activity.completed", { activity_id: "a", title: "Шаг" });
  live.draft = "первое второе третье";
  view.transcript.renderMessages([ASKED]);
  const [avatar, meta, progress, actions] = parts();
  assert.equal(avatar, first[0]);
  assert.equal(meta, first[1]);
  assert.notEqual(progress, first[2]);
  assert.equal(progress.querySelectorAll(".chat-progress-row.completed").length, 1);
  assert.equal(actions, first[3]);
  actions.querySelector("button.message-copy").click();
  await new Promise((resolve) => setTimeout(resolve, 0));
  assert.deepEqual(view.page.clipboard.written, ["первое второе третье"]);
  view.page.close();
});

test("a frame that only adds text changes nothing else; any other change draws the card as a first drawing would", async () => {
  const link = "![](/v1/ws/w/artifacts/a1/download)";
  const changes = [
    ["a new progress row", (live) => live.progress.accept("activity.started", { activity_id: "b", title: "Второй шаг" })],
    ["the reasoning grows in place", (live) => { live.thinking.text += " ещё"; }],
    ["the reasoning is opened", (live) => { live.thinking.open = true; }],
    ["a file link arrives in the text", (live) => { live.draft += `\n\n${link}`; }],
    ["a new file of the run", (live) => { live.artifacts = [{ artifact_id: "f1", name: "отчёт.pdf" }]; }],
    ["the language", (live, state) => { state.language = "en"; }],
    ["the saved message fails", (live, state) => { state.rows = [ASKED, { ...state.rows[1], lifecycle_status: "failed" }]; }],
  ];
  for (const [what, change] of changes) {
    const state = { language: "ru", rows: [ASKED, { id: "m2", role: "assistant", content: "", created_at: "2026-12-14T09:00:01Z" }] };
    const live = { runId: "r1", draft: "первое", thinking: { active: false, text: "думал" }, progress: null, artifacts: [], assistantId: "m2" };
    const view = await mount(live, { language: () => state.language });
    live.progress = view.progress;
    view.progress.accept("activity.completed", { activity_id: "a", title: "Шаг" });
    view.transcript.renderMessages(state.rows);

    const card = view.list.querySelector(".message-row.assistant");
    const content = card.querySelector(".message-content");
    const touched = [];
    const observer = new view.page.window.MutationObserver((records) => touched.push(...records.map((r) => r.target)));
    observer.observe(view.list, { childList: true, subtree: true, attributes: true, characterData: true });
    live.draft += " второе";
    view.transcript.renderMessages(state.rows);
    await Promise.resolve();
    observer.disconnect();
    assert.ok(touched.length > 0 && touched.every((node) => content.contains(node)), what);
    assert.match(content.textContent, /первое второе$/, what);

    change(live, state);
    view.transcript.renderMessages(state.rows);
    assert.equal(view.list.querySelector(".message-row.assistant .message-content"), content, what);
    const again = await mount({ ...live }, { language: () => state.language });
    again.transcript.renderMessages(state.rows);
    // Both media cards have asked for their previews by now.
    await new Promise((resolve) => setTimeout(resolve, 0));
    const drawn = (list) => list.querySelector(".message-row.assistant").outerHTML;
    assert.equal(drawn(view.list), drawn(again.list), what);
    again.page.close();
    view.page.close();
  }
});

test("a redraw keeps the reader's place unless they follow the bottom; another chat opens at its newest", async () => {
  const cases = [
    // [what, user still follows, chat changes, distance from the bottom, expected top]
    ["near the bottom, following", true, false, 50, 1500],
    ["near the bottom after a wheel step up", false, false, 50, 1450],
    ["far above the bottom", true, false, 600, 900],
    ["another chat after reading above", false, true, 600, 1500],
  ];
  for (const [what, follows, changes, distance, expected] of cases) {
    let chat = "c1";
    const view = await mount({ runId: "", draft: "" }, { chatId: () => chat, followsBottom: () => follows });
    view.transcript.renderMessages([ASKED]);
    let top = 0;
    Object.defineProperty(view.list, "scrollHeight", { configurable: true, get: () => 2000 });
    Object.defineProperty(view.list, "clientHeight", { configurable: true, get: () => 500 });
    Object.defineProperty(view.list, "scrollTop", {
      configurable: true,
      get: () => top,
      set: (value) => { top = Math.max(0, Math.min(value, 1500)); },
    });
    view.list.scrollTop = 1500 - distance;
    if (changes) chat = "c2";
    view.transcript.renderMessages([ASKED, { id: "m9", role: "assistant", content: "новое" }]);
    assert.equal(view.list.scrollTop, expected, what);
    view.page.close();
  }
});

test("reasoning that only grows is added to its panel; reasoning replaced draws the panel again", async () => {
  const live = { runId: "r1", draft: "", thinking: { active: true, open: true, text: "шаг 0" }, progress: null, artifacts: [], assistantId: "m2" };
  const view = await mount(live);
  const rows = [ASKED, { id: "m2", role: "assistant", content: "", created_at: "2026-12-14T09:00:01Z" }];
  view.transcript.renderMessages(rows);
  const body = view.list.querySelector(".thinking-body");
  for (let step = 1; step <= 200; step++) {
    live.thinking.text += ` шаг ${step}`;
    view.transcript.renderMessages(rows);
  }
  assert.equal(view.list.querySelector(".thinking-body"), body);
  assert.equal(body.textContent, live.thinking.text);
  // Long reasoning grows in line-aligned blocks: a block once full is never touched again.
  const first = body.firstElementChild;
  const firstText = first.textContent;
  for (let step = 0; step < 600; step++) {
    live.thinking.text += `\nстрока ${step}: ${"рассуждение ".repeat(4)}`;
    view.transcript.renderMessages(rows);
  }
  const parts = [...body.children];
  assert.ok(parts.length >= 3, `${parts.length} blocks`);
  assert.equal(body.textContent, live.thinking.text);
  assert.equal(body.firstElementChild, first);
  assert.ok(first.textContent.startsWith(firstText));
  for (const part of parts.slice(0, -1)) assert.ok(part.textContent.endsWith("\n"), "a block ends at a line's end");
  live.thinking.text = "заново";
  view.transcript.renderMessages(rows);
  assert.notEqual(view.list.querySelector(".thinking-body"), body);
  assert.equal(view.list.querySelector(".thinking-body").textContent, "заново");
  view.page.close();
});

test("cards kept for reopening are bounded by the text they show, the oldest going first", async () => {
  const { CARD_CACHE_TEXT_LIMIT } = await import("../../desktop-ui/chat-transcript.js");
  let chat = "a";
  const live = { runId: "", draft: "", thinking: null, progress: null, artifacts: [], assistantId: "" };
  const view = await mount(live, { chatId: () => chat });
  const long = (id) => ({ id, role: "assistant", content: `${id} `.repeat(CARD_CACHE_TEXT_LIMIT / 6) });
  const card = () => view.list.querySelector(".message-row");
  const small = [{ id: "s1", role: "user", content: "коротко" }];
  view.transcript.renderMessages(small);
  const first = card();
  chat = "other";
  view.transcript.renderMessages([{ id: "s2", role: "user", content: "ещё" }]);
  chat = "a";
  view.transcript.renderMessages(small);
  assert.equal(card(), first, "a short card is reused");
  const shown = {};
  for (const [name, rows] of [["small", small], ["big1", [long("b1")]], ["big2", [long("b2")]], ["big3", [long("b3")]]]) {
    chat = name;
    view.transcript.renderMessages(rows);
    shown[name] = card();
  }
  // Two long cards hold more than the bound: only the newest is reused.
  for (const [name, rows, kept] of [["big3", [long("b3")], true], ["big2", [long("b2")], false], ["big1", [long("b1")], false]]) {
    chat = name;
    view.transcript.renderMessages(rows);
    assert.equal(card() === shown[name], kept, name);
  }
  view.page.close();
});

test("a long stored answer is compared as it is at each redraw and poll, never written out again", async () => {
  const live = { runId: "", draft: "", thinking: null, progress: null, artifacts: [], assistantId: "" };
  const view = await mount(live);
  // Each read of the page is a new copy: equal texts, not the same strings.
  const page = (ending) => structuredClone({
    messages: [ASKED, { id: "m2", role: "assistant", content: "строка журнала\n".repeat(70_000) + ending, created_at: "2026-12-14T09:00:01Z" }],
  });
  view.transcript.renderMessages(page("конец").messages);
  const card = view.list.querySelector(".message-row.assistant");
  const stringify = JSON.stringify;
  let longest = 0;
  JSON.stringify = (...args) => {
    const text = stringify(...args);
    longest = Math.max(longest, text?.length ?? 0);
    return text;
  };
  try {
    view.transcript.applyNewestPage(page("конец"));
    view.transcript.renderMessages(page("конец").messages);
    assert.equal(view.list.querySelector(".message-row.assistant"), card, "the same answer keeps its card");
    assert.ok(longest < 10_000, `${longest} characters written out`);
    // One character changed at the very end is another answer.
    view.transcript.applyNewestPage(page("конеЦ"));
  } finally {
    JSON.stringify = stringify;
  }
  const redrawn = view.list.querySelector(".message-row.assistant");
  assert.notEqual(redrawn, card);
  assert.ok(redrawn.querySelector(".message-content").textContent.endsWith("конеЦ"));
  view.page.close();
});

test("a finished answer's card takes the nodes drawn while it streamed, only when they show the saved text", async () => {
  const streamed = "## Итог\n\n- один\n- два\n\n```js\nconst a = 1;\n```\n\n| a | b |\n|---|---|\n| 1 | 2 |\n\nконец [ссылка](https://example.com/x)";
  // The saved text as streamed; another saved text; the language changed before the end.
  const cases = [
    { what: "the same text", saved: streamed, language: "ru", taken: true },
    { what: "another saved text", saved: `${streamed} и ещё`, language: "ru", taken: false },
    { what: "another language", saved: streamed, language: "en", taken: false },
  ];
  for (const { what, saved, language, taken } of cases) {
    const live = { runId: "r1", draft: "", thinking: null, progress: null, artifacts: [], assistantId: "m2" };
    let shownLanguage = "ru";
    const view = await mount(live, { language: () => shownLanguage });
    for (let end = 7; end < streamed.length; end += 7) {
      live.draft = streamed.slice(0, end);
      view.transcript.renderMessages([ASKED]);
    }
    live.draft = streamed;
    const answer = { id: "m2", role: "assistant", content: saved, created_at: "2026-12-14T09:00:01Z" };
    view.transcript.renderMessages([ASKED, answer]);
    const drawn = view.list.querySelector(".message-row.assistant .message-content");
    shownLanguage = language;
    Object.assign(live, { runId: "", draft: "", assistantId: "" });
    view.transcript.renderMessages([ASKED, answer]);
    const card = view.list.querySelector(".message-row.assistant");
    const content = card.querySelector(".message-content");
    assert.equal(content === drawn, taken, what);
    assert.ok(!card.classList.contains("live"), what);
    // Whichever nodes it has, the card is the one a first drawing of the saved chat shows.
    const again = await mount({ runId: "", draft: "", thinking: null, progress: null, artifacts: [] }, { language: () => language });
    again.transcript.renderMessages([ASKED, answer]);
    const assistant = (list) => list.querySelector(".message-row.assistant").outerHTML;
    assert.equal(assistant(view.list), assistant(again.list), what);
    // The nodes are the card's now: a later drawing neither moves nor redraws them.
    view.transcript.renderMessages([ASKED, answer]);
    assert.equal(view.list.querySelector(".message-row.assistant .message-content"), content, what);
    again.page.close();
    view.page.close();
  }
});

test("while no answer's text arrives, the transcript lays out a sample card out of sight and takes it away", async () => {
  const idle = { runId: "", draft: "", thinking: null, progress: null, artifacts: [], assistantId: "" };
  for (const live of [idle, { ...idle, runId: "r1", draft: "пишу", assistantId: "m2" }]) {
    const view = await mount(live);
    // jsdom lays nothing out; the web view gives a shown node its boxes.
    view.page.window.HTMLElement.prototype.getClientRects = function () {
      return this.isConnected ? [{}] : [];
    };
    view.transcript.renderMessages([ASKED]);
    const before = [...view.list.childNodes];
    const samples = [];
    const observer = new view.page.window.MutationObserver((records) => {
      for (const record of records) for (const node of record.addedNodes) samples.push(node);
    });
    observer.observe(view.list, { childList: true });
    await view.timers.advance(2000);
    observer.disconnect();
    assert.deepEqual([...view.list.childNodes], before);
    if (live === idle) {
      assert.equal(samples.length, 5);
      for (const node of samples) {
        assert.equal(node.className, "warm-sample");
        assert.ok(node.querySelector(".message-row.assistant .message-content.markdown-body"));
        assert.equal(node.isConnected, false);
      }
    } else {
      assert.deepEqual(samples, [], "laid out beside a live answer");
    }
    view.page.close();
  }
});
