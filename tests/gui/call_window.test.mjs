// The call window in the real client: its place, size and title on the X server, the web
// view's autoplay, the end of a call from the window's close button, and many calls in a row.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { setTimeout as delay } from "node:timers/promises";
import { startSignedIn, standInRequests, useLanguage, waitFor } from "./lib/main-page.mjs";
import { requireXdotool, requireXprop } from "./lib/xdotool.mjs";

let client;
let profile;
before(async () => {
  ({ client, profile } = await startSignedIn());
  await useLanguage(client, "en");
});

// The main page's record of "yuvo-call-ended", from now on (a reload of the page drops it).
const listenEnded = () => client.eval("main", `(window.__ended = [], DesktopBridge.event.listen(
  "yuvo-call-ended", (event) => window.__ended.push(event.payload)).then(() => true))`);
after(async () => { await client?.stop(); });

const open = (chatId, mode) => client.eval("main",
  `DesktopBridge.core.invoke("desktop_open_call", ${JSON.stringify({ chatId, mode })})`);
const windows = async () => JSON.parse((await client.ctl("windows")).stdout);
const callWindow = async () => (await windows()).find((w) => w.label === "call");

// Polls `check` (async) until it answers true.
async function until(check, what, timeoutMs = 20_000) {
  const end = Date.now() + timeoutMs;
  while (!(await check())) {
    if (Date.now() > end) throw new Error(`timed out waiting for ${what}`);
    await delay(50);
  }
}
const callGone = () => until(async () => !(await callWindow()), "the call window to go");
const endText = () => client.eval("call", `document.getElementById("end-call").textContent`);
const callTitled = (title) => until(async () => (await callWindow())?.title === title, title);

function xWindow(title) {
  const ids = execFileSync("xdotool", ["search", "--name", `^${title}$`]).toString().trim().split("\n");
  assert.equal(ids.length, 1, `one X window titled ${title}`);
  return ids[0];
}

async function endFromCallPage() {
  // After the answer: the click destroys the window that the evaluation answers from.
  await client.eval("call", `(setTimeout(() => document.getElementById("end-call").click(), 100), true)`);
  await callGone();
}

test("a voice call opens centred in its size and the stored language, once", async () => {
  requireXdotool();
  requireXprop();
  assert.deepEqual(await open("chat-trip", "voice"), { active: true });
  await client.waitLoad("call");
  const w = await callWindow();
  assert.equal(w.title, "Voice call · YuvoAI");
  assert.deepEqual([w.width, w.height], [520, 720]);
  assert.match(w.uri, /^yuvoai:\/\/localhost\/call\.html\?chat=chat-trip&mode=voice&call_id=pick-\d+-\d+-\d+&ui_locale=en$/);
  const id = xWindow("Voice call · YuvoAI");
  assert.match(execFileSync("xdotool", ["getwindowgeometry", id]).toString(), /Position: 700,240 /);
  assert.match(execFileSync("xprop", ["-id", id, "WM_NORMAL_HINTS"]).toString(), /minimum size: 440 by 660/);

  assert.deepEqual(await open("chat-sql", "video"), { active: true });
  const all = await windows();
  assert.equal(all.filter((x) => x.label === "call").length, 1);
  assert.equal((await callWindow()).uri, w.uri);

  await useLanguage(client, "ru");
  await callTitled("Голосовой звонок · YuvoAI");
  await until(async () => await endText() === "Завершить", "the page in Russian");
  await useLanguage(client, "en");
  await callTitled("Voice call · YuvoAI");
  await until(async () => await endText() === "End", "the page in English");
  await endFromCallPage();

  assert.deepEqual(await open("chat-sql", "video"), { active: true });
  await client.waitLoad("call");
  assert.match(execFileSync("xdotool", ["getwindowgeometry", xWindow("Video call · YuvoAI")]).toString(),
    /Position: 700,210 .*\n.*Geometry: 520x780/);
  await endFromCallPage();
});

// The page's own timer, well after the eval that set it, so no gesture can be in play.
const audioAfterTimer = (label) => client.eval(label, `new Promise((resolve) => setTimeout(() => {
  const context = new AudioContext();
  setTimeout(() => { resolve(context.state); context.close(); }, 1000);
}, 1500))`);

test("audio starts by itself in the call window only", async () => {
  assert.deepEqual(await open("chat-trip", "voice"), { active: true });
  await client.waitLoad("call");
  assert.equal(await audioAfterTimer("call"), "running");
  await endFromCallPage();

  const probe = await client.ctl("open-window", "autoplay-probe",
    "yuvoai://localhost/call.html?chat=chat-trip&mode=voice&call_id=none&ui_locale=en", "x-none", "null");
  assert.equal(probe.code, 0, probe.stderr);
  await client.waitLoad("autoplay-probe");
  assert.equal(await audioAfterTimer("autoplay-probe"), "suspended");
});

test("the close button ends the call through its page and the chat gets its preset back", async () => {
  const settings = "/v1/chat/chats/chat-trip/execution-settings";
  const changes = () => standInRequests(profile).filter((r) => r.method === "POST" && r.path === settings)
    .map((r) => r.body);
  const switches = () => changes().filter((b) => b.load_model);
  const restores = () => changes().filter((b) => !b.load_model);
  // Every earlier call of this chat has had its preset given back.
  await until(async () => restores().length === switches().length, "the earlier calls' clean-up");
  const earlier = [switches().length, restores().length];
  assert.deepEqual(await open("chat-trip", "voice"), { active: true });
  await client.waitLoad("call");
  // The page prepares once its voice detector is loaded, which a busy machine makes slow.
  await until(async () => switches().length > earlier[0], "the switch to omni", 60_000);
  const switched = switches().at(-1);
  assert.equal(switched.preset_id, "omni");

  await listenEnded();
  assert.equal((await client.ctl("close", "call")).code, 0);
  await callGone();
  await waitFor(client, "window.__ended.length > 0", { what: "yuvo-call-ended" });
  assert.deepEqual(await client.eval("main", "window.__ended.at(-1)"), { chat_id: "chat-trip" });
  await until(async () => restores().length > earlier[1], "the preset given back");
  assert.deepEqual(restores().at(-1),
    { expected_revision: switched.expected_revision + 1, load_model: false, preset_id: "yuvo" });
  assert.deepEqual(await client.eval("main", `DesktopBridge.core.invoke("desktop_call_status")`), { active: false });
});

test("twenty calls in a row leave no window behind", async () => {
  await listenEnded();
  for (let i = 0; i < 20; i++) {
    assert.deepEqual(await open(i % 2 ? "chat-sql" : "chat-trip", i % 3 ? "voice" : "video"), { active: true });
    await client.waitLoad("call");
    await endFromCallPage();
  }
  await until(async () => (await client.eval("main", "window.__ended.length")) >= 20, "twenty yuvo-call-ended")
    .catch(async (e) => { throw new Error(`${e.message}: ${await client.eval("main", "JSON.stringify(window.__ended)")}`); });
  assert.equal(client.child.exitCode, null);
  assert.deepEqual((await windows()).map((w) => w.label).filter((l) => l === "call"), []);
});

// The page's own start: it leaves "loading" for a phase of its table, says so in words, and
// never shows a bare code or throws into the page.
test("a call's page starts, shows its phase in words and raises no page error", async () => {
  await useLanguage(client, "ru");
  assert.deepEqual(await open("chat-trip", "voice"), { active: true });
  await client.waitLoad("call");
  await client.eval("call", `(window.__pageErrors = [],
    window.addEventListener("error", (e) => window.__pageErrors.push(String(e.message))),
    window.addEventListener("unhandledrejection", (e) => window.__pageErrors.push(String(e.reason?.message ?? e.reason))),
    true)`);
  assert.equal(await client.eval("call", "document.getElementById('wave').children.length"), 13);
  await until(async () => (await client.eval("call", "document.body.dataset.phase")) !== "loading",
    "a phase after loading", 90_000);
  const shown = JSON.parse(await client.eval("call", `JSON.stringify({
    phase: document.body.dataset.phase,
    status: document.getElementById("call-status").textContent,
    error: document.getElementById("call-error").hidden ? "" : document.getElementById("call-error").textContent,
    retry: !document.getElementById("retry").hidden,
    errors: window.__pageErrors,
  })`));
  assert.deepEqual(shown.errors, []);
  if (shown.phase === "listening") {
    assert.equal(shown.status, "Dov готова к разговору");
    await until(async () => /^\d\d:\d\d$/.test(await client.eval("call", "document.getElementById('call-time').textContent")),
      "the clock");
  } else {
    // Until the stand-in streams a session, the start fails: readable, with the way back.
    assert.equal(shown.phase, "error");
    assert.equal(shown.status, "Не удалось подключиться");
    assert.equal(shown.retry, true);
    assert.match(shown.error, /[А-яЁё]/);
    assert.doesNotMatch(shown.error, /^[a-z_]+$/);
  }
  await endFromCallPage();
});
