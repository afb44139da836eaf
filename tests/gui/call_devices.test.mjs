// The call's settings panel in the real client on the engine's mock devices: the device lists,
// the microphone's level meter, the speaker test's tone and the microphone test's recording as
// the native output receives them, and the camera's preview switched off and on.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { scriptStandIn, startSignedIn, textOf, visible, waitFor, waitForRequests } from "./lib/main-page.mjs";

let client;
let profile;
before(async () => {
  ({ client, profile } = await startSignedIn());
  scriptStandIn(profile, {});
});
after(async () => { await client?.stop(); });

const inCall = (expression, what, timeoutMs = 60_000) => waitFor(client, expression, { label: "call", what, timeoutMs });
const click = (id) => client.eval("call", `(document.getElementById(${JSON.stringify(id)}).click(), true)`);
const optionsOf = (id) => client.eval("call", `[...document.getElementById(${JSON.stringify(id)}).options].map((o) => o.textContent)`);

// The WAV file of a logged play request, as the native output received it.
function playedWav(request) {
  const bytes = Buffer.from(request.body.audio, "base64");
  assert.equal(bytes.toString("ascii", 0, 4), "RIFF");
  assert.equal(bytes.toString("ascii", 36, 40), "data");
  return { rate: bytes.readUInt32LE(24), channels: bytes.readUInt16LE(22), bits: bytes.readUInt16LE(34),
           samples: bytes.readUInt32LE(40) / 2 };
}

// Presses a test button and answers the play request it leads to.
async function runAudioTest(button, what) {
  const pressed = Date.now();
  await click(button);
  const [played] = await waitForRequests(profile, (r) => r.time_ms >= pressed && r.method === "POST"
    && r.path === "/v1/audio/play", { what, timeoutMs: 30_000 });
  return played;
}

test("the settings list the mock devices, hear the microphone, test both ends and switch the camera", async () => {
  assert.deepEqual(await client.eval("main",
    `DesktopBridge.core.invoke("desktop_open_call", { chatId: "chat-voice", mode: "video" })`), { active: true });
  await client.waitLoad("call");
  await inCall(`document.body.dataset.phase === "listening"`, "listening");

  await click("settings-toggle");
  await inCall(`${visible("devices")} && document.body.classList.contains("settings-open")`, "the settings open");
  await inCall(`[...document.getElementById("microphone").options].some((o) => o.textContent === "Mock audio device 1")`,
    "the mock microphone listed");
  const microphones = await optionsOf("microphone");
  assert.equal(microphones[0], "Системное устройство");
  assert.ok(microphones.includes("Mock audio device 1"), JSON.stringify(microphones));
  assert.ok((await optionsOf("camera")).some((label) => /^Mock video device/.test(label)));
  assert.deepEqual(await optionsOf("speaker"), ["Как в системе · Встроенные динамики", "Встроенные динамики", "USB-гарнитура"]);

  // The mock microphone's tone reaches the meter through the conversation's own stream.
  await client.eval("call", `(() => {
    const level = document.getElementById("mic-level");
    window.__meter = { peak: 0, heard: false };
    setInterval(() => {
      window.__meter.peak = Math.max(window.__meter.peak, level.value);
      if (${textOf("mic-level-text")} === "Микрофон слышит вас") window.__meter.heard = true;
    }, 10);
    return true;
  })()`);
  await inCall(`window.__meter.heard && window.__meter.peak > 0.04`, "the meter hearing the tone", 30_000)
    .catch(async (e) => { throw new Error(`${e.message}: ${JSON.stringify(await client.eval("call", "window.__meter"))}`); });

  // "Проверить звук": the tone as a 16-kHz mono file of 0.8 s, played to its end.
  const tone = playedWav(await runAudioTest("test-speaker", "the tone played"));
  assert.deepEqual(tone, { rate: 16000, channels: 1, bits: 16, samples: 12_800 });
  await inCall(`${textOf("audio-test-status")}.startsWith("Проверка завершена.")`, "the speaker test over");
  assert.equal(await client.eval("call", textOf("test-speaker")), "Проверить звук");

  // "Записать и прослушать": three seconds of the mock microphone, encoded at 16 kHz.
  const recorded = await runAudioTest("test-microphone", "the recording played");
  assert.deepEqual(playedWav(recorded), { rate: 16000, channels: 1, bits: 16, samples: 48_000 });
  await inCall(`${textOf("audio-test-status")}.startsWith("Запись воспроизведена.")`, "the microphone test over");
  // The tests gave the call back: it listens again with its controls free.
  await inCall(`document.body.dataset.phase === "listening" && !document.getElementById("test-microphone").disabled
    && document.getElementById("mic-toggle").getAttribute("aria-pressed") === "true"`, "the call listening again");

  // "Камера" turns the preview off and on again.
  const preview = `(() => {
    const video = document.getElementById("camera-preview");
    return { pressed: document.getElementById("camera-toggle").getAttribute("aria-pressed"),
             shown: !video.hidden && Boolean(video.srcObject), label: ${visible("preview-label")} };
  })()`;
  await inCall(`${preview}.shown`, "the camera's preview");
  assert.deepEqual(await client.eval("call", preview), { pressed: "true", shown: true, label: true });
  await click("camera-toggle");
  await inCall(`!${preview}.shown`, "the preview gone");
  assert.deepEqual(await client.eval("call", preview), { pressed: "false", shown: false, label: false });
  await click("camera-toggle");
  await inCall(`${preview}.shown && document.getElementById("camera-preview").videoWidth > 0`, "the preview back");
  assert.deepEqual(await client.eval("call", preview), { pressed: "true", shown: true, label: true });

  // Nothing above was shown as a failure.
  assert.equal(await client.eval("call", visible("call-error")), false);
  const ending = Date.now();
  await client.eval("call", `(setTimeout(() => document.getElementById("end-call").click(), 100), true)`);
  await waitForRequests(profile, (r) => r.time_ms >= ending && r.path === "/v1/computer/call/stop", { what: "the call closed" });
});
