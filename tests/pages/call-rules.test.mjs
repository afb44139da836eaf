// The call window's pure rules: the error line's text, the clock, what each phase shows and
// enables, the device lists and what the page address makes of a call.
import { test } from "node:test";
import assert from "node:assert/strict";
import {
  ERROR_TEXTS, GENERIC_TEXT, NOT_FOUND_TEXT, PERMISSION_TEXT, SCREEN_FALLBACK, SIGNED_OUT_TEXT, UNREADABLE_TEXT,
  VOICE_MODEL_TEXT, asksReconnect, errorDisplay,
} from "../../desktop-ui/call-errors.js";
import { PHASES, callFeatures, clockText, phaseControls, phaseRow } from "../../desktop-ui/call-phases.js";
import { deviceOptions, optionText } from "../../desktop-ui/call-devices.js";
import { loadCatalog } from "./page-harness.mjs";

const shown = (error) => {
  const { key, suffix } = errorDisplay(error);
  return key + suffix;
};
const named = (name, message = "") => Object.assign(new Error(message), { name });

test("the error line chooses one text by the first rule that applies", () => {
  const code96 = "a".repeat(96);
  const code97 = "a".repeat(97);
  const cases = [
    ["screen_busy", `${ERROR_TEXTS.get("screen_busy")} [screen_busy]`],
    [new Error("x screen_new y"), `${SCREEN_FALLBACK} [screen_new]`],
    ["voice_storage_full", ERROR_TEXTS.get("voice_storage_full")],
    ["desktop_daemon_unavailable", `${GENERIC_TEXT} [desktop_daemon_unavailable]`],
    [named("NotAllowedError", "Permission denied by system"), PERMISSION_TEXT],
    [named("NotFoundError", "Requested device not found"), NOT_FOUND_TEXT],
    [named("NotReadableError", "Could not start source"), UNREADABLE_TEXT],
    [named("AbortError", "Aborted"), UNREADABLE_TEXT],
    ["HTTP 503", VOICE_MODEL_TEXT],
    ["reconnect_failed", VOICE_MODEL_TEXT],
    [new Error("voice_runtime_unavailable"), VOICE_MODEL_TEXT],
    ["Ошибка X", GENERIC_TEXT],
    [code96, `${GENERIC_TEXT} [${code96}]`],
    [code97, GENERIC_TEXT],
    ["Voice_closed", GENERIC_TEXT],
    [null, GENERIC_TEXT],
    // A screen code wins over every other rule; a device name over the voice-model words.
    [named("NotAllowedError", "screen_permission_denied"), `${ERROR_TEXTS.get("screen_permission_denied")} [screen_permission_denied]`],
    [named("NotFoundError", "connect 503"), NOT_FOUND_TEXT],
    // The engine's answer on a machine without a microphone, and for a chosen device gone.
    [named("OverconstrainedError", "Invalid constraint"), NOT_FOUND_TEXT],
    [named("NotReadableError", "Failed starting capture of a audio track"), UNREADABLE_TEXT],
    // Conditions of the session with a text of their own, never a bracketed code.
    ["omni_call_closed", ERROR_TEXTS.get("omni_call_closed")],
    ["not_authenticated", SIGNED_OUT_TEXT],
    [new Error("desktop_daemon_http_401: not_authenticated"), SIGNED_OUT_TEXT],
    ["native_omni_voice_timeout", ERROR_TEXTS.get("native_omni_voice_timeout")],
    ["omni_stream_invalid", ERROR_TEXTS.get("omni_stream_invalid")],
  ];
  for (const [error, expected] of cases) assert.equal(shown(error), expected, String(error?.message ?? error));
});

test("every row of the table has its text, and every text its English", () => {
  assert.equal(ERROR_TEXTS.size, 56);
  const english = loadCatalog();
  for (const [code, text] of ERROR_TEXTS) {
    const expected = code.startsWith("screen_") ? `${text} [${code}]` : text;
    assert.equal(shown(code), expected, code);
  }
  const texts = [...ERROR_TEXTS.values(), SCREEN_FALLBACK, PERMISSION_TEXT, NOT_FOUND_TEXT, UNREADABLE_TEXT,
    VOICE_MODEL_TEXT, GENERIC_TEXT, SIGNED_OUT_TEXT];
  assert.deepEqual(texts.filter((text) => !Object.hasOwn(english, text)), []);
  assert.equal(english[VOICE_MODEL_TEXT],
    "The voice model is unavailable. Check that the voice server is running and reconnect the call.");
});

test("only a text that asks to reconnect the call offers the reconnect button after a failed start", () => {
  for (const [error, expected] of [
    ["native_omni_stream_incomplete", true],
    ["omni_call_closed", true],
    ["omni_stream_invalid", true],
    ["native_omni_voice_timeout", false],
    [named("OverconstrainedError", "Invalid constraint"), false],
    ["desktop_daemon_unavailable", false],
  ]) {
    assert.equal(asksReconnect(error), expected, String(error?.message ?? error));
  }
});

test("the clock keeps whole hours", () => {
  for (const [seconds, expected] of [
    [0, "00:00"], [59, "00:59"], [3599, "59:59"], [3600, "1:00:00"], [3723, "1:02:03"], [36000, "10:00:00"],
  ]) {
    assert.equal(clockText(seconds * 1000 + 999), expected, `${seconds} s`);
  }
  assert.equal(clockText(-5), "00:00");
});

test("each phase's title, hint and controls", () => {
  const phases = Object.keys(PHASES);
  assert.deepEqual(phases,
    ["loading", "listening", "recording", "waiting", "speaking", "generation-error", "paused", "error"]);
  assert.deepEqual(phaseRow("something-else"), PHASES.listening);
  assert.equal(phaseRow("waiting").title, "Обдумываю ответ");
  for (const phase of phases) {
    const c = phaseControls(phase);
    const expectPressed = !["paused", "error", "generation-error"].includes(phase);
    assert.equal(c.micPressed, expectPressed, phase);
    assert.equal(c.micLabel, phase === "paused" ? "Включить микрофон" : "Выключить микрофон", phase);
    assert.equal(c.reconnectShown, phase === "generation-error", phase);
    assert.equal(c.retryShown, phase === "generation-error", phase);
    assert.equal(c.retryLabel, phase === "generation-error" ? "Повторить ответ" : "Подключиться снова", phase);
    assert.equal(c.shimmer, phase === "loading" || phase === "waiting", phase);
    assert.equal(c.clearsError, phase === "recording" || phase === "waiting", phase);
    assert.equal(c.disabled["mic-toggle"], phase === "loading" || phase === "error", phase);
    assert.equal(c.disabled.microphone, phase === "loading", phase);
    assert.equal(c.disabled["camera-toggle"], phase === "error", phase);
    assert.equal(c.disabled["screen-toggle"], phase === "loading" || phase === "error", phase);
  }
  const listening = phaseControls("listening", { screenPending: true, testing: true });
  assert.equal(listening.disabled["trainer-toggle"], true);
  assert.equal(listening.disabled["screen-toggle"], true);
  assert.equal(listening.disabled["test-speaker"], true);
  assert.equal(listening.disabled["test-microphone"], true);
  assert.equal(phaseControls("listening").disabled["test-speaker"], false);
});

test("device lists count unnamed devices and keep a remembered one that went away", () => {
  const devices = [
    { kind: "audioinput", deviceId: "a1", label: "" },
    { kind: "videoinput", deviceId: "v1", label: "" },
    { kind: "audioinput", deviceId: "a2", label: "" },
    { kind: "audiooutput", deviceId: "o1", label: "Speakers" },
    { kind: "audioinput", deviceId: "a3", label: "USB mic" },
  ];
  const tr = (key) => key;
  const labels = ({ options }) => options.map((option) => [option.value, optionText(option, tr)]);
  const mics = deviceOptions(devices, "audioinput", "gone");
  assert.deepEqual(labels(mics), [
    ["", "Системное устройство"], ["a1", "Микрофон 1"], ["a2", "Микрофон 2"], ["a3", "USB mic"],
    ["gone", "Выбранное устройство отключено"],
  ]);
  assert.equal(mics.selected, "gone");
  const cameras = deviceOptions(devices, "videoinput", "");
  assert.deepEqual(labels(cameras), [["", "Системное устройство"], ["v1", "Камера 1"]]);
  assert.equal(cameras.selected, "");
  assert.equal(deviceOptions(devices, "audioinput", "a2").options.length, 4);
});

test("the page address decides voice, camera and screen", () => {
  assert.deepEqual(callFeatures(""), { chatId: "", callId: "", mode: "voice", camera: false, screenAvailable: false });
  assert.deepEqual(callFeatures("?chat=c%3A1&mode=video&call_id=pick-1"),
    { chatId: "c:1", callId: "pick-1", mode: "video", camera: true, screenAvailable: true });
  assert.deepEqual(callFeatures("?mode=video", { mobile: true }),
    { chatId: "", callId: "", mode: "video", camera: true, screenAvailable: false });
  assert.equal(callFeatures("?mode=VIDEO").mode, "voice");
});
