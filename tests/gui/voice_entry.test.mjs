// The composer's voice entry in the real client, clicked with the real pointer as a user does:
// a voice call's window opened and ended with the chat's model given back, a dictation spoken
// into a private sound server and transcribed into the field, and a machine without a
// microphone.
import { test } from "node:test";
import { execFileSync } from "node:child_process";
import assert from "node:assert/strict";
import { mkdtempSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { setTimeout as delay } from "node:timers/promises";
import {
  pageRoundTrip, scriptStandIn, sendWithEnter, standInRequests, startSignedIn, textOf, useLanguage, waitFor,
  waitForRequests,
} from "./lib/main-page.mjs";
import { requireXdotool, resizeWindows } from "./lib/xdotool.mjs";
import { MAIN_TITLE, pointerClick, xWindow } from "./lib/pointer.mjs";
import { loudSpans, makeSpeech, readWav, requireSoundTools, startPulse } from "./lib/pulse.mjs";

const js = JSON.stringify;
const NO_MICROPHONE = "Микрофон не найден. Подключите микрофон и попробуйте снова.";
// Each test's client (and sound server) ends with the test: the next client's stand-in needs
// the fixed port.
async function signedIn(t, options) {
  const started = await startSignedIn(options);
  t.after(() => started.client.stop());
  return started;
}

async function openTrip(client) {
  await waitFor(client, `[...document.querySelectorAll("#chats-list .chat-row")].some((row) =>
    row.textContent.includes("План поездки в Казань"))`, { what: "the trip chat's row" });
  await client.eval("main", `([...document.querySelectorAll("#chats-list .chat-row")].find((row) =>
    row.textContent.includes("План поездки в Казань")).click(), true)`);
  await waitFor(client, `${textOf("chat-current-title")} === "План поездки в Казань" &&
    !document.getElementById("chat-mic").disabled`, { what: "the trip chat open" });
}

const mainClick = (client, id) => pointerClick(client, "main", MAIN_TITLE, id);

const windows = async (client) => JSON.parse((await client.ctl("windows")).stdout);
const callWindows = async (client) => (await windows(client)).filter((w) => w.label === "call");
async function until(check, what, timeoutMs = 20_000) {
  const end = Date.now() + timeoutMs;
  while (!(await check())) {
    if (Date.now() > end) throw new Error(`timed out waiting for ${what}`);
    await delay(25);
  }
}

test("a voice call opened and ended with the pointer gives the chat its model back", async (t) => {
  requireXdotool();
  const { client, profile } = await signedIn(t);
  await openTrip(client);
  const settings = "/v1/chat/chats/chat-trip/execution-settings";
  const changes = () => standInRequests(profile).filter((r) => r.method === "POST" && r.path === settings);
  const messages = () => standInRequests(profile).filter((r) => r.method === "POST" && r.path === "/v1/chat/chats/chat-trip/messages");

  // The chat's own model, as the picker names it before any call.
  const own = await waitFor(client, `${textOf("chat-model-label")} !== "Модель" && ${textOf("chat-model-label")}`,
    { what: "the chat's model" });
  await client.eval("main", `(window.__labels = [], new MutationObserver(() => window.__labels.push(${textOf("chat-model-label")}))
    .observe(document.getElementById("chat-model-label"), { childList: true, characterData: true, subtree: true }), true)`);
  for (const stopDelay of [0, 500]) {
    if (stopDelay) {
      scriptStandIn(profile, { rules: [{ method: "POST", path: "/v1/computer/call/stop", delay_ms: stopDelay }] });
    }
    const before = changes().length;
    await mainClick(client, "chat-omni");
    await until(async () => (await callWindows(client)).length === 1, "the call window");
    await client.waitLoad("call");
    const [call] = await callWindows(client);
    assert.equal(call.title, "Голосовой звонок · YuvoAI");
    assert.deepEqual([call.width, call.height], [520, 720]);

    await waitFor(client, `document.getElementById("chat-omni").title === "Открыть окно звонка"`, { what: "the call open" });
    assert.deepEqual(await client.eval("main", `["chat-mic", "chat-send"].map((id) => document.getElementById(id).disabled)`),
      [true, true]);
    assert.deepEqual(await client.eval("main", `DesktopBridge.core.invoke("desktop_call_status")`), { active: true });
    const sent = messages().length;
    await sendWithEnter(client, "Не отправлять во время звонка");
    await pageRoundTrip(client);
    assert.equal(messages().length, sent, "Enter sends nothing while the call is open");
    await client.eval("main", `(document.getElementById("chat-input").value = "", document.getElementById("chat-input")
      .dispatchEvent(new Event("input")), true)`);

    await mainClick(client, "chat-video");
    await delay(500);
    assert.equal((await callWindows(client)).length, 1, "the video button brings the call forward");

    await until(() => changes().slice(before).some((r) => r.body.preset_id === "omni"), "the switch to omni");
    const switched = changes().slice(before).find((r) => r.body.preset_id === "omni").body;
    // The call page's own end button, pressed with the pointer.
    await pointerClick(client, "call", "Голосовой звонок · YuvoAI", "end-call");
    const pressed = Date.now();
    await until(async () => (await callWindows(client)).length === 0, "the call window to go");
    assert.ok(Date.now() - pressed <= 1000, `the window went after ${Date.now() - pressed} ms`);
    await waitFor(client, `!document.getElementById("chat-mic").disabled`, { timeoutMs: 5000, what: "the mic back" });
    const restore = () => changes().slice(before).find((r) => r.body.load_model === false);
    await until(() => restore(), "the preset given back");
    assert.deepEqual(restore().body, { expected_revision: switched.expected_revision + 1, load_model: false, preset_id: "yuvo" });
    if (!stopDelay) assert.equal(restore().body.expected_revision, 2);
    // The main window's refresh on the call's end may read the call's model; the label ends on the chat's own.
    await waitFor(client, `${textOf("chat-model-label")} === ${js(own)}`, { timeoutMs: 10_000, what: `the model label (${stopDelay} ms)` })
      .catch(async (error) => {
        throw new Error(`${error.message}: it reads ${await client.eval("main", textOf("chat-model-label"))}`);
      });
    await delay(1000);
    assert.equal(await client.eval("main", textOf("chat-model-label")), own);
    console.log(`the label after the call (stop delayed ${stopDelay} ms): ${(await client.eval("main", "window.__labels.splice(0)")).join(" → ")}`);
    assert.equal(await client.eval("main", `document.getElementById("chat-omni").title`), "Голосовой звонок");
  }
});

test("a dictation spoken into the microphone lands in the message field", async (t) => {
  requireXdotool();
  requireSoundTools();
  const pulse = await startPulse();
  t.after(() => pulse.stop());
  const speech = makeSpeech(pulse.dir, { sentences: ["Проверка диктовки. Это тестовое предложение."], pauses: [1.5] });
  const { client, profile } = await signedIn(t, {
    env: { ...pulse.env, YUVO_TEST_MOCK_CAPTURE: "0" },
    prepare: (p) => scriptStandIn(p, { transcripts: ["Проверка диктовки"] }),
  });
  await openTrip(client);
  await client.eval("main", `(() => {
    const field = document.getElementById("chat-input");
    field.value = "Черновик";
    field.dispatchEvent(new Event("input"));
    window.__notes = [];
    new MutationObserver(() => window.__notes.push(document.getElementById("chat-model-note").textContent))
      .observe(document.getElementById("chat-model-note"), { childList: true, characterData: true, subtree: true });
    return true;
  })()`);

  await mainClick(client, "chat-mic");
  await waitFor(client, `document.getElementById("chat-mic").getAttribute("aria-pressed") === "true"`,
    { timeoutMs: 10_000, what: "the recording" });
  assert.deepEqual(await client.eval("main", `["chat-send", "chat-model"].map((id) => document.getElementById(id).disabled)`),
    [true, true]);
  await pulse.play(speech);
  await mainClick(client, "chat-mic");
  await waitFor(client, `document.getElementById("chat-input").value === "Черновик Проверка диктовки"`,
    { what: "the transcript in the field" });
  await waitFor(client, `${textOf("chat-model-note")} === "" && !document.getElementById("chat-send").disabled`,
    { what: "the composer back" });
  assert.ok((await client.eval("main", "window.__notes")).includes("Распознаю речь…"));

  const posts = standInRequests(profile).filter((r) => r.method === "POST" && r.path === "/v1/chat/voice/transcribe");
  assert.equal(posts.length, 1);
  const wav = readWav(Buffer.from(posts[0].body.audio, "base64"));
  assert.deepEqual([wav.code, wav.sampleRate, wav.channels, wav.bits], [1, 16000, 1, 16]);
  const { total } = loudSpans(wav);
  console.log(`dictation: ${total.toFixed(2)} s above the RMS floor in ${(wav.samples.length / 16000).toFixed(2)} s sent`);
  assert.ok(total >= 1, `${total.toFixed(2)} s of speech in ${(wav.samples.length / 16000).toFixed(2)} s recorded`);
});

test("without a microphone the dictation fails and the composer still sends", async (t) => {
  requireXdotool();
  const nowhere = mkdtempSync(join(tmpdir(), "yuvo-no-pulse-"));
  t.after(() => rmSync(nowhere, { recursive: true, force: true }));
  const { client, profile } = await signedIn(t, {
    env: { PULSE_SERVER: `unix:${join(nowhere, "native")}`, YUVO_TEST_MOCK_CAPTURE: "0" },
  });
  await openTrip(client);
  await mainClick(client, "chat-mic");
  await waitFor(client, `${textOf("chat-error")} === ${js(NO_MICROPHONE)}`, { timeoutMs: 15_000, what: "the failure" });
  await waitFor(client, `!document.getElementById("chat-mic").disabled && ${textOf("chat-model-note")} === ""`,
    { what: "the mic enabled again" });
  await sendWithEnter(client, "Сообщение без микрофона");
  await waitForRequests(profile, (r) => r.method === "POST" && r.path === "/v1/chat/chats/chat-trip/messages",
    { what: "the message sent" });
});

// Where the page has the microphone button, in the window's pixels.
const micBox = (client) => client.eval("main", `(() => {
  const r = document.getElementById("chat-mic").getBoundingClientRect();
  return { x: Math.round(r.left + r.width / 2), y: Math.round(r.top + r.height / 2) };
})()`);

// Raises the main window and puts the pointer on a point of its page. A window that goes away
// while xdotool walks the tree (a tooltip, the resize's own) fails its search with BadWindow:
// such a walk is tried again.
function pointAt({ x, y }) {
  for (let attempt = 1; ; attempt++) {
    try {
      const window = xWindow(MAIN_TITLE);
      execFileSync("xdotool", ["windowraise", window]);
      execFileSync("xdotool", ["mousemove", "--window", window, String(x), String(y)]);
      return;
    } catch (error) {
      if (attempt === 5 || !/BadWindow/.test(String(error.stderr ?? error.message))) throw error;
      execFileSync("sleep", ["0.2"]);
    }
  }
}

test("the dictation's button stays under the pointer that started it, at every window size", async (t) => {
  requireXdotool();
  const { client } = await signedIn(t);
  const done = () => waitFor(client, `document.getElementById("chat-mic").getAttribute("aria-pressed") === "false"
    && ${textOf("chat-model-note")} === "" && !document.getElementById("chat-mic").disabled`,
  { timeoutMs: 20_000, what: "the dictation over" });
  for (const [width, height] of [[1440, 960], [1100, 760], [800, 600]]) {
    await resizeWindows(client, width, height);
    await openTrip(client);
    await client.eval("main", `(document.getElementById("chat-input").value = "", true)`);
    const before = await micBox(client);
    pointAt(before);
    execFileSync("xdotool", ["click", "1"]);
    await waitFor(client, `document.getElementById("chat-mic").getAttribute("aria-pressed") === "true"`,
      { timeoutMs: 10_000, what: `the recording at ${width}×${height}` });
    await delay(600);
    assert.deepEqual(await micBox(client), before, `${width}×${height}: the button moved`);
    // The second click, where the first one was, stops it: the pointer has not moved.
    execFileSync("xdotool", ["click", "1"]);
    await done();
    assert.notEqual(await client.eval("main", `document.getElementById("chat-input").value`), "",
      `${width}×${height}: the transcript`);
  }
});

test("two quick clicks on the microphone end in a transcript or a reason, never in silence", async (t) => {
  requireXdotool();
  const { client } = await signedIn(t, { prepare: (p) => scriptStandIn(p, { transcripts: [""] }) });
  await openTrip(client);
  await client.eval("main", `(document.getElementById("chat-input").value = "", true)`);
  const box = await micBox(client);
  pointAt(box);
  execFileSync("xdotool", ["click", "--repeat", "2", "--delay", "120", "1"]);
  // A recording still running after the burst is stopped as a user would, with one more click.
  await delay(1500);
  if (await client.eval("main", `document.getElementById("chat-mic").getAttribute("aria-pressed") === "true"`)) {
    execFileSync("xdotool", ["click", "1"]);
  }
  const end = await waitFor(client, `document.getElementById("chat-mic").getAttribute("aria-pressed") === "false"
    && ${textOf("chat-model-note")} === "" && !document.getElementById("chat-mic").disabled
    && { field: document.getElementById("chat-input").value, error: ${textOf("chat-error")} }`,
  { timeoutMs: 40_000, what: "the dictation over" });
  console.log(`two quick clicks: ${js(end)}`);
  assert.ok(end.field !== "" || end.error !== "", js(end));
});

// For a person to look at: the composer's voice buttons in both languages and themes, and a
// recording. Written only when YUVO_GALLERY_DIR names a folder.
test("screenshots of the composer", { skip: !process.env.YUVO_GALLERY_DIR }, async (t) => {
  const dir = process.env.YUVO_GALLERY_DIR;
  const { client } = await signedIn(t);
  for (const language of ["ru", "en"]) {
    await useLanguage(client, language);
    await openTrip(client);
    for (const theme of ["light", "dark"]) {
      await client.eval("main", `(window.YuvoAppearance.set(${js(theme)}), true)`);
      await waitFor(client, `document.documentElement.dataset.theme === ${js(theme)}`);
      await delay(300);
      assert.equal((await client.ctl("snapshot", "main", `${dir}/voice-${language}-${theme}.png`)).code, 0);
    }
    // Mock devices: the recording runs without a sound server.
    await client.eval("main", `(document.getElementById("chat-mic").click(), true)`);
    await waitFor(client, `document.getElementById("chat-mic").getAttribute("aria-pressed") === "true"`,
      { what: "the recording" });
    await delay(300);
    assert.equal((await client.ctl("snapshot", "main", `${dir}/voice-${language}-recording.png`)).code, 0);
    await client.eval("main", `(document.getElementById("chat-mic").click(), true)`);
    await waitFor(client, `${textOf("chat-model-note")} === ""`);
  }
});
