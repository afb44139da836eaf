// The call window's page: it wires the duplex conversation, the player, the audio settings,
// the web sources, the portrait, the camera and the shared screen, shows one phase of the call
// at a time, and ends the call. Ending never waits for a device, a model or the local
// service: every close is started and the native side is told at once.

import { attr, text, tr } from "./ui-locale.js";
import { collaborators } from "./page-utils.js";
import {
  callFeatures, callKind, clockText, noticeText, observationText, phaseControls, phaseRow, webProgress,
} from "./call-phases.js";
import { asksReconnect, errorDisplay } from "./call-errors.js";
import { deviceOptions, optionText } from "./call-devices.js";
import { NativeAudioPlayer, usesWebAudio } from "./call/native-audio.js";
import { desktopDuplex } from "./call/duplex-transport.js";
import { createDuplexConversation } from "./call/duplex-voice.js";
import { createVisualSession, showVisualPointer } from "./call/live-visual.js";
import { setupAudioSettings } from "./call/audio-settings.js";
import { setupWebStatus } from "./call/web-status.js";
import { setupCallAvatar } from "./avatar/call-avatar.js";
import { createTrainer } from "./call/trainer.js";
import { setupCallScreen } from "./call/call-screen.js";

const BAR_COUNT = 13;
const CLOCK_MS = 1000;
const OUTPUTS_MS = 4000;
const TEST_CONTROLS = new Set(["test-speaker", "test-microphone", "microphone", "mic-toggle"]);
const WAITING_HINT = "Можно уточнить вопрос — просто начните говорить";

// The bars' wave (call.css "call-wave"): a cycle of 1.7 s, eased in and out from a scale of 0.45
// up to 1 and back; each bar runs ahead by its delay.
const WAVE_CYCLE_S = 1.7;
const WAVE_LOW = 0.45;

// The engine's "ease-in-out", cubic-bezier(0.42, 0, 0.58, 1), at progress x.
function easeInOut(x) {
  const curve = (a, b, t) => 3 * a * (1 - t) ** 2 * t + 3 * b * (1 - t) * t ** 2 + t ** 3;
  let low = 0;
  let high = 1;
  for (let i = 0; i < 40; i += 1) {
    const t = (low + high) / 2;
    if (curve(0.42, 0.58, t) < x) low = t;
    else high = t;
  }
  return curve(0, 1, (low + high) / 2);
}

// The scale a bar shows on the wave's first frame: where the bars rest while nothing moves them.
export function waveScale(delay) {
  const progress = (((-delay / WAVE_CYCLE_S) % 1) + 1) % 1;
  const rising = progress < 0.5;
  const eased = easeInOut(rising ? progress * 2 : progress * 2 - 1);
  return rising ? WAVE_LOW + (1 - WAVE_LOW) * eased : 1 - (1 - WAVE_LOW) * eased;
}

export function levelBars(count = BAR_COUNT) {
  return Array.from({ length: count }, (_, i) => {
    const delay = -0.13 * i;
    return { peak: 12 + Math.sin((i / 12) * Math.PI) * 43, delay, rest: waveScale(delay) };
  });
}

export async function installCallPage(given) {
  const {
    invoke, listen, documentRef, windowRef, search, timers, clock, mobile, mediaDevices,
    createPlayer, createConversation, createVisual, setupAvatar, setupSettings, setupWeb, makeTrainer,
    makeCallScreen, connectDuplex,
  } = collaborators("installCallPage", given, {
    required: ["invoke", "listen"],
    optional: {
      documentRef: globalThis.document,
      windowRef: globalThis.window,
      search: globalThis.location?.search ?? "",
      timers: globalThis,
      clock: { now: () => Date.now() },
      mobile: globalThis.Mobile,
      mediaDevices: globalThis.navigator?.mediaDevices,
      createPlayer: (options) => new NativeAudioPlayer(options),
      createConversation: createDuplexConversation,
      createVisual: createVisualSession,
      setupAvatar: setupCallAvatar,
      setupSettings: setupAudioSettings,
      setupWeb: setupWebStatus,
      makeTrainer: createTrainer,
      makeCallScreen: setupCallScreen,
      connectDuplex: desktopDuplex,
    },
  });
  const byId = (id) => documentRef.getElementById(id);
  const body = documentRef.body;
  const el = {
    kind: byId("call-kind"),
    time: byId("call-time"),
    wave: byId("wave"),
    status: byId("call-status"),
    hint: byId("call-hint"),
    trainerStatus: byId("trainer-status"),
    sceneStatus: byId("scene-status"),
    error: byId("call-error"),
    reconnect: byId("reconnect"),
    retry: byId("retry"),
    replay: byId("replay"),
    screenRequest: byId("screen-request"),
    pointer: byId("pointer"),
    cameraPreview: byId("camera-preview"),
    screenPreview: byId("screen-preview"),
    mic: byId("mic-toggle"),
    cameraToggle: byId("camera-toggle"),
    screenToggle: byId("screen-toggle"),
    trainerToggle: byId("trainer-toggle"),
    settingsToggle: byId("settings-toggle"),
    endCall: byId("end-call"),
    devices: byId("devices"),
    microphone: byId("microphone"),
    camera: byId("camera"),
    cameraSetting: byId("camera-setting"),
    screenSource: byId("screen-source"),
  };

  // Page state, owned here.
  const features = callFeatures(search, { mobile: Boolean(mobile) });
  const { chatId, callId, mode } = features;
  const video = mode === "video";
  let phase = "loading";
  let closing = false;
  let started = null;
  let screenPending = false;
  let screenShared = false;
  let live = null;
  let visual = null;
  let startup = null;
  const isClosing = () => closing;

  // ---- error line and pointer ----

  function showError(error) {
    const { key, suffix } = errorDisplay(error);
    text(el.error, () => tr(key) + suffix);
    el.error.hidden = false;
  }

  function clearError() {
    text(el.error, "");
    el.error.hidden = true;
  }

  function clearPointer() {
    web.clear();
    avatar.clear();
    el.screenRequest.hidden = true;
    el.pointer.replaceChildren();
    el.pointer.hidden = true;
  }

  // ---- collaborators, in the order the call needs them ----

  const trainer = makeTrainer({
    invoke,
    frames: () => (visual ? visual.frames() : []),
    continueStep: (value) => (live ? live.observe(value) : { skipped: "not_ready" }),
    onStatus: (value) => {
      el.trainerStatus.textContent = value ?? "";
      el.trainerStatus.hidden = !value;
    },
  });
  const web = setupWeb({ openUrl: (url) => invoke("desktop_open_web_source", { url }), documentRef });
  // The settings own the preferences; the player reads them on every request.
  let settings = null;
  const player = createPlayer({ invoke, preferences: () => settings.preferences() });
  const avatar = setupAvatar({ player, mode });
  settings = setupSettings({
    invoke,
    player,
    live: () => live,
    isClosing,
    onError: showError,
    onTesting: () => {
      if (!closing) applyPhase(phase);
    },
  });
  const screen = makeCallScreen({
    invoke,
    listen,
    documentRef,
    chatId,
    screenAvailable: features.screenAvailable,
    trainer,
    visual: () => visual,
    closing: isClosing,
    screenPending: () => screenPending,
    usesWebAudio: () => usesWebAudio(),
    interrupt: () => live?.interrupt(),
    showError,
    clearError,
    clearPointer,
  });

  body.dataset.mode = mode;
  const kindKey = () => callKind(video, screenShared);
  const retitle = () => {
    documentRef.title = `${tr(kindKey())} · YuvoAI`;
  };
  text(el.kind, kindKey);
  retitle();
  el.cameraToggle.hidden = !video;
  el.cameraSetting.hidden = !video;
  avatar.setVisual({ camera: false, screen: false });

  const bars = levelBars().map(({ peak, delay, rest }) => {
    const bar = documentRef.createElement("span");
    bar.className = "bar";
    bar.style.setProperty("--peak", `${peak}px`);
    bar.style.setProperty("--rest", rest.toFixed(4));
    bar.style.height = `${peak}px`;
    bar.style.animationDelay = `${delay}s`;
    return bar;
  });
  el.wave.replaceChildren(...bars);

  // ---- phases ----

  function applyPhase(next) {
    phase = next;
    const controls = phaseControls(next, { screenPending, testing: settings.testing });
    for (const [id, off] of Object.entries(controls.disabled)) {
      // A running audio test holds its controls (its own button stays the way to stop it) and
      // gives them back when it ends; the test's pause of the call must not take them.
      if (settings.testing && TEST_CONTROLS.has(id)) continue;
      const node = byId(id);
      if (node) node.disabled = off;
    }
    el.status.classList.toggle("studio-shimmer", controls.shimmer);
    el.reconnect.hidden = !controls.reconnectShown;
    el.retry.hidden = !controls.retryShown;
    text(el.retry, controls.retryLabel);
    if (controls.clearsError) clearError();
    el.mic.setAttribute("aria-pressed", String(controls.micPressed));
    attr(el.mic, "title", controls.micLabel);
    attr(el.mic, "aria-label", controls.micLabel);
    if (next === "recording") writeLevel();
    body.dataset.phase = next;
    const row = phaseRow(next, { testing: settings.testing });
    text(el.status, row.title);
    text(el.hint, row.hint);
    avatar.setPhase(next);
    if (next === "listening" && started === null) {
      started = clock.now();
      el.time.textContent = clockText(0);
    }
  }

  function onState(next) {
    if (closing) return;
    if (next === "recording") trainer.interrupt();
    applyPhase(next);
  }

  function onPhase(value) {
    if (phase !== "waiting" || closing) return;
    const shown = webProgress(value);
    if (!shown) return;
    text(el.status, shown);
    text(el.hint, WAITING_HINT);
  }

  function onNotice(notice) {
    if (closing) return;
    text(el.hint, noticeText(notice));
  }

  function onResult(result) {
    trainer.committed(result);
    const sources = result?.web;
    web.show(Array.isArray(sources) ? { sources } : sources);
    if (!closing) {
      const actions = Array.isArray(result?.actions) ? result.actions : [];
      if (!visual?.screenEnabled && actions.some((action) => action?.type === "request_screen")) {
        el.screenRequest.hidden = false;
      }
      if (result?.audio) el.replay.hidden = false;
    }
    invoke("desktop_call_updated", { chatId }).catch(() => {});
  }

  function onPointer(pointer) {
    if (closing || !visual) return;
    const frame = visual.pointedFrame(pointer);
    if (frame) showVisualPointer(el.pointer, frame, pointer);
  }

  function onChange(state) {
    avatar.setVisual({ ...state, sourceType: el.screenSource.value });
    screenShared = Boolean(state.screen);
    text(el.kind, kindKey);
    retitle();
    el.cameraToggle.setAttribute("aria-pressed", String(Boolean(state.camera)));
    el.screenToggle.setAttribute("aria-pressed", String(screenShared));
    el.screenToggle.disabled = Boolean(state.pending) || closing || phase === "loading";
    screenPending = Boolean(state.pending);
    el.trainerToggle.disabled = screenPending || phase === "loading" || phase === "error";
    el.sceneStatus.hidden = !(state.camera || state.screen);
  }

  function onObservation(value) {
    if (closing) return;
    text(el.sceneStatus, observationText(value));
  }

  // ---- device lists ----

  function fillSelect(select, { options, selected }) {
    const nodes = options.map((option) => {
      const node = documentRef.createElement("option");
      node.value = option.value;
      if (option.label !== undefined) node.textContent = option.label;
      else text(node, () => optionText(option, tr));
      return node;
    });
    select.replaceChildren(...nodes);
    select.value = selected;
  }

  // Without any camera a video call offers no camera to switch on.
  function showCameraChoice(devices) {
    if (!video) return;
    const present = devices.some((device) => device?.kind === "videoinput");
    el.cameraToggle.hidden = !present;
    el.cameraSetting.hidden = !present;
  }

  async function fillDevices() {
    const microphoneId = settings.preferences().microphoneId;
    const cameraId = el.camera.value;
    try {
      const devices = await mediaDevices.enumerateDevices();
      fillSelect(el.microphone, deviceOptions(devices, "audioinput", microphoneId));
      fillSelect(el.camera, deviceOptions(devices, "videoinput", cameraId));
      showCameraChoice(devices);
    } catch {
      // The lists stay as they were.
    }
  }

  // The detector reports a level with every frame, 31 a second; each write to the body's style
  // restyles the whole page. Only the bars of "recording" read it, so it is written in that
  // phase alone (the latest level on entering it), and only when it reads differently.
  let shownLevel = "";
  let latestLevel = "0.00";
  function showLevel(value) {
    latestLevel = (Number(value) || 0).toFixed(2);
    if (phase === "recording") writeLevel();
  }
  function writeLevel() {
    if (latestLevel === shownLevel) return;
    shownLevel = latestLevel;
    body.style.setProperty("--level", latestLevel);
  }

  // ---- starting, reconnecting and ending ----

  // A failed start offers the button its text names: "reconnect the call" gets "Переподключиться",
  // anything else "Подключиться снова". Both start the call afresh.
  function showStartFailure(error) {
    applyPhase("error");
    showError(error);
    const reconnectNamed = asksReconnect(error);
    el.reconnect.hidden = !reconnectNamed;
    el.retry.hidden = reconnectNamed;
  }

  async function startCall() {
    clearError();
    el.retry.hidden = true;
    applyPhase("loading");
    visual = createVisual({
      camera: el.cameraPreview,
      screen: el.screenPreview,
      cameraId: () => el.camera.value,
      screenAdapter: screen.adapter,
      observe: (value) => (live ? live.observe(value) : { skipped: "not_ready" }),
      cancelObservation: async () => live?.observe({ cancel: true }),
      onObservation,
      onChange,
      onError: showError,
    });
    const conversation = createConversation({
      player,
      visual,
      microphoneId: el.microphone.value,
      onStream: (stream, context) => settings.watchStream(stream, context),
      onStreamStopped: () => settings.stopped(),
      onLevel: showLevel,
      prepare: async () => {
        await fillDevices();
        if (closing) throw new Error("voice_closed");
        await invoke("desktop_prepare_call", { chatId, callId });
        if (closing) throw new Error("voice_closed");
        await invoke("desktop_call_updated", { chatId }).catch(() => {});
      },
      connect: ({ signal, event }) =>
        typeof mobile?.connectDuplex === "function"
          ? mobile.connectDuplex({ signal, event })
          : connectDuplex(invoke, chatId, { signal, event, callId }),
      control: (action, value) => invoke("desktop_omni_duplex_control", { chatId, action, body: value }),
      trainerState: () => trainer.snapshot(),
      onTrainerStep: (step) => trainer.step(step),
      onPhase,
      onState,
      // The window shows no transcript: a reply is heard, and its text is kept in the chat.
      onDelta: () => {},
      onInterrupt: clearPointer,
      onPointer,
      onVisualError: (error) => screen.visualFailed(error),
      onResult,
      onError: showError,
      onNotice,
    });
    live = conversation;
    if (video) {
      try {
        const devices = await mediaDevices.enumerateDevices();
        if (!closing) showCameraChoice(devices);
        if (!closing && devices.some((device) => device.kind === "videoinput")) {
          await visual.enableCamera();
          await fillDevices();
        }
      } catch (error) {
        if (!closing) showError(error);
      }
    }
    try {
      await conversation.start();
    } catch (error) {
      if (!closing) showStartFailure(error);
    }
  }

  function reconnect() {
    if (closing || phase === "loading") return;
    screen.reconnecting();
    clearError();
    applyPhase("loading");
    const conversation = live;
    const session = visual;
    startup = (async () => {
      await conversation?.close();
      await session?.close();
      if (!closing) await startCall();
    })().catch((error) => {
      if (!closing) showStartFailure(error);
    });
    return startup;
  }

  // Each close starts now and settles on its own; none is awaited before the native side hears.
  function startClose(step) {
    try {
      Promise.resolve(step()).catch(() => {});
    } catch {
      // A close that throws at once has nothing left to stop.
    }
  }

  function end() {
    if (closing) return;
    closing = true;
    const sessionId = live?.sessionId || null;
    const playbackId = player.id || null;
    startClose(() => trainer.close());
    startClose(() => live?.close());
    startClose(() => settings.close());
    startClose(() => visual?.close());
    startClose(() => avatar.dispose());
    stopTimers();
    invoke("desktop_close_call", { chatId, callId, sessionId, playbackId }).catch((error) => showError(error));
  }

  // ---- controls ----

  const handlers = [
    [el.endCall, "click", end],
    [el.mic, "click", async () => {
      if (!live) return;
      clearError();
      try {
        if (live.paused) await live.resume();
        else await live.pause({ preserveVisual: true });
      } catch (error) {
        showError(error);
      }
    }],
    [el.cameraToggle, "click", async () => {
      if (!visual) return;
      clearError();
      clearPointer();
      try {
        if (visual.cameraEnabled) visual.disableCamera();
        else await visual.enableCamera();
        await fillDevices();
      } catch (error) {
        showError(error);
      }
    }],
    [el.camera, "change", async () => {
      if (!visual?.cameraEnabled) return;
      try {
        visual.disableCamera();
        await visual.enableCamera();
      } catch (error) {
        showError(error);
      }
    }],
    [el.microphone, "change", async () => {
      settings.setMicrophone(el.microphone.value);
      if (!live || closing) return;
      clearError();
      const conversation = live;
      const wasPaused = conversation.paused;
      try {
        await conversation.pause({ preserveVisual: true });
        if (!wasPaused) await conversation.resume();
      } catch (error) {
        showError(error);
      }
    }],
    [el.settingsToggle, "click", () => {
      const open = el.devices.hidden;
      el.devices.hidden = !open;
      body.classList.toggle("settings-open", open);
      el.settingsToggle.setAttribute("aria-expanded", String(open));
      settings.setOpen(open);
      fillDevices();
      settings.outputs();
    }],
    [el.replay, "click", () => {
      clearError();
      Promise.resolve()
        .then(() => player.play())
        .catch((error) => showError(error));
    }],
    [el.reconnect, "click", () => reconnect()],
    [el.retry, "click", () => {
      if (closing) return;
      if (phase === "generation-error" && live) {
        clearError();
        live.retry().catch((error) => showError(error));
      } else {
        reconnect();
      }
    }],
  ];
  for (const [node, name, handler] of handlers) node.addEventListener(name, handler);

  const onLanguage = () => {
    retitle();
    fillDevices();
    settings.outputs();
  };
  documentRef.addEventListener("language-changed", onLanguage);
  const onDevices = () => {
    fillDevices();
    settings.outputs();
  };
  mediaDevices?.addEventListener?.("devicechange", onDevices);
  windowRef?.addEventListener?.("pagehide", () => avatar.dispose(), { once: true });

  // ---- timers ----

  const clockTimer = timers.setInterval(() => {
    if (started !== null) el.time.textContent = clockText(clock.now() - started);
  }, CLOCK_MS);
  const outputsTimer = timers.setInterval(() => {
    if (!el.devices.hidden && !closing) settings.outputs();
  }, OUTPUTS_MS);
  function stopTimers() {
    timers.clearInterval(clockTimer);
    timers.clearInterval(outputsTimer);
  }

  // Listening first: a close request that comes while the call starts still ends it.
  await listen("call-close-requested", end);
  startup = startCall();
  fillDevices();
  settings.outputs();

  return {
    end,
    reconnect,
    get phase() {
      return phase;
    },
    get closing() {
      return closing;
    },
    get startup() {
      return startup;
    },
    stop: stopTimers,
  };
}

if (globalThis.DesktopBridge) {
  installCallPage({ invoke: DesktopBridge.core.invoke, listen: DesktopBridge.event.listen });
}
