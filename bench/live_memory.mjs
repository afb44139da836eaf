// Memory kept per long live answer, in the real client against the stand-in (run through
// bench/run.sh or alone under tests/gui/run-under-xvfb.sh; never as a test). With the
// 300-message chat open, then YUVO_LIVE_ANSWERS answers of about 70 KB streamed in a row, each
// in a new chat (1,400 token events 5 ms apart), then the 300-message chat opened again. The
// client's own processes (the stand-in apart) are counted after the first answer, after the
// 10th and the 20th, and after the switch: PSS, and distinct resident (every physical page of
// the processes once).
// Beside it, the floor of the engine: the same page builds the same answer's nodes with the
// page's own renderer 20 times, each dropped, and is counted the same way: what that grows by
// is freed memory the engine's allocator keeps, not something the page holds.
import "./as-a-user-runs.mjs";
import { readFileSync } from "node:fs";
import { cpus, loadavg } from "node:os";
import { setTimeout as delay } from "node:timers/promises";
import { descendants } from "../tests/gui/lib/client.mjs";
import { scriptStandIn, startSignedIn, textOf, waitFor } from "../tests/gui/lib/main-page.mjs";
import { distinctResidentKb, rollup } from "./process-memory.mjs";

const ANSWERS = Number(process.env.YUVO_LIVE_ANSWERS ?? 20);
const SETTLE_MS = Number(process.env.YUVO_BENCH_SETTLE_MS ?? 3000);
const MARK = "Конец ответа 70.";
const counted = new Set([1, 10, 20, ANSWERS]);

function answerText() {
  const corpus = JSON.parse(readFileSync(new URL("./message-corpus.json", import.meta.url), "utf8"));
  let answer = "";
  for (let i = 0; answer.length < 70_000; i++) answer += `${corpus[i % corpus.length]}\n\n`;
  return `${answer.slice(0, 70_000 - MARK.length - 2)}\n\n${MARK}`;
}

function script(answer) {
  const size = Math.ceil(answer.length / 1400);
  const pieces = Array.from({ length: 1400 }, (_, i) => answer.slice(i * size, (i + 1) * size));
  return [
    { type: "run.started" },
    ...pieces.map((t) => ({ type: "token", data: { t }, delay_ms: 5 })),
    { type: "final", data: { t: answer }, delay_ms: 200 },
    { type: "run.completed" },
  ];
}

function measure(client) {
  const standIn = client.descriptor()?.pid;
  const own = [{ pid: client.pid, comm: "yuvoai-desktop" }, ...descendants(client.pid)].filter((p) => p.pid !== standIn);
  const parts = own.map((p) => ({ ...p, ...rollup(p.pid) }));
  const web = parts.filter((p) => /WebProcess|WebKitWeb/.test(p.comm)).reduce((n, p) => n + p.pss, 0);
  return {
    pss: parts.reduce((n, p) => n + p.pss, 0),
    distinct: distinctResidentKb(own.map((p) => p.pid)),
    web,
  };
}

const lastCardText = `((document.querySelector("#chat-messages .message-row:last-of-type .message-content") || {}).textContent || "")`;
const runIdle = `document.getElementById("chat-run-state").hidden && document.getElementById("stop-chat-run").hidden`;
const openChat = (title) => `(() => {
  const row = [...document.querySelectorAll("#chats-list .chat-row")].find((r) => r.textContent.includes(${JSON.stringify(title)}));
  row.click();
  return true;
})()`;

const mb = (kb) => (kb / 1024).toFixed(0);
const line = (what, m) => `${what}: PSS ${mb(m.pss)} MB (web process ${mb(m.web)}), distinct resident ${mb(m.distinct)} MB`;

const answer = answerText();
const { client, profile } = await startSignedIn();
// Printed as they come: a loaded machine may cut the run short.
const rows = { push: (row) => console.log(`  ${row}`) };
console.log(`live answers of ${(answer.length / 1000).toFixed(0)} KB (${answer.length} characters), ${ANSWERS} in a row:`);
try {
  scriptStandIn(profile, { run_scripts: [{ events: script(answer) }] });
  await waitFor(client, `document.querySelectorAll("#chats-list .chat-row").length > 5`, { what: "the chat list" });
  await client.eval("main", openChat("Длинная переписка"));
  await waitFor(client, `document.querySelectorAll("#chat-messages .message-row").length === 80`, { what: "the long chat" });
  await delay(SETTLE_MS);
  rows.push(line("the 300-message chat open", measure(client)));
  let first = null;
  for (let n = 1; n <= ANSWERS; n++) {
    await client.eval("main", `(() => {
      document.getElementById("new-chat").click();
      return true;
    })()`);
    await waitFor(client, `${textOf("chat-current-title")} !== "Длинная переписка" && document.querySelectorAll("#chat-messages .message-row").length === 0`,
      { what: "a new chat" });
    await client.eval("main", `(() => {
      const field = document.getElementById("chat-input");
      field.value = "Длинный ответ ${n}";
      field.dispatchEvent(new KeyboardEvent("keydown", { key: "Enter", bubbles: true, cancelable: true }));
      return true;
    })()`);
    await waitFor(client, `${runIdle} && ${lastCardText}.endsWith(${JSON.stringify(MARK)})`,
      { timeoutMs: 180_000, what: `answer ${n}` });
    if (!counted.has(n)) continue;
    await delay(SETTLE_MS);
    const m = measure(client);
    first ??= m;
    // Elements in the document: a page that keeps old answers in view would grow here.
    const nodes = await client.eval("main", `(() => {
      const by = new Map();
      for (const node of document.getElementsByTagName("*")) {
        const home = node.parentElement?.closest("[id]")?.id ?? "(none)";
        by.set(home, (by.get(home) ?? 0) + 1);
      }
      const top = [...by].sort((a, b) => b[1] - a[1]).slice(0, 4).map(([id, n]) => id + " " + n).join(", ");
      return document.getElementsByTagName("*").length + " (most under: " + top + ")";
    })()`);
    rows.push(`${line(`after answer ${n}`, m)}; since answer 1: PSS ${mb(m.pss - first.pss)} MB, distinct ${mb(m.distinct - first.distinct)} MB; ` +
              `${nodes} elements in the document`);
  }
  await client.eval("main", openChat("Длинная переписка"));
  await waitFor(client, `document.querySelectorAll("#chat-messages .message-row").length === 80`, { what: "the long chat again" });
  await delay(SETTLE_MS);
  const switched = measure(client);
  rows.push(`${line("after switching to the 300-message chat", switched)}; since answer 1: PSS ${mb(switched.pss - first.pss)} MB ` +
            `(target <= 60 MB over 20 answers), distinct ${mb(switched.distinct - first.distinct)} MB`);

  // The engine's floor: the same answer built by the page's renderer and dropped, 20 times.
  await client.eval("main", `(async () => {
    const { renderMessage } = await import("/message-presentation.js");
    const host = document.createElement("div");
    host.style.cssText = "position:absolute;left:-10000px;top:0;width:700px";
    document.body.appendChild(host);
    window.__floor = { host, renderMessage, text: ${JSON.stringify(answer)} };
    return true;
  })()`);
  // One build an evaluation, so a loaded machine stays inside the control channel's limit.
  for (let i = 0; i < ANSWERS; i++) {
    await client.eval("main", `new Promise((resolve) => {
      const { host, renderMessage, text } = window.__floor;
      host.replaceChildren(renderMessage(text, {}));
      host.getBoundingClientRect();
      requestAnimationFrame(() => resolve(true));
    })`);
  }
  await client.eval("main", `(window.__floor.host.remove(), delete window.__floor, true)`);
  await delay(SETTLE_MS);
  const floor = measure(client);
  rows.push(`${line(`the same answer built and dropped ${ANSWERS} more times by the page`, floor)}; ` +
            `growth ${mb(floor.pss - switched.pss)} MB PSS, ${mb(floor.distinct - switched.distinct)} MB distinct`);
} finally {
  await client.stop();
}
console.log(`  (load average ${loadavg()[0].toFixed(0)} on ${cpus().length} CPUs)`);
