// The call window's stage for GUI checks of the camera, the screen frames, the scene observer
// and the portrait: the stage's elements (reused where the page already has them), a player
// the test drives, a screen adapter that answers pictures drawn in the page, and an `observe`
// that answers as the service does once it has looked at a frame. Everything lives under
// `window.__stage` in the call page.

import { waitFor } from "./main-page.mjs";

// The stage's ids, as the call page's modules look them up, with the element each one is.
export const STAGE_IDS = [
  ["div", "video-stage"], ["div", "avatar-stage"], ["div", "avatar-fallback"], ["input", "avatar-enabled"],
  ["select", "avatar-quality"], ["p", "avatar-note"], ["button", "avatar-retry"], ["div", "voice-stage"],
  ["span", "avatar-label"], ["div", "self-preview"], ["video", "camera-preview"], ["img", "screen-preview"],
  ["div", "video-placeholder"], ["span", "preview-label"],
];

// Runs in the page (serialised with toString): it may name nothing from this module's scope.
function installInPage({ ids, screenWidth, screenHeight }) {
  const made = [];
  const byId = (id) => document.getElementById(id);
  const make = ([tag, id]) => {
    const existing = byId(id);
    if (existing) return existing;
    const element = document.createElement(tag);
    element.id = id;
    made.push(id);
    return element;
  };
  const element = Object.fromEntries(ids.map((entry) => [entry[1], make(entry)]));
  // Only what this fixture made is laid out here; a stage the page ships keeps its own place.
  if (made.length) {
    const root = document.createElement("section");
    root.id = "call-stage-fixture";
    Object.assign(root.style, { position: "fixed", inset: "0", background: "#101014", zIndex: "9999" });
    const place = (id, parent) => { if (made.includes(id)) parent.append(element[id]); };
    place("video-stage", root);
    place("voice-stage", root);
    const stage = element["video-stage"];
    if (made.includes("video-stage")) Object.assign(stage.style, { position: "relative", width: "520px", height: "560px" });
    for (const id of ["avatar-stage", "avatar-fallback", "avatar-label", "screen-preview", "self-preview"]) place(id, stage);
    for (const id of ["video-placeholder", "camera-preview", "preview-label"]) place(id, element["self-preview"]);
    const settings = document.createElement("div");
    for (const id of ["avatar-enabled", "avatar-quality", "avatar-note", "avatar-retry"]) place(id, settings);
    root.append(settings);
    const style = (id, css) => { if (made.includes(id)) Object.assign(element[id].style, css); };
    style("avatar-stage", { position: "absolute", left: "60px", top: "0", width: "400px", height: "500px" });
    style("avatar-fallback", { position: "absolute", left: "230px", top: "200px", color: "#fff", font: "48px sans-serif" });
    style("self-preview", { position: "absolute", right: "8px", bottom: "8px", width: "160px", height: "120px" });
    style("camera-preview", { width: "160px", height: "120px", objectFit: "cover" });
    style("screen-preview", { position: "absolute", left: "0", bottom: "0", width: "160px" });
    style("avatar-note", { color: "#ddd", font: "15px sans-serif", margin: "8px" });
    style("preview-label", { color: "#ddd", font: "13px sans-serif" });
    style("avatar-retry", { margin: "0 8px" });
    if (made.includes("avatar-fallback")) element["avatar-fallback"].textContent = "Y";
    if (made.includes("avatar-retry")) element["avatar-retry"].textContent = "↻";
    if (made.includes("avatar-enabled")) element["avatar-enabled"].type = "checkbox";
    if (made.includes("camera-preview")) Object.assign(element["camera-preview"], { muted: true, playsInline: true });
    if (made.includes("avatar-quality")) {
      for (const value of ["auto", "eco", "high"]) element["avatar-quality"].append(new Option(value, value));
    }
    document.body.append(root);
  }

  // A page that ships the stage runs its own portrait on it: "pagehide" is its signal to
  // dispose of it, so that the fixture's portrait is the only one on the stage.
  if (!made.includes("avatar-stage")) window.dispatchEvent(new Event("pagehide"));

  // The player: "audiostate" with a played tone as `speech_pcm`, restated every 100 ms so the
  // pose never goes stale, until `quiet()`.
  const player = new EventTarget();
  Object.assign(player, { paused: true, id: "", visualizationEnabled: false });
  let speaking = null;
  const speak = (hz) => {
    const rate = 24000;
    const samples = new Int16Array(rate * 0.3);
    for (let i = 0; i < samples.length; i++) samples[i] = Math.round(12000 * Math.sin((2 * Math.PI * hz * i) / rate));
    let binary = "";
    for (const byte of new Uint8Array(samples.buffer)) binary += String.fromCharCode(byte);
    const data = btoa(binary);
    clearInterval(speaking);
    player.paused = false;
    player.id = "0123456789abcdef0123456789abcdef";
    const started = performance.now();
    const send = () => {
      const at = ((performance.now() - started) / 1000) % 10;
      const state = { status: "playing", clock_valid: true, current_time: at, duration: 60, buffering: false,
        speech_pcm: { data, sample_rate: rate, channels: 1, sample_offset: Math.floor(at * rate) } };
      player.dispatchEvent(Object.assign(new Event("audiostate"), { detail: { generationId: player.id, state } }));
    };
    send();
    speaking = setInterval(send, 100);
  };
  const quiet = () => {
    clearInterval(speaking);
    speaking = null;
    player.paused = true;
  };

  // The screen adapter: 1280×720 JPEGs drawn on a canvas, a new picture each frame while
  // `moving`, the same one otherwise.
  const screen = { starts: 0, stops: 0, frames: 0, moving: true, last: null, fail: null, ids: [] };
  const picture = document.createElement("canvas");
  picture.width = screenWidth;
  picture.height = screenHeight;
  const hex = () => crypto.randomUUID().replace(/-/g, "");
  let drawn = null;
  const draw = () => {
    const context = picture.getContext("2d");
    context.fillStyle = "#e8ecf2";
    context.fillRect(0, 0, screenWidth, screenHeight);
    context.fillStyle = "#2b59c3";
    context.fillRect(40, 40, screenWidth - 80, 60);
    context.fillStyle = "#222";
    context.font = "28px sans-serif";
    context.fillText(`Кадр ${screen.frames}`, 60, 160);
    const x = (screen.frames * 97) % (screenWidth - 200);
    context.fillStyle = "#d0402b";
    context.fillRect(x, 300, 200, 200);
    return picture.toDataURL("image/jpeg", 0.88).slice("data:image/jpeg;base64,".length);
  };
  const screenAdapter = {
    start: async () => { screen.starts += 1; },
    stop: async () => { screen.stops += 1; },
    frame: async () => {
      if (screen.fail) throw new Error(screen.fail);
      screen.frames += 1;
      if (screen.moving || !drawn) drawn = draw();
      screen.last = { id: hex(), data: drawn, width: screenWidth, height: screenHeight, captured_at: Date.now() };
      screen.ids.push(screen.last.id);
      return screen.last;
    },
  };

  // `observe` as the service answers a looked-at frame; `hold` keeps a request open until its
  // signal aborts, to catch one in flight.
  const observed = [];
  const cancels = [];
  const observation = [];
  const observe = ({ signal, ...request }) => {
    const entry = { ...request, at: performance.now(), aborted: false, settledAt: null };
    observed.push(entry);
    signal?.addEventListener("abort", () => { entry.aborted = true; });
    if (request.reset || request.frames.length === 0 || !window.__stage.hold) {
      entry.settledAt = performance.now();
      return Promise.resolve({ analyzed: true, elapsed_ms: 40 });
    }
    return new Promise((resolve, reject) => {
      signal?.addEventListener("abort", () => reject(new DOMException("aborted", "AbortError")));
    });
  };
  const cancelObservation = async (requestId) => { cancels.push(requestId); };
  const onObservation = (value) => observation.push({ kind: value.kind, at: performance.now(), stats: value.stats });

  window.__stage = {
    made, player, speak, quiet, screen, screenAdapter, observe, observed, cancels, cancelObservation,
    observation, onObservation, hold: false, picture,
  };
  return made;
}

// Puts the stage into the call window; answers the ids the fixture had to make.
export function installCallStage(client, { label = "call", screenWidth = 1280, screenHeight = 720 } = {}) {
  const ids = STAGE_IDS;
  return client.eval(label, `(${installInPage})(${JSON.stringify({ ids, screenWidth, screenHeight })})`);
}

// The visual session of the call page on the stage, as `window.__visual`; with `adapter` false
// it has no screen adapter (the web view's own display capture is then its only way).
export function installVisualSession(client, { label = "call", adapter = true } = {}) {
  return client.eval(label, `(async () => {
    const { createVisualSession } = await import("/call/live-visual.js");
    const stage = window.__stage;
    stage.changes = [];
    window.__visual = createVisualSession({
      camera: document.getElementById("camera-preview"),
      screen: document.getElementById("screen-preview"),
      ${adapter ? "screenAdapter: stage.screenAdapter," : ""}
      observe: stage.observe,
      cancelObservation: stage.cancelObservation,
      onObservation: stage.onObservation,
      // As the call page does: the portrait's stage follows what is shown.
      onChange: (value) => {
        stage.changes.push(value);
        window.__avatar?.setVisual(value);
      },
      onError: (error) => (stage.errors ??= []).push(String(error?.message ?? error)),
    });
    return true;
  })()`);
}

// The portrait's place in the call window (mode "video"), as `window.__avatar`.
export function installCallAvatar(client, { label = "call", mode = "video" } = {}) {
  return client.eval(label, `(async () => {
    const { setupCallAvatar } = await import("/avatar/call-avatar.js");
    window.__avatar = setupCallAvatar({ player: window.__stage.player, mode: ${JSON.stringify(mode)} });
    const shown = window.__stage.changes?.at(-1);
    if (shown) window.__avatar.setVisual(shown);
    return true;
  })()`);
}

// Opens the call window in video mode from the main page and waits for its page and, unless
// `ownCallAtRest` is false, for the page's own call to come to rest. A profile that is not
// signed in has that call fail to connect ("error"); as it fails it closes its visual session,
// which empties the camera preview the fixture's session shares, and its error line reflows the
// stage. Until then neither the preview nor the portrait's place on the window holds still. A
// signed-in test that only needs the window passes `ownCallAtRest: false`: its call goes on.
export async function openVideoCall(client, { chatId = "chat-trip", ownCallAtRest = true } = {}) {
  const opened = await client.eval("main",
    `DesktopBridge.core.invoke("desktop_open_call", ${JSON.stringify({ chatId, mode: "video" })})`);
  if (!opened?.active) throw new Error(`the call window did not open: ${JSON.stringify(opened)}`);
  await client.waitLoad("call");
  if (!ownCallAtRest) return;
  await waitFor(client, `document.body.dataset.phase === "error" && !document.getElementById("call-error").hidden &&
    !document.getElementById("camera-preview").srcObject`,
  { label: "call", timeoutMs: 60_000, what: "the page's own call at rest" });
}
