// A call's eyes: the camera preview and the shared screen, a scene observer that shows the
// model changed frames while the user is silent, and the current pictures for each spoken turn.
// Nothing is recorded. Two generation counters fence every asynchronous step, so a capture,
// frame fetch or sample that outlives a camera or screen change drops its result.

import { createFrameThumbnails } from "./frame-thumbnail.js";
import { createSceneObserver, newHexId } from "./scene-change.js";
import { attr, text } from "../ui-locale.js";
import { collaborators } from "../page-utils.js";

const MAX_FRAME_PIXELS = 921600;
const MIN_FRAME_SIDE = 28;
const MAX_FRAME_CHARACTERS = 600000;
const SCREEN_REFRESH_MS = 500;
const LABEL_LIMIT = 80;
const LIMITS = {
  camera: { edge: 640, quality: 0.78 },
  screen: { edge: 1280, quality: 0.88 },
};
const FACING_WORDS = {
  user: ["front", "user", "фронт", "перед"],
  environment: ["back", "rear", "environment", "зад", "основ"],
};
const SWITCH_FALLBACK_ERRORS = new Set(["OverconstrainedError", "NotFoundError", "TypeError"]);

const nothing = () => {};

function failure(code) {
  return new Error(code);
}

// The size a picture is sent at: at most `edge` on its longer side and 921,600 pixels, never
// below 28 on either side.
export function frameSize(width, height, source) {
  const edge = LIMITS[source === "camera" ? "camera" : "screen"].edge;
  const scale = Math.min(1, edge / Math.max(width, height), Math.sqrt(MAX_FRAME_PIXELS / (width * height)));
  return {
    width: Math.max(MIN_FRAME_SIDE, Math.floor(width * scale)),
    height: Math.max(MIN_FRAME_SIDE, Math.floor(height * scale)),
  };
}

function jpegData(url) {
  const comma = url.indexOf(",");
  return comma >= 0 ? url.slice(comma + 1) : url;
}

function finiteBetween(value, low, high) {
  return typeof value === "number" && Number.isFinite(value) && value >= low && value <= high;
}

export function pointerFits(pointer) {
  if (!pointer || !finiteBetween(pointer.x, 0, 1) || !finiteBetween(pointer.y, 0, 1)) return false;
  if (pointer.width === undefined) return true;
  return (
    finiteBetween(pointer.width, 0, 1) && pointer.width > 0 &&
    finiteBetween(pointer.height, 0, 1) && pointer.height > 0 &&
    pointer.x + pointer.width <= 1 && pointer.y + pointer.height <= 1
  );
}

export function createVisualSession(given) {
  const {
    camera, screen, onChange, onError, screenAdapter, observe, cancelObservation, onObservation, cameraId,
    preferredFacing, mediaDevices, documentRef, timers, clock, now, randomUUID,
  } = collaborators("createVisualSession", given, {
    required: ["camera", "screen"],
    optional: {
      onChange: nothing,
      onError: nothing,
      screenAdapter: null,
      observe: null,
      cancelObservation: async () => {},
      onObservation: nothing,
      cameraId: () => "",
      preferredFacing: "",
      mediaDevices: globalThis.navigator?.mediaDevices,
      documentRef: globalThis.document,
      timers: globalThis,
      clock: undefined,
      now: () => Date.now(),
      randomUUID: undefined,
    },
  });
  let closed = false;
  let epoch = 0;
  let screenEpoch = 0;
  let cameraStream = null;
  let screenStream = null;
  let nativeScreen = false;
  let pending = false;
  let cameraPending = false;
  let facing = preferredFacing;
  let activeDevice = "";
  let selectedDevice = null;
  let latest = null;
  let refreshTimer = null;
  const sent = new Map();

  const thumbnails = createFrameThumbnails({ documentRef });

  const observer = observe
    ? createSceneObserver({
        sample: () => samples(),
        observe,
        cancel: cancelObservation,
        onState: onObservation,
        ...(clock ? { clock } : {}),
        timers,
        randomUUID,
        watching: () => Boolean(cameraStream || screenStream || nativeScreen),
      })
    : null;

  function state() {
    return {
      camera: Boolean(cameraStream),
      screen: Boolean(screenStream) || nativeScreen,
      pending,
      cameraPending,
      cameraFacing: facing,
      cameraDeviceId: activeDevice,
    };
  }
  const report = () => {
    observer?.wake();
    onChange(state());
  };
  const resetObserver = () => {
    if (observer && !closed) observer.reset().catch(() => {});
  };
  const stopTracks = (stream) => stream?.getTracks().forEach((track) => track.stop());

  function canvas(width, height) {
    const element = documentRef.createElement("canvas");
    element.width = width;
    element.height = height;
    return element;
  }

  function grab(video, source) {
    if (!video || !video.videoWidth || video.readyState < 2) throw failure("video_frame_not_ready");
    const size = frameSize(video.videoWidth, video.videoHeight, source);
    const picture = canvas(size.width, size.height);
    picture.getContext("2d").drawImage(video, 0, 0, size.width, size.height);
    const data = jpegData(picture.toDataURL("image/jpeg", LIMITS[source].quality));
    return { data, width: size.width, height: size.height, captured_at: now(), source };
  }

  const ready = (video) => Boolean(video && video.videoWidth && video.readyState >= 2);

  // --- camera -------------------------------------------------------------------------------

  function capture(video) {
    return mediaDevices.getUserMedia({
      audio: false,
      video: { width: { ideal: 640 }, height: { ideal: 480 }, frameRate: { ideal: 15, max: 24 }, ...video },
    });
  }

  function detachCamera() {
    const old = cameraStream;
    cameraStream = null;
    if (camera) camera.srcObject = null;
    sent.delete("camera");
    stopTracks(old);
  }

  async function attachCamera(stream, generation, requestedFacing) {
    if (closed || generation !== epoch) {
      stopTracks(stream);
      return false;
    }
    cameraStream = stream;
    camera.muted = true;
    camera.playsInline = true;
    camera.srcObject = stream;
    const track = stream.getVideoTracks()[0];
    const settings = track?.getSettings?.() ?? {};
    facing = settings.facingMode || requestedFacing || "";
    activeDevice = settings.deviceId || "";
    track?.addEventListener?.("ended", () => {
      if (cameraStream === stream) disableCamera();
    });
    try {
      await camera.play();
    } catch (error) {
      if (cameraStream === stream) detachCamera();
      else stopTracks(stream);
      throw error;
    }
    if (generation !== epoch || closed) {
      if (cameraStream === stream) detachCamera();
      else stopTracks(stream);
      return false;
    }
    return true;
  }

  async function enableCamera() {
    if (closed || cameraPending) return;
    const generation = ++epoch;
    cameraPending = true;
    resetObserver();
    detachCamera();
    report();
    try {
      const device = cameraId() || selectedDevice;
      let constraint = {};
      if (device) constraint = { deviceId: { exact: device } };
      else if (facing) constraint = { facingMode: { ideal: facing } };
      const stream = await capture(constraint);
      await attachCamera(stream, generation, facing);
    } finally {
      cameraPending = false;
      report();
    }
  }

  function disableCamera() {
    epoch += 1;
    resetObserver();
    detachCamera();
    report();
  }

  function labelMatches(label, target) {
    const lower = String(label || "").toLowerCase();
    return FACING_WORDS[target].some((word) => lower.includes(word));
  }

  async function switchCamera() {
    if (closed || cameraPending || !cameraStream) return;
    const generation = ++epoch;
    const previousDevice = activeDevice;
    const previousFacing = facing;
    const target = facing === "environment" ? "user" : "environment";
    cameraPending = true;
    resetObserver();
    detachCamera();
    report();
    const current = () => generation === epoch && !closed;
    try {
      let stream;
      try {
        stream = await capture({ facingMode: { exact: target } });
      } catch (error) {
        if (!current() || !SWITCH_FALLBACK_ERRORS.has(error?.name)) throw error;
        const inputs = (await mediaDevices.enumerateDevices()).filter(
          (device) => device.kind === "videoinput" && device.deviceId !== previousDevice,
        );
        const chosen = inputs.find((device) => labelMatches(device.label, target)) ?? (inputs.length === 1 ? inputs[0] : null);
        if (!chosen) throw failure("camera_switch_unavailable");
        stream = await capture({ deviceId: { exact: chosen.deviceId } });
      }
      const settings = stream.getVideoTracks()[0]?.getSettings?.() ?? {};
      if ((settings.facingMode && settings.facingMode !== target) || (settings.deviceId && settings.deviceId === previousDevice)) {
        stopTracks(stream);
        throw failure("camera_switch_unavailable");
      }
      if (await attachCamera(stream, generation, target)) selectedDevice = activeDevice || null;
    } catch (error) {
      if (current()) {
        try {
          const constraint = previousDevice ? { deviceId: { exact: previousDevice } } : previousFacing ? { facingMode: { ideal: previousFacing } } : {};
          await attachCamera(await capture(constraint), generation, previousFacing);
        } catch {
          // The previous camera may be gone too; the switch's own failure is the one to show.
        }
      }
      throw error;
    } finally {
      cameraPending = false;
      report();
    }
  }

  // --- screen -------------------------------------------------------------------------------

  function cancelRefresh() {
    if (refreshTimer !== null) timers.clearTimeout(refreshTimer);
    refreshTimer = null;
  }

  async function refresh(generation) {
    let frame;
    try {
      frame = await screenAdapter.frame();
    } catch (error) {
      if (generation !== screenEpoch) return;
      await disableScreen().catch(() => {});
      if (!closed) onError(error);
      return;
    }
    if (generation !== screenEpoch || closed) return;
    latest = frame;
    screen.src = `data:image/jpeg;base64,${frame.data}`;
    refreshTimer = timers.setTimeout(() => {
      refreshTimer = null;
      refresh(generation);
    }, SCREEN_REFRESH_MS);
  }

  async function enableScreen() {
    if (closed || pending || screenStream || nativeScreen) return;
    const generation = ++screenEpoch;
    pending = true;
    report();
    try {
      if (screenAdapter) {
        await screenAdapter.start();
        if (closed || generation !== screenEpoch) {
          await screenAdapter.stop();
          return;
        }
        nativeScreen = true;
        await refresh(generation);
      } else {
        if (typeof mediaDevices?.getDisplayMedia !== "function") throw failure("screen_capture_unsupported");
        const stream = await mediaDevices.getDisplayMedia({ audio: false, video: { frameRate: { ideal: 5, max: 10 } } });
        if (generation !== screenEpoch || closed) {
          stopTracks(stream);
          return;
        }
        screenStream = stream;
        screen.muted = true;
        screen.playsInline = true;
        screen.srcObject = stream;
        stream.getVideoTracks()[0]?.addEventListener?.("ended", () => {
          if (screenStream === stream) disableScreen();
        });
        await screen.play();
      }
    } catch (error) {
      if (generation === screenEpoch) {
        await disableScreen().catch(() => {});
        throw error;
      }
    } finally {
      pending = false;
      report();
    }
  }

  async function disableScreen() {
    screenEpoch += 1;
    resetObserver();
    cancelRefresh();
    const stream = screenStream;
    screenStream = null;
    stopTracks(stream);
    latest = null;
    sent.delete("screen");
    if (screen) {
      if ("srcObject" in screen) screen.srcObject = null;
      screen.removeAttribute?.("src");
    }
    const wasNative = nativeScreen;
    nativeScreen = false;
    report();
    if (wasNative) await screenAdapter.stop();
  }

  // --- frames -------------------------------------------------------------------------------

  async function frames() {
    if (closed) return [];
    if (observer) await observer.settle();
    const cameraGeneration = epoch;
    const screenGeneration = screenEpoch;
    const list = [];
    if (cameraStream && ready(camera)) list.push(grab(camera, "camera"));
    if (screenStream && ready(screen)) list.push(grab(screen, "screen"));
    if (nativeScreen) {
      try {
        const frame = await screenAdapter.frame();
        if (!closed && cameraGeneration === epoch && screenGeneration === screenEpoch && nativeScreen) {
          list.push({ ...frame, captured_at: frame.captured_at ?? now(), source: "screen" });
        }
      } catch (error) {
        if (screenGeneration === screenEpoch) {
          await disableScreen().catch(() => {});
          onError(error);
        }
      }
    }
    if (closed || cameraGeneration !== epoch || screenGeneration !== screenEpoch) return [];
    sent.clear();
    for (const frame of list) {
      if (!frame.id) frame.id = newHexId(randomUUID);
      if (typeof frame.data === "string" && frame.data.length > MAX_FRAME_CHARACTERS) throw failure("video_frame_too_large");
      sent.set(frame.source, frame);
    }
    return list;
  }

  // The call page draws pointers for whichever picture the model was shown, so a pointer is
  // resolved against the last sent frame of either source.
  function pointedFrame(pointer) {
    if (!pointerFits(pointer)) return null;
    for (const frame of sent.values()) if (frame.id === pointer.frame_id) return frame;
    return null;
  }

  async function samples() {
    const cameraGeneration = epoch;
    const screenGeneration = screenEpoch;
    const candidates = [];
    const still = () => !closed && cameraGeneration === epoch && screenGeneration === screenEpoch;
    const videoCandidate = (video, source) => ({
      source,
      sample: thumbnails.draw(video),
      frame: async () => {
        if (!still()) throw failure("video_source_changed");
        return { ...grab(video, source), id: newHexId(randomUUID) };
      },
    });
    if (cameraStream && ready(camera)) candidates.push(videoCandidate(camera, "camera"));
    if (screenStream && ready(screen)) candidates.push(videoCandidate(screen, "screen"));
    if (nativeScreen) {
      const frame = await screenAdapter.frame();
      if (!still()) return [];
      const sample = await thumbnails.fromJpeg(frame.data);
      if (!still()) return [];
      const withId = { ...frame, captured_at: frame.captured_at ?? now(), source: "screen", id: frame.id || newHexId(randomUUID) };
      candidates.push({ source: "screen", sample, frame: async () => withId });
    }
    return still() ? candidates : [];
  }

  async function pause() {
    disableCamera();
    await disableScreen();
    sent.clear();
  }

  async function close() {
    closed = true;
    // Stopping the camera's and the screen's tracks is slow in the engine; the caller's own
    // synchronous work (telling the window it ends) goes first.
    await null;
    await Promise.allSettled([pause(), observer ? observer.close() : Promise.resolve()]);
  }

  return {
    enableCamera,
    switchCamera,
    disableCamera,
    enableScreen,
    disableScreen,
    frames,
    pointedFrame,
    pause,
    close,
    activity: (phase) => observer?.activity(phase),
    get sessionId() {
      return observer && (cameraStream || screenStream || nativeScreen) ? observer.sessionId : undefined;
    },
    get observationStats() {
      return observer ? observer.stats : undefined;
    },
    get cameraEnabled() {
      return Boolean(cameraStream);
    },
    get screenEnabled() {
      return Boolean(screenStream) || nativeScreen;
    },
  };
}

// Draws the frame the model pointed at, with a point or a box and a label. Model text only ever
// reaches `textContent`.
export function showVisualPointer(container, frame, pointer) {
  const make = (tag, className) => {
    const element = container.ownerDocument.createElement(tag);
    if (className) element.className = className;
    return element;
  };
  container.replaceChildren();
  container.hidden = false;
  Object.assign(container.style, { position: "relative", overflow: "hidden", borderRadius: "10px", marginTop: "8px" });

  // The mark is placed in percentages of the box the picture fills exactly, never of a larger
  // box the picture is letterboxed in: a point near an edge would land beside the picture.
  const image = make("img", "pointer-frame");
  image.src = `data:image/jpeg;base64,${frame.data}`;
  attr(image, "alt", "Кадр, который видит Dov");
  image.style.display = "block";

  const mark = make("div", "pointer-mark");
  Object.assign(mark.style, {
    position: "absolute",
    left: `${pointer.x * 100}%`,
    top: `${pointer.y * 100}%`,
    pointerEvents: "none",
    color: "#fff",
    border: "2px solid #c4b5fd",
  });
  if (pointer.width !== undefined) {
    Object.assign(mark.style, {
      width: `${pointer.width * 100}%`,
      height: `${pointer.height * 100}%`,
      background: "rgba(124, 58, 237, 0.22)",
      borderRadius: "6px",
      boxSizing: "border-box",
    });
  } else {
    mark.textContent = "↖";
    Object.assign(mark.style, {
      fontSize: "20px",
      lineHeight: "1",
      padding: "4px 6px",
      borderRadius: "999px",
      background: "#7c3aed",
      transform: "translate(-15%, -15%)",
    });
  }

  const label = make("span", "pointer-label");
  if (typeof pointer.label === "string" && pointer.label) label.textContent = pointer.label.slice(0, LABEL_LIMIT);
  else text(label, "Dov");
  Object.assign(label.style, { position: "absolute", left: "8px", bottom: "8px" });

  const wrapper = make("div", "pointed-frame");
  wrapper.append(image, mark, label);
  if (container.classList.contains("call-pointer")) {
    // The stage sizes the frame to the largest box of the picture's proportions that fits.
    const stage = make("div", "pointed-stage");
    wrapper.style.setProperty("--frame-ratio", String(frame.width / frame.height));
    stage.append(wrapper);
    const back = make("button", "pointer-return");
    back.type = "button";
    text(back, "Кадр ответа · Вернуться к трансляции");
    back.addEventListener("click", () => {
      container.hidden = true;
      container.replaceChildren();
    });
    container.append(stage, back);
  } else {
    // A dialog: the picture keeps its proportions under a height limit and the frame shrinks
    // to it, so a tall picture is not cut and the mark stays on it.
    Object.assign(wrapper.style, { position: "relative", width: "fit-content", maxWidth: "100%", margin: "0 auto" });
    Object.assign(image.style, { maxWidth: "100%", maxHeight: "60vh", width: "auto", height: "auto" });
    container.append(wrapper);
  }
}
