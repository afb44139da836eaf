// A call that cannot go as planned, in the real client: a machine without a microphone or a
// camera (the engine's own errors, no mock devices, no sound server), a ticket that never
// answers, a session the service ends, a sign-out in the main window, and the microphone
// level in the dark theme. Each failure must be said in words, in good time, with the button
// it names.
import { test } from "node:test";
import assert from "node:assert/strict";
import { mkdtempSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { setTimeout as delay } from "node:timers/promises";
import { scriptStandIn, startSignedIn, textOf, useLanguage, visible, waitFor, waitForRequests } from "./lib/main-page.mjs";
import { readPng } from "./lib/png.mjs";
import { requireSoundTools, startPulse } from "./lib/pulse.mjs";

const js = JSON.stringify;
const CHAT = "chat-voice";
const NOT_FOUND = "Устройство не найдено. Подключите микрофон или камеру и выберите их в настройках.";
const TIMED_OUT = "Звонок не подключился вовремя. Проверьте, что служба работает, и подключитесь снова.";
const SERVICE_ENDED = "Сервис завершил звонок. Переподключите звонок, чтобы продолжить.";
const gallery = process.env.YUVO_GALLERY_DIR;

// Each test's client ends with the test: the next client's stand-in needs the fixed port.
async function signedIn(t, options) {
  const started = await startSignedIn(options);
  t.after(() => started.client.stop());
  return started;
}

const inCall = (client, expression, what, timeoutMs = 120_000) =>
  waitFor(client, expression, { label: "call", what, timeoutMs });

async function openCall(client, mode = "voice") {
  assert.deepEqual(await client.eval("main",
    `DesktopBridge.core.invoke("desktop_open_call", { chatId: ${js(CHAT)}, mode: ${js(mode)} })`), { active: true });
  await client.waitLoad("call");
}

async function endCall(client) {
  await client.eval("call", `(setTimeout(() => document.getElementById("end-call").click(), 50), true)`);
  await waitFor(client, `DesktopBridge.core.invoke("desktop_call_status").then((s) => s.active === false)`,
    { what: "the call ended" });
}

const callState = (client) => client.eval("call", `({
  phase: document.body.dataset.phase,
  error: document.getElementById("call-error").hidden ? null : ${textOf("call-error")},
  reconnect: ${visible("reconnect")},
  retry: ${visible("retry")},
})`);

// Pictures of the call window in both languages, for a person to look at; only when
// YUVO_GALLERY_DIR names a folder. `reach` opens the call and brings it to the state shown.
async function pictures(client, name, reach) {
  if (!gallery) return;
  for (const language of ["ru", "en"]) {
    await useLanguage(client, language);
    await reach();
    await delay(300);
    assert.equal((await client.ctl("snapshot", "call", join(gallery, `call-${name}-${language}.png`))).code, 0);
    await endCall(client);
  }
  await useLanguage(client, "ru");
}

test("without any capture device a call says so within seconds, and a video call offers no camera", async (t) => {
  const nowhere = mkdtempSync(join(tmpdir(), "yuvo-no-pulse-"));
  t.after(() => rmSync(nowhere, { recursive: true, force: true }));
  const { client } = await signedIn(t, {
    env: { PULSE_SERVER: `unix:${join(nowhere, "native")}`, YUVO_TEST_MOCK_CAPTURE: "0" },
  });
  for (const mode of ["voice", "video"]) {
    await openCall(client, mode);
    const loaded = Date.now();
    // The microphone is asked for before the voice detector loads, so the answer comes at once.
    await inCall(client, `document.body.dataset.phase === "error"`, `the ${mode} call's failure`, 30_000);
    const took = Date.now() - loaded;
    console.log(`${mode} call without a microphone: failed ${took} ms after its page loaded`);
    assert.ok(took < 5000, `${took} ms`);
    assert.deepEqual(await callState(client), { phase: "error", error: NOT_FOUND, reconnect: false, retry: true });
    if (mode === "video") {
      assert.deepEqual(await client.eval("call", `[${visible("camera-toggle")}, ${visible("camera-setting")}]`),
        [false, false]);
    }
    await endCall(client);
  }
  await pictures(client, "no-microphone", async () => {
    await openCall(client);
    await inCall(client, `document.body.dataset.phase === "error"`, "the failure");
  });
});

test("a video call with a microphone and no camera listens and offers no camera", async (t) => {
  requireSoundTools();
  const pulse = await startPulse();
  t.after(() => pulse.stop());
  const { client } = await signedIn(t, { env: { ...pulse.env, YUVO_TEST_MOCK_CAPTURE: "0" } });
  const reach = async () => {
    await openCall(client, "video");
    await inCall(client, `["listening", "error"].includes(document.body.dataset.phase)`, "listening");
    assert.deepEqual(await callState(client), { phase: "listening", error: null, reconnect: false, retry: false });
  };
  await reach();
  assert.deepEqual(await client.eval("call", `[${visible("camera-toggle")}, ${visible("camera-setting")}]`),
    [false, false]);
  await endCall(client);
  await pictures(client, "no-camera", reach);
});

test("a ticket that never answers ends the wait with the connection text and its retry", async (t) => {
  const { client, profile } = await signedIn(t);
  const hang = { rules: [{ path: `/v1/chat/chats/${CHAT}/omni/duplex/ticket`, hang: true }] };
  scriptStandIn(profile, hang);
  await openCall(client);
  await waitForRequests(profile, (r) => r.path === `/v1/chat/chats/${CHAT}/omni/duplex/ticket`,
    { what: "the ticket asked for", timeoutMs: 60_000 });
  const asked = Date.now();
  await inCall(client, `document.body.dataset.phase === "error"`, "the bounded wait");
  const took = Date.now() - asked;
  console.log(`a hung ticket: the call gave up ${took} ms after asking for it`);
  assert.ok(took < 25_000, `${took} ms`);
  assert.deepEqual(await callState(client), { phase: "error", error: TIMED_OUT, reconnect: false, retry: true });
  assert.equal(await client.eval("call", textOf("call-status")), "Не удалось подключиться");
  // The retry connects once the service answers again.
  scriptStandIn(profile, {});
  await client.eval("call", `(document.getElementById("retry").click(), true)`);
  await inCall(client, `document.body.dataset.phase === "listening"`, "listening after the retry");
  await endCall(client);
  scriptStandIn(profile, hang);
  await pictures(client, "hung", async () => {
    await openCall(client);
    await inCall(client, `document.body.dataset.phase === "error"`, "the bounded wait");
  });
});

test("a session the service ends says so, without a code, and offers to reconnect", async (t) => {
  const { client, profile } = await signedIn(t);
  scriptStandIn(profile, { duplex_scripts: [{ chat_id: CHAT, closed_after_ms: 1500 }] });
  const reach = async () => {
    await openCall(client);
    await inCall(client, `document.body.dataset.phase === "generation-error"`, "the session ended");
  };
  await reach();
  const state = await callState(client);
  assert.deepEqual(state, { phase: "generation-error", error: SERVICE_ENDED, reconnect: true, retry: true });
  // Reconnecting opens a new session, which the service ends again.
  scriptStandIn(profile, {});
  await client.eval("call", `(document.getElementById("reconnect").click(), true)`);
  await inCall(client, `document.body.dataset.phase === "listening"`, "listening after reconnecting");
  await endCall(client);
  scriptStandIn(profile, { duplex_scripts: [{ chat_id: CHAT, closed_after_ms: 1500 }] });
  await pictures(client, "ended-by-service", reach);
});

test("signing out in the main window ends the call within 2 s", async (t) => {
  const { client, profile } = await signedIn(t);
  await openCall(client);
  await inCall(client, `document.body.dataset.phase === "listening"`, "listening");
  const out = Date.now();
  assert.deepEqual(await client.eval("main", `DesktopBridge.core.invoke("desktop_logout")`), { authenticated: false });
  await waitForRequests(profile, (r) => r.time_ms >= out - 1000 && r.path === "/v1/computer/call/stop",
    { what: "the call's clean-up", timeoutMs: 10_000 });
  await waitFor(client, `DesktopBridge.core.invoke("desktop_call_status").then((s) => s.active === false)`,
    { what: "the call window gone", timeoutMs: 10_000 });
  const took = Date.now() - out;
  console.log(`signed out: the call ended ${took} ms later`);
  assert.ok(took < 2000, `${took} ms`);
});

test("the microphone's level meter is drawn in the stage's colours in the dark theme", async (t) => {
  const { client } = await signedIn(t);
  await openCall(client);
  await inCall(client, `document.body.dataset.phase === "listening"`, "listening");
  await client.eval("call", `(window.YuvoAppearance.set("dark"), document.getElementById("settings-toggle").click(), true)`);
  await inCall(client, `document.documentElement.dataset.theme === "dark" && ${visible("devices")}`, "dark settings");
  // The microphone off: the meter at level 0.
  await client.eval("call", `(document.getElementById("mic-toggle").click(), true)`);
  await inCall(client, `document.body.dataset.phase === "paused" && document.getElementById("mic-level").value === 0`,
    "the meter at 0");
  const file = join(mkdtempSync(join(tmpdir(), "yuvo-meter-")), "meter.png");
  t.after(() => rmSync(join(file, ".."), { recursive: true, force: true }));
  // The colours of the meter's middle row at a level, from a snapshot of the window.
  const row = async (level) => {
    const rect = await client.eval("call", `(() => {
      const meter = document.getElementById("mic-level");
      meter.scrollIntoView({ block: "center" });
      meter.value = ${level};
      const r = meter.getBoundingClientRect();
      return { x: Math.round(r.x), y: Math.round(r.y + r.height / 2), width: Math.round(r.width) };
    })()`);
    await delay(200);
    assert.equal((await client.ctl("snapshot", "call", file)).code, 0);
    const picture = readPng(file);
    const colours = [];
    for (let x = rect.x + 6; x < rect.x + rect.width - 6; x++) {
      const at = (rect.y * picture.width + x) * 4;
      colours.push([...picture.rgba.subarray(at, at + 3)]);
    }
    return colours;
  };
  const near = ([r, g, b], hex) => {
    const [R, G, B] = [1, 3, 5].map((i) => parseInt(hex.slice(i, i + 2), 16));
    return Math.abs(r - R) + Math.abs(g - G) + Math.abs(b - B) <= 40;
  };
  const track = await client.eval("call", `getComputedStyle(document.documentElement).getPropertyValue("--studio-input").trim()`);
  const accent = await client.eval("call", `getComputedStyle(document.documentElement).getPropertyValue("--studio-accent").trim()`);
  const empty = await row(0);
  assert.ok(empty.every((c) => near(c, track)), `level 0 reads as the track ${track}: ${js(empty.slice(0, 4))}`);
  const full = await row(1);
  assert.ok(full.every((c) => near(c, accent)), `level 1 reads as the accent ${accent}: ${js(full.slice(0, 4))}`);
  await endCall(client);
});
