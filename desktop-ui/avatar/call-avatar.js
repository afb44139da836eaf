// The portrait's place in the call window: on or off per call mode, its quality, loading and
// retrying, and which stage and previews show. A portrait that arrives after the module was
// disposed, or after a newer load began, is thrown away at once.

import { text } from "../ui-locale.js";
import { collaborators } from "../page-utils.js";

const STORAGE_KEY = "yuvo.call.avatar";
const QUALITIES = ["auto", "eco", "high"];
const NOTES = {
  ready: "Внешность и движения обрабатываются на вашем устройстве.",
  loading: "Подготавливаю образ Dad…",
  unavailable: "Аватар временно недоступен. Звук и разговор продолжают работать.",
};

function readPreference(storage) {
  try {
    const value = JSON.parse(storage.getItem(STORAGE_KEY) ?? "{}");
    return value && typeof value === "object" && !Array.isArray(value) ? value : {};
  } catch {
    return {};
  }
}

export function avatarPreference(stored, mode) {
  return {
    enabled: typeof stored[mode] === "boolean" ? stored[mode] : mode === "video",
    quality: QUALITIES.includes(stored.quality) ? stored.quality : "auto",
  };
}

export function setupCallAvatar(given) {
  const { player, mode, documentRef, windowRef, storage, ResizeObserverRef, loadAvatar, avatarOptions } =
    collaborators("setupCallAvatar", given, {
      required: ["player", "mode"],
      optional: {
        documentRef: globalThis.document,
        windowRef: globalThis.window,
        storage: globalThis.localStorage,
        ResizeObserverRef: globalThis.ResizeObserver,
        loadAvatar: () => import("./avatar-renderer.js"),
        avatarOptions: {},
      },
    });
  const byId = (id) => {
    const element = documentRef.getElementById(id);
    if (!element) throw new Error(`setupCallAvatar: #${id} is missing`);
    return element;
  };
  const el = {
    videoStage: byId("video-stage"),
    host: byId("avatar-stage"),
    fallback: byId("avatar-fallback"),
    enabled: byId("avatar-enabled"),
    quality: byId("avatar-quality"),
    note: byId("avatar-note"),
    retry: byId("avatar-retry"),
    voiceStage: byId("voice-stage"),
    label: byId("avatar-label"),
    selfPreview: byId("self-preview"),
    cameraPreview: byId("camera-preview"),
    screenPreview: byId("screen-preview"),
    placeholder: byId("video-placeholder"),
    previewLabel: byId("preview-label"),
  };

  const stored = readPreference(storage);
  let { enabled, quality } = avatarPreference(stored, mode);
  el.enabled.checked = enabled;
  el.quality.value = quality;

  let portrait = null;
  let loading = false;
  let generation = 0;
  let disposed = false;
  let background = false;
  let phase = "";
  let visual = { camera: false, screen: false, cameraFacing: "" };
  const removers = [];
  const listen = (target, name, handler) => {
    target.addEventListener(name, handler);
    removers.push(() => target.removeEventListener(name, handler));
  };

  function save() {
    try {
      storage.setItem(STORAGE_KEY, JSON.stringify({ ...stored, [mode]: enabled, quality }));
    } catch {
      // Without storage the choice lasts for this call only.
    }
  }

  function status(value) {
    el.host.dataset.state = value;
    el.fallback.hidden = value === "ready";
    text(el.note, value === "ready" ? NOTES.ready : value === "loading" ? NOTES.loading : NOTES.unavailable);
    el.retry.hidden = !(value === "error" || value === "lost");
  }

  const showing = () => enabled && !background && !disposed;

  async function load() {
    if (disposed || loading || portrait || !enabled) return;
    const mine = ++generation;
    loading = true;
    status("loading");
    try {
      const { createAvatar } = await loadAvatar();
      const made = await createAvatar(el.host, player, {
        ...avatarOptions,
        quality,
        onStatus: (value) => {
          if (mine === generation && !disposed) status(value);
        },
      });
      if (disposed || mine !== generation) {
        made?.dispose();
        return;
      }
      portrait = made;
      portrait.setPhase(phase);
      portrait.setQuality(quality);
      portrait.setVisible(showing());
    } catch {
      if (mine === generation && !disposed) status("error");
    } finally {
      if (mine === generation) loading = false;
    }
  }

  function sync() {
    if (disposed) return;
    const camera = Boolean(visual.camera);
    el.videoStage.hidden = !(mode === "video" || enabled);
    el.voiceStage.hidden = !el.videoStage.hidden;
    el.videoStage.classList.toggle("with-avatar", enabled);
    el.videoStage.classList.remove("sharing");
    el.host.hidden = !enabled;
    el.label.hidden = !enabled;
    el.selfPreview.hidden = !camera;
    el.cameraPreview.hidden = !camera;
    el.previewLabel.hidden = !camera;
    el.screenPreview.hidden = true;
    el.placeholder.hidden = camera || Boolean(visual.screen);
    text(el.previewLabel, visual.cameraFacing === "environment" ? "Основная" : "Вы");
    el.quality.disabled = !enabled;
    const visible = showing();
    player.visualizationEnabled = visible;
    portrait?.setVisible(visible);
    if (visible && !portrait) load();
  }

  listen(el.enabled, "change", () => {
    enabled = Boolean(el.enabled.checked);
    save();
    sync();
  });
  listen(el.quality, "change", () => {
    quality = QUALITIES.includes(el.quality.value) ? el.quality.value : "auto";
    save();
    portrait?.setQuality(quality);
    sync();
  });
  listen(el.retry, "click", () => {
    portrait?.dispose();
    portrait = null;
    loading = false;
    generation += 1;
    load();
  });
  const setBackground = (value) => {
    background = value;
    sync();
  };
  if (windowRef) {
    listen(windowRef, "app-background", () => setBackground(true));
    listen(windowRef, "app-foreground", () => setBackground(false));
  }
  listen(documentRef, "visibilitychange", () => setBackground(documentRef.visibilityState === "hidden"));

  let resizeObserver = null;
  if (ResizeObserverRef) {
    resizeObserver = new ResizeObserverRef(() => {
      el.videoStage.style.setProperty("--stage-height", `${el.videoStage.clientHeight}px`);
    });
    resizeObserver.observe(el.videoStage);
  }

  sync();

  return {
    setVisual(value) {
      visual = { ...visual, ...value };
      sync();
    },
    setPhase(value) {
      phase = value;
      portrait?.setPhase(value);
    },
    clear() {
      portrait?.clear();
    },
    dispose() {
      if (disposed) return;
      disposed = true;
      resizeObserver?.disconnect();
      generation += 1;
      player.visualizationEnabled = false;
      portrait?.dispose();
      portrait = null;
      for (const remove of removers.splice(0)) remove();
    },
  };
}
