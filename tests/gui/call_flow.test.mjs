// A whole call in the real client with the stand-in, the user's speech said into a private sound
// server: the call page's phases and clock, a reply looked up on the web with its sources and
// replay, a failed start and a failed reply recovered, the language changed mid-call, and the
// call ended from its page and from the native side while its start still hangs, and a screen
// shared on a reply's request, a step taken on it and control stopped.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { setTimeout as delay } from "node:timers/promises";
import {
  scriptStandIn, standInRequests, startSignedIn, textOf, useLanguage, visible, waitFor, waitForRequests,
} from "./lib/main-page.mjs";
import { recordLinks } from "./lib/link-recorder.mjs";
import { makeSpeech, startPulse } from "./lib/pulse.mjs";

const CHAT = "/v1/chat/chats/chat-voice";
const TICKET = `${CHAT}/omni/duplex/ticket`;
const VOICE_MODEL = "Голосовая модель недоступна. Проверьте, что голосовой сервер запущен, и переподключите звонок.";

let pulse;
let client;
let profile;
let openedLinks;
let speech;
before(async () => {
  pulse = await startPulse();
  speech = makeSpeech(pulse.dir, { sentences: ["Расскажи, пожалуйста, какая сегодня погода в Казани"], after: 1.5 });
  ({ client, profile } = await startSignedIn({
    prepare: (p) => { openedLinks = recordLinks(p); },
    env: { ...pulse.env, YUVO_TEST_MOCK_CAPTURE: "0" },
  }));
  // The main page's record of the call's events, with when each came.
  await client.eval("main", `(window.__callEvents = [], Promise.all(["yuvo-call-updated", "yuvo-call-ended"].map((name) =>
    DesktopBridge.event.listen(name, (event) => window.__callEvents.push({ name, at: Date.now(), payload: event.payload }))))
    .then(() => true))`);
});
after(async () => {
  await client?.stop();
  await pulse?.stop();
});

const windows = async () => JSON.parse((await client.ctl("windows")).stdout);
const callWindow = async () => (await windows()).find((w) => w.label === "call");
async function until(check, what, timeoutMs = 20_000) {
  const end = Date.now() + timeoutMs;
  while (!(await check())) {
    if (Date.now() > end) throw new Error(`timed out waiting for ${what}`);
    await delay(25);
  }
}
const inCall = (expression, what, timeoutMs = 60_000) => waitFor(client, expression, { label: "call", what, timeoutMs });
const mainEvents = () => client.eval("main", "window.__callEvents");
const since = (at) => standInRequests(profile).filter((r) => r.time_ms >= at);
// Waits for a logged request; a failure lists what the service heard meanwhile.
const logged = (at, check, what, timeoutMs = 30_000) => waitForRequests(profile, (r) => r.time_ms >= at && check(r),
  { what, timeoutMs }).catch((e) => {
  throw new Error(`${e.message}; heard: ${since(at).map((r) => `${r.method} ${r.path}`).join(", ")}`);
});

// Opens a call (the video call of chat-voice unless told) and records, in the page, every phase and status text it
// shows from then on.
async function openCall(chatId = "chat-voice", mode = "video") {
  assert.deepEqual(await client.eval("main",
    `DesktopBridge.core.invoke("desktop_open_call", ${JSON.stringify({ chatId, mode })})`), { active: true });
  await client.waitLoad("call");
  await client.eval("call", `(() => {
    window.__phases = [document.body.dataset.phase];
    window.__statuses = [${textOf("call-status")}];
    window.__clock = [${textOf("call-time")}];
    new MutationObserver(() => {
      if (window.__phases.at(-1) !== document.body.dataset.phase) window.__phases.push(document.body.dataset.phase);
    }).observe(document.body, { attributes: true, attributeFilter: ["data-phase"] });
    const status = document.getElementById("call-status");
    new MutationObserver(() => window.__statuses.push(status.textContent))
      .observe(status, { childList: true, characterData: true, subtree: true });
    const time = document.getElementById("call-time");
    new MutationObserver(() => window.__clock.push(time.textContent))
      .observe(time, { childList: true, characterData: true, subtree: true });
    return true;
  })()`);
}

// Says the sentence into the microphone and waits until the page has heard the reply out.
async function sayAndHearReply(what) {
  const seen = await client.eval("call", "window.__phases.length");
  await pulse.play(speech);
  await inCall(`window.__phases.slice(${seen}).includes("speaking") && document.body.dataset.phase === "listening"`,
    what, 90_000).catch(async (e) => {
    throw new Error(`${e.message}: ${JSON.stringify(await client.eval("call", "window.__phases"))}`);
  });
  return client.eval("call", `window.__phases.slice(${seen})`);
}

async function endFromPage() {
  const ending = Date.now();
  // The click destroys the window that the evaluation answers from: it comes after the answer.
  await client.eval("call", `(setTimeout(() => document.getElementById("end-call").click(), 100), true)`);
  await until(async () => !(await callWindow()), "the call window to go");
  // The close's clean-up (the call's screen, the chat's preset) goes on after the window and
  // tells main when it is done; the next call waits for it, as a user's next click comes later.
  // A reload of main (a change of language) takes its record along; then there is no record to wait on.
  await waitFor(client, `!window.__callEvents || window.__callEvents.some((e) => e.name === "yuvo-call-updated" && e.at >= ${ending})`,
    { what: "the call's clean-up", timeoutMs: 30_000 });
}

test("a video call listens, answers what is said, looks it up on the web, replays and ends", async () => {
  scriptStandIn(profile, {});
  const opened = Date.now();
  await openCall();
  assert.equal((await callWindow()).title, "Видеозвонок · YuvoAI");
  await inCall(`document.body.dataset.phase === "listening"`, "listening");
  await inCall(`/^00:0[1-9]$/.test(${textOf("call-time")})`, "the clock counting");
  assert.equal(await client.eval("call", `window.__clock.find((t) => /^\\d/.test(t))`), "00:00");

  // The main window hears of the call before its session's ticket is asked for.
  const ticket = standInRequests(profile).find((r) => r.path === TICKET && r.time_ms >= opened);
  assert.ok(ticket, "the ticket asked for");
  const updated = (await mainEvents()).find((e) => e.name === "yuvo-call-updated" && e.at >= opened);
  assert.ok(updated && updated.at <= ticket.time_ms, `yuvo-call-updated (${updated?.at}) before the ticket (${ticket.time_ms})`);
  assert.deepEqual(updated.payload, { chat_id: "chat-voice" });

  // Reply 1: plain.
  const first = await sayAndHearReply("the first reply");
  assert.deepEqual(first.slice(0, 4), ["recording", "waiting", "speaking", "listening"]);

  // Reply 2: looked up on the web while the call waits.
  const statuses = await client.eval("call", "window.__statuses.length");
  const second = await sayAndHearReply("the second reply");
  assert.deepEqual(second.slice(0, 4), ["recording", "waiting", "speaking", "listening"]);
  const shown = (await client.eval("call", `window.__statuses.slice(${statuses})`));
  const searching = shown.indexOf("Проверяю в интернете…");
  assert.ok(searching >= 0 && shown.indexOf("Читаю найденные страницы…") > searching, JSON.stringify(shown));
  await inCall(`document.querySelector(".web-sources:not([hidden]) summary")?.textContent === "Источники · 2"`, "the sources");
  const links = await client.eval("call", `[...document.querySelectorAll(".web-sources a")].map((a) => a.href)`);
  assert.equal(links.length, 2);
  await client.eval("call", `(document.querySelector(".web-sources a").click(), true)`);
  assert.deepEqual(await openedLinks(1), [links[0]]);

  // "Прослушать ответ" plays the reply again through the native output.
  await inCall(visible("replay"), "the replay button");
  const replayed = Date.now();
  await client.eval("call", `(document.getElementById("replay").click(), true)`);
  await waitForRequests(profile, (r) => r.time_ms >= replayed && r.method === "POST"
    && /^\/v1\/audio\/(play|stream_start)$/.test(r.path), { what: "the reply played again" });

  const calls = await client.eval("call", "window.__phases");
  assert.deepEqual(calls.slice(0, 2), ["loading", "listening"]);
  assert.ok(!calls.includes("error") && !calls.includes("generation-error"), JSON.stringify(calls));

  // "Завершить": the window goes, the main window hears, the service is told.
  const ending = Date.now();
  await endFromPage();
  await waitFor(client, `window.__callEvents.some((e) => e.name === "yuvo-call-ended" && e.at >= ${ending})`,
    { what: "yuvo-call-ended" });
  // The voice chat keeps its own model, so the close is the session, the playback and the screen.
  await logged(ending, (r) => r.path === `${CHAT}/omni/duplex/close`, "the session closed");
  await logged(ending, (r) => r.path === "/v1/audio/stop", "the playback stopped");
  await logged(ending, (r) => r.path === "/v1/computer/call/stop", "the call's screen stopped");
});

const inputs = (at) => since(at).filter((r) => r.path === `${CHAT}/omni/duplex/input` && r.body?.final);

test("a failed start and a failed reply are recovered from the page, the clock kept", async () => {
  scriptStandIn(profile, { rules: [{ method: "POST", path: TICKET, status: 503,
    body: JSON.stringify({ detail: "voice_runtime_unavailable" }) }] });
  await openCall();
  await inCall(`document.body.dataset.phase === "error"`, "the failed start");
  assert.equal(await client.eval("call", textOf("call-error")), VOICE_MODEL);
  assert.equal(await client.eval("call", visible("retry") + ` && ${textOf("retry")}`), "Подключиться снова");
  scriptStandIn(profile, {});
  await client.eval("call", `(document.getElementById("retry").click(), true)`);
  await inCall(`document.body.dataset.phase === "listening"`, "listening after the new start");
  assert.equal(await client.eval("call", visible("call-error")), false);

  // A reply that fails ends the session: the page says so and sends the same words again.
  scriptStandIn(profile, { duplex_scripts: [{ chat_id: "chat-voice", replies: [{ error: "native_omni_generation_failed" }] }] });
  const said = Date.now();
  await pulse.play(speech);
  await inCall(`document.body.dataset.phase === "generation-error"`, "the failed reply", 90_000);
  assert.equal(await client.eval("call", textOf("call-status")), "Ответ не получен");
  assert.equal(await client.eval("call", visible("retry") + ` && ${textOf("retry")}`), "Повторить ответ");
  assert.equal(await client.eval("call", visible("reconnect")), true);
  const [failed] = inputs(said);
  assert.ok(failed, "the words sent");
  scriptStandIn(profile, {});
  const retried = Date.now();
  await client.eval("call", `(document.getElementById("retry").click(), true)`);
  const [again] = await waitForRequests(profile, (r) => r.time_ms >= retried && r.path === `${CHAT}/omni/duplex/input`
    && r.body?.final, { what: "the words sent again" });
  assert.equal(again.body.audio, failed.body.audio);
  assert.notEqual(again.body.session_id, failed.body.session_id);
  await inCall(`window.__phases.slice(-2).join() === "speaking,listening"`, "the reply heard", 90_000);

  // Reconnecting from a failed reply keeps the call's clock running from where it was.
  scriptStandIn(profile, { duplex_scripts: [{ chat_id: "chat-voice", replies: [{ error: "native_omni_generation_failed" }] }] });
  await pulse.play(speech);
  await inCall(`document.body.dataset.phase === "generation-error"`, "the second failed reply", 90_000);
  scriptStandIn(profile, {});
  const clock = await client.eval("call", textOf("call-time"));
  const toSeconds = (t) => t.split(":").reduce((s, part) => s * 60 + Number(part), 0);
  await client.eval("call", `(document.getElementById("reconnect").click(), true)`);
  await inCall(`window.__phases.at(-1) === "listening" && window.__phases.at(-2) === "loading"`, "listening again");
  const after = await client.eval("call", textOf("call-time"));
  assert.ok(toSeconds(after) >= toSeconds(clock), `${after} after ${clock}`);
  assert.ok(toSeconds(clock) > 0, clock);
  await endFromPage();
});

test("the native side ends a call whose start hangs, and a call follows the language", async () => {
  // A voice call of a chat on another model: its start reads and switches the chat's settings,
  // and the read is held here.
  const settings = "/v1/chat/chats/chat-trip/execution-settings";
  scriptStandIn(profile, { rules: [{ method: "GET", path: settings, delay_ms: 8000 }] });
  const opened = Date.now();
  await openCall("chat-trip", "voice");
  await logged(opened, (r) => r.method === "GET" && r.path === settings, "the start held", 60_000);
  const closing = Date.now();
  assert.equal((await client.ctl("close", "call")).code, 0);
  await until(async () => !(await callWindow()), "the call window to go", 2000);
  const gone = Date.now() - closing;
  await waitFor(client, `window.__callEvents.some((e) => e.name === "yuvo-call-ended" && e.at >= ${closing})`,
    { what: "yuvo-call-ended" });
  // The held read answers a call that is over: nothing is switched and no session starts. The
  // same read asked now is held as long, so its answer comes after the call's.
  const d = client.descriptor();
  await fetch(`${d.origin}${settings}`, { headers: { "x-yuvo-desktop-ipc": d.ipc_token } });
  const late = since(closing).filter((r) => r.path.endsWith("/omni/duplex/ticket")
    || (r.method === "POST" && r.path === settings && r.body?.load_model === true));
  assert.deepEqual(late, []);
  process.stdout.write(`# closed within ${gone} ms while the start hung\n`);
  scriptStandIn(profile, {});

  await openCall();
  await inCall(`document.body.dataset.phase === "listening"`, "listening");
  await useLanguage(client, "en");
  await until(async () => (await callWindow())?.title === "Video call · YuvoAI", "the English title");
  await inCall(`${textOf("end-call")} === "End" && !/[А-яЁё]/.test(${textOf("call-status")} + ${textOf("call-hint")})`,
    "the page in English");
  await endFromPage();
  await useLanguage(client, "ru");
});

test("a reply asks for the screen: shared through the chooser, a step taken, control stopped", async () => {
  const asking = { chat_id: "chat-voice", reply_ms: 1000, replies: [{ text: "Покажите экран", actions: [{ type: "request_screen" }] }] };
  scriptStandIn(profile, { screen_capture: "pattern", duplex_scripts: [asking] });
  await openCall();
  await inCall(`document.body.dataset.phase === "listening"`, "listening");
  await sayAndHearReply("the reply asking for the screen");
  await inCall(visible("screen-request"), "the screen request");
  await client.eval("call", `(document.getElementById("screen-allow").click(), true)`);
  await inCall(`document.querySelectorAll("dialog.screen-source-dialog .screen-source-item").length > 0`, "the chooser");
  assert.equal(await client.eval("call", `document.querySelector(".screen-source-permission input").checked`), true);
  const started = Date.now();
  await client.eval("call", `(() => {
    [...document.querySelectorAll(".screen-source-item")].find((row) => row.textContent.startsWith("Экран 1")).click();
    document.querySelector(".screen-source-actions button:not(.secondary)").click();
    return true;
  })()`);
  await inCall(`${visible("trainer-toggle")} && document.getElementById("trainer-toggle").getAttribute("aria-pressed") === "true"`,
    "control granted");
  // The shared screen's picture is kept (and sent) but not shown: the window keeps the portrait.
  await inCall(`document.getElementById("screen-preview").src.startsWith("data:image/jpeg;base64,")
    && document.getElementById("screen-preview").naturalWidth === 1280`, "the captured picture");
  const [start] = since(started).filter((r) => r.path === "/v1/computer/call/start");
  assert.equal(start?.body?.mode, "control");

  // The next words carry the screen and the grant; the step is performed and narrated.
  const step = { chat_id: "chat-voice", reply_ms: 1000, replies: [{ text: "Вот меню",
    trainer: { grant: "$grant", action: { type: "move", x: 0.06, y: 0.04 }, narration: "Наведите указатель на меню." },
    pointers: [{ x: 0.06, y: 0.04, label: "Меню", frame_id: "$frame" }] }] };
  scriptStandIn(profile, { screen_capture: "pattern", duplex_scripts: [step] });
  await client.eval("call", `(() => {
    window.__narrated = [];
    window.__pointed = 0;
    const status = document.getElementById("trainer-status");
    new MutationObserver(() => { if (!status.hidden && status.textContent) window.__narrated.push(status.textContent); })
      .observe(status, { childList: true, characterData: true, subtree: true, attributes: true });
    const pointer = document.getElementById("pointer");
    new MutationObserver(() => { if (!pointer.hidden && pointer.childElementCount) window.__pointed += 1; })
      .observe(pointer, { childList: true, subtree: true, attributes: true });
    return true;
  })()`);
  const said = Date.now();
  await sayAndHearReply("the step's reply");
  const [input] = inputs(said);
  assert.ok(input.body.frames.some((f) => f.source === "screen"), "a screen frame sent");
  assert.ok(input.body.trainer, "the grant sent");
  await logged(said, (r) => r.path === "/v1/computer/call/action", "the step performed");
  await inCall(`window.__narrated.includes("Наведите указатель на меню.")`, "the step's narration");
  await inCall("window.__pointed > 0", "the pointer drawn");

  const stopping = Date.now();
  await client.eval("call", `(document.getElementById("trainer-toggle").click(), true)`);
  await logged(stopping, (r) => r.path === "/v1/computer/call/stop", "the control stopped");
  await inCall(`!(${visible("trainer-toggle")})`, "the stop button gone");
  scriptStandIn(profile, {});
  await endFromPage();
});
