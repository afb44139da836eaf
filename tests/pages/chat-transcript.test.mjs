import { test } from "node:test";
import assert from "node:assert/strict";
import { readFileSync } from "node:fs";
import { installDom } from "./dom.mjs";
import { fakeBridge } from "./chat-fakes.mjs";

process.env.TZ = "UTC";
const html = readFileSync(new URL("../../desktop-ui/index.html", import.meta.url), "utf8");

// A transcript whose live reply is whatever the test puts into `live`.
async function mount(live) {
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
    chatId: () => "c1",
    stream: () => live,
    frame: () => {},
  });
  const list = page.document.getElementById("chat-messages");
  return { page, transcript, list, progress: createChatProgress() };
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
