// The WebGL portrait: three aligned stills of the persona, one pass per frame. The mouth blends
// towards the open or rounded still as the played speech asks, the eyes towards the closed
// still when blinking, and the head sways a little. Nothing is drawn while hidden or lost.
//
// Of the open and rounded stills only the mouth and eye areas are ever sampled, so only those
// areas become textures, and no decoded still is kept once uploaded: a lost context that comes
// back decodes them again.

import { SpeechPose } from "./speech-pose.js";
import { attr } from "../ui-locale.js";

const REGION_KEYS = ["mouthRect", "expressionMouth", "roundedMouth", "eyeRect", "expressionEyes"];
const IMAGE_ROLES = ["portrait", "expression", "rounded"];
// The textures, one per texture unit in this order: the whole base still, then the areas of the
// other stills the patches read (`null`: the whole still).
const TEXTURES = [
  { sampler: "portrait", image: 0, region: null },
  { sampler: "expressionMouthPatch", image: 1, region: "expressionMouth" },
  { sampler: "roundedMouthPatch", image: 2, region: "roundedMouth" },
  { sampler: "expressionEyesPatch", image: 1, region: "expressionEyes" },
];
const IMAGE_NAME = /^[A-Za-z0-9_.-]+\.(png|webp)$/;
const MOBILE = /Android|iPhone|iPad/;
const AUTO_START_DENSITY = 1.25;
const AUTO_MIN_DENSITY = 0.75;
const AUTO_STEP = 0.2;
const AUTO_WINDOW = 120;
const AUTO_SLOW_LIMIT = 35;
const BLINK_PERIOD = 5.73;
// Below these levels the mouth and eye patches blend in with weight zero.
const MOUTH_FROM = 0.08;
const EYES_FROM = 0.32;

// Software GL runs the fragment shader for every pixel of every frame, so nothing that is the
// same for the whole frame is worked out there: the head's sway depends on the time alone and
// is computed per vertex.
export const VERTEX_SHADER = `
attribute vec2 position;
uniform float time;
uniform float motion;
varying vec2 screen;
varying vec3 sway;
void main() {
  screen = position * 0.5 + 0.5;
  sway = motion * vec3(0.004 * sin(0.43 * time) + 0.002 * sin(0.21 * time),
                       0.0014 * sin(1.35 * time), 0.0008 * sin(0.63 * time));
  gl_Position = vec4(position, 0.0, 1.0);
}`;

// Built twice: with PATCHES defined for frames where the mouth or the eyes blend in, and without
// for the rest, where their weights are zero and the patches would change no pixel. Software GL
// runs both sides of a branch, so leaving the patches out is the only way not to pay for them.
export const FRAGMENT_SHADER = `
precision mediump float;
varying vec2 screen;
varying vec3 sway;
uniform sampler2D portrait;
uniform sampler2D expressionMouthPatch;
uniform sampler2D roundedMouthPatch;
uniform sampler2D expressionEyesPatch;
uniform vec4 expressionMouthCrop;
uniform vec4 roundedMouthCrop;
uniform vec4 expressionEyesCrop;
uniform vec2 assetSize;
uniform vec2 viewport;
uniform vec4 framing;
uniform vec4 mouthRect;
uniform vec4 expressionMouth;
uniform vec4 roundedMouth;
uniform vec4 eyeRect;
uniform vec4 expressionEyes;
uniform float voice;
uniform float roundness;
uniform float blink;
uniform float corner;

// Transparent black outside the image, as a factor rather than an early return, which software
// GL would turn into a masked fetch.
vec4 sampleAt(sampler2D image, vec2 p) {
  vec2 inside = step(vec2(0.0), p) * step(p, vec2(1.0));
  return texture2D(image, vec2(p.x, 1.0 - p.y)) * (inside.x * inside.y);
}

// Where the point p of rect a lands in rect b of another still, as a place in the texture
// cropped from that still at crop (all in fractions of the still).
vec2 patch(vec2 p, vec4 a, vec4 b, vec4 crop) {
  return (b.xy + (p - a.xy) / a.zw * b.zw - crop.xy) / crop.zw;
}

float mask(vec2 p, vec4 r) {
  vec2 q = (p - r.xy) / r.zw;
  vec2 edge = smoothstep(0.0, 0.18, q) * smoothstep(0.0, 0.18, 1.0 - q);
  return edge.x * edge.y;
}

void main() {
  float imageAspect = assetSize.x / assetSize.y;
  float viewAspect = viewport.x / viewport.y;
  float u = (screen.x - 0.5) * (viewAspect / imageAspect) * framing.w + 0.5;
  float v = (1.0 - screen.y) * framing.w + framing.y;

  float head = 1.0 - smoothstep(0.43, 0.58, v);
  // The angle stays within 0.006 rad, where two terms of each series are exact to float precision.
  float a = sway.x * head;
  float cosA = 1.0 - 0.5 * a * a;
  float sinA = a - a * a * a / 6.0;
  vec2 d = vec2(u - 0.5, v - 0.49);
  u = 0.5 + cosA * d.x + sinA * d.y;
  v = 0.49 - sinA * d.x + cosA * d.y;
  v += sway.y * (1.0 - head) + sway.z * head;
  vec2 p = vec2(u, v);

  vec4 color = sampleAt(portrait, p);
#ifdef PATCHES
  vec4 mouth = mix(sampleAt(expressionMouthPatch, patch(p, mouthRect, expressionMouth, expressionMouthCrop)),
                   sampleAt(roundedMouthPatch, patch(p, mouthRect, roundedMouth, roundedMouthCrop)), roundness);
  color = mix(color, mouth, mask(p, mouthRect) * smoothstep(${MOUTH_FROM.toFixed(2)}, 0.48, voice));
  vec4 eyes = sampleAt(expressionEyesPatch, patch(p, eyeRect, expressionEyes, expressionEyesCrop));
  color = mix(color, eyes, mask(p, eyeRect) * smoothstep(${EYES_FROM.toFixed(2)}, 0.82, blink));
#endif

  float bottom = framing.y + framing.w;
  color.a *= smoothstep(0.0, 0.13, u) * smoothstep(0.0, 0.13, 1.0 - u);
  color.a *= 1.0 - smoothstep(bottom - 0.13, bottom, v);
  vec2 px = screen * viewport;
  vec2 beyond = max(vec2(corner) - min(px, viewport - px), 0.0);
  color.a *= 1.0 - step(0.5, corner) * smoothstep(corner - 1.0, corner, length(beyond));
  gl_FragColor = color;
}`;

// Whether a frame needs the mouth and eye patches: only while one of them blends in.
export function needsPatches(voice, blink) {
  return voice > MOUTH_FROM || blink > EYES_FROM;
}

// Every 5.73 s the eyes close fully, open, and close to 0.65 once more.
export function blinkAt(seconds) {
  const b = ((seconds % BLINK_PERIOD) + BLINK_PERIOD) % BLINK_PERIOD;
  if (b < 0.12) return Math.sin((Math.PI * b) / 0.12);
  if (b > 0.27 && b < 0.37) return 0.65 * Math.sin((Math.PI * (b - 0.27)) / 0.1);
  return 0;
}

export function validImageName(name) {
  return typeof name === "string" && IMAGE_NAME.test(name);
}

// The pixels of a still that a region [x, y, width, height] (fractions of the still) needs, one
// more on each side so that filtering at its edge reads the same neighbours as the whole still
// would, within the still; `uniform` is the same rectangle in fractions. Whole pixels keep the
// cropped texture's texels exactly on the whole still's.
export function patchCrop(region, width, height) {
  const x = Math.max(0, Math.floor(region[0] * width) - 1);
  const y = Math.max(0, Math.floor(region[1] * height) - 1);
  const right = Math.min(width, Math.ceil((region[0] + region[2]) * width) + 1);
  const bottom = Math.min(height, Math.ceil((region[1] + region[3]) * height) + 1);
  const pixels = { x, y, width: right - x, height: bottom - y };
  return { pixels, uniform: [x / width, y / height, pixels.width / width, pixels.height / height] };
}

export function targetRate({ mobile, quality, reducedMotion }) {
  return mobile || quality === "eco" || reducedMotion ? 30 : 60;
}

export function densityFor(quality, autoDensity, devicePixelRatio) {
  if (quality === "eco") return 0.85;
  if (quality === "high") return Math.min(1.75, devicePixelRatio);
  return Math.min(autoDensity, devicePixelRatio);
}

export function canvasSize(hostWidth, hostHeight, density) {
  if (hostWidth < 1 || hostHeight < 1) return null;
  return { width: Math.max(1, Math.round(hostWidth * density)), height: Math.max(1, Math.round(hostHeight * density)) };
}

// The rounding of the stage's corners the portrait draws itself, from the host's
// "--portrait-corner" (CSS pixels). A rounded clip of the page around the canvas would make the
// compositor mask the canvas on every frame, which in software GL costs more than the portrait.
export function cornerRadius(host) {
  const style = host.ownerDocument?.defaultView?.getComputedStyle?.(host);
  const value = Number.parseFloat(style?.getPropertyValue("--portrait-corner") ?? "");
  return Number.isFinite(value) && value > 0 ? value : 0;
}

// Lowers the automatic density step by step while frames come slowly: from the 240th frame on,
// every 120 frames with more than 35 slow ones drop it by 0.2, not below 0.75.
export function createDensityTracker(start = AUTO_START_DENSITY) {
  let density = start;
  let frames = 0;
  let slow = 0;
  return {
    get density() {
      return density;
    },
    frame(dt, rate) {
      frames += 1;
      if (frames > AUTO_WINDOW && dt > 1.7 / rate) slow += 1;
      if (frames >= 2 * AUTO_WINDOW && frames % AUTO_WINDOW === 0) {
        const lower = slow > AUTO_SLOW_LIMIT && density > AUTO_MIN_DENSITY;
        slow = 0;
        if (lower) {
          density = Math.max(AUTO_MIN_DENSITY, Math.round((density - AUTO_STEP) * 100) / 100);
          return true;
        }
      }
      return false;
    },
  };
}

// Follows `target` with the time constant `tau` (seconds).
const follow = (value, target, dt, tau) => value + (target - value) * (1 - Math.exp(-dt / tau));

// A decoded still the renderer lets go of once uploaded (`close`): without its source the
// element no longer holds the decoded pixels, whenever the collector gets round to it. The
// engine's own image loader decodes it; a bitmap read from the file as a blob, drawn whole
// through a canvas, left some 20 MB more resident in the allocator's heap.
function defaultLoadImage(url) {
  const image = new Image();
  image.decoding = "async";
  image.src = url;
  image.close = () => image.removeAttribute("src");
  return image.decode().then(() => image);
}

const sizeOf = (image) => ({ width: image.naturalWidth || image.width, height: image.naturalHeight || image.height });

function compile(gl, type, source) {
  const shader = gl.createShader(type);
  gl.shaderSource(shader, source);
  gl.compileShader(shader);
  if (!gl.getShaderParameter(shader, gl.COMPILE_STATUS)) {
    const log = gl.getShaderInfoLog(shader) || "shader compilation failed";
    gl.deleteShader(shader);
    throw new Error(log);
  }
  return shader;
}

export async function createPortrait(host, player, config, options = {}) {
  const {
    quality: startQuality = "auto",
    onStatus = () => {},
    baseUrl = new URL(".", import.meta.url),
    loadImage = defaultLoadImage,
    timers = globalThis,
    clock = () => globalThis.performance.now(),
    matchMedia = (query) => globalThis.matchMedia(query),
    ResizeObserverRef = globalThis.ResizeObserver,
    documentRef = host.ownerDocument,
    userAgent = globalThis.navigator?.userAgent ?? "",
    devicePixelRatio = () => globalThis.devicePixelRatio || 1,
  } = options;

  const canvas = documentRef.createElement("canvas");
  canvas.setAttribute("role", "img");
  attr(canvas, "aria-label", "Dov — анимированный собеседник");
  host.append(canvas);
  host.classList.add("hologram", "portrait");
  const gl = canvas.getContext("webgl", {
    alpha: true,
    antialias: false,
    premultipliedAlpha: false,
    powerPreference: "low-power",
    preserveDrawingBuffer: false,
  });
  if (!gl) {
    canvas.remove();
    throw new Error("avatar_webgl_unavailable");
  }

  const mobile = MOBILE.test(userAgent);
  const motionQuery = matchMedia("(prefers-reduced-motion: reduce)");
  const pose = new SpeechPose();
  const density = createDensityTracker();
  let quality = startQuality;
  let disposed = false;
  let lost = false;
  let visible = true;
  let phase = "";
  let frameId = null;
  let lastDrawn = null;
  let cornerPx = 0;
  let talking = 0;
  let rounded = 0;
  let resources = null;
  // The base still's size and each texture's crop, known once the stills were first decoded.
  let assetSize = null;
  let crops = null;
  const listeners = [];
  const listen = (target, name, handler) => {
    target.addEventListener(name, handler);
    listeners.push(() => target.removeEventListener(name, handler));
  };

  function link(vertexSource, fragmentSource) {
    const vertex = compile(gl, gl.VERTEX_SHADER, vertexSource);
    let fragment;
    try {
      fragment = compile(gl, gl.FRAGMENT_SHADER, fragmentSource);
    } catch (error) {
      gl.deleteShader(vertex);
      throw error;
    }
    const program = gl.createProgram();
    gl.attachShader(program, vertex);
    gl.attachShader(program, fragment);
    gl.bindAttribLocation(program, 0, "position");
    gl.linkProgram(program);
    gl.deleteShader(vertex);
    gl.deleteShader(fragment);
    if (!gl.getProgramParameter(program, gl.LINK_STATUS)) {
      const log = gl.getProgramInfoLog(program) || "shader linking failed";
      gl.deleteProgram(program);
      throw new Error(log);
    }
    const uniform = (name) => gl.getUniformLocation(program, name);
    gl.useProgram(program);
    TEXTURES.forEach((texture, unit) => {
      gl.uniform1i(uniform(texture.sampler), unit);
      if (texture.region) gl.uniform4f(uniform(`${texture.region}Crop`), ...crops[unit].uniform);
    });
    gl.uniform2f(uniform("assetSize"), assetSize.width, assetSize.height);
    gl.uniform4f(uniform("framing"), ...config.framing);
    for (const key of REGION_KEYS) gl.uniform4f(uniform(key), ...config.regions[key]);
    return {
      program,
      time: uniform("time"),
      motion: uniform("motion"),
      voice: uniform("voice"),
      roundness: uniform("roundness"),
      blink: uniform("blink"),
      viewport: uniform("viewport"),
      corner: uniform("corner"),
    };
  }

  // Uploads the whole still as it is and each patch's area through one scratch canvas, emptied
  // afterwards.
  function upload(textures, images) {
    const scratch = documentRef.createElement("canvas");
    try {
      let context = null;
      TEXTURES.forEach((texture, unit) => {
        gl.activeTexture(gl.TEXTURE0 + unit);
        gl.bindTexture(gl.TEXTURE_2D, textures[unit]);
        const image = images[texture.image];
        if (!texture.region) {
          gl.texImage2D(gl.TEXTURE_2D, 0, gl.RGBA, gl.RGBA, gl.UNSIGNED_BYTE, image);
          return;
        }
        context ??= scratch.getContext("2d", { willReadFrequently: true });
        if (!context) throw new Error("avatar_canvas_unavailable");
        const { x, y, width, height } = crops[unit].pixels;
        scratch.width = width;
        scratch.height = height;
        context.clearRect(0, 0, width, height);
        context.drawImage(image, x, y, width, height, 0, 0, width, height);
        gl.texImage2D(gl.TEXTURE_2D, 0, gl.RGBA, gl.RGBA, gl.UNSIGNED_BYTE, scratch);
      });
    } finally {
      scratch.width = 0;
      scratch.height = 0;
    }
  }

  // Builds the programs and textures from the decoded stills and closes them, made or not: the
  // textures are all the portrait keeps.
  function build(images) {
    try {
      buildFrom(images);
    } finally {
      for (const image of images) image.close?.();
    }
  }

  function buildFrom(images) {
    const programs = [];
    try {
      programs.push(link(VERTEX_SHADER, FRAGMENT_SHADER));
      programs.push(link(VERTEX_SHADER, `#define PATCHES\n${FRAGMENT_SHADER}`));
    } catch (error) {
      for (const shading of programs) gl.deleteProgram(shading.program);
      throw error;
    }
    const buffer = gl.createBuffer();
    gl.bindBuffer(gl.ARRAY_BUFFER, buffer);
    gl.bufferData(gl.ARRAY_BUFFER, new Float32Array([-1, -1, 1, -1, -1, 1, -1, 1, 1, -1, 1, 1]), gl.STATIC_DRAW);
    gl.enableVertexAttribArray(0);
    gl.vertexAttribPointer(0, 2, gl.FLOAT, false, 0, 0);
    gl.pixelStorei(gl.UNPACK_FLIP_Y_WEBGL, true);
    const textures = TEXTURES.map((_, unit) => {
      const texture = gl.createTexture();
      gl.activeTexture(gl.TEXTURE0 + unit);
      gl.bindTexture(gl.TEXTURE_2D, texture);
      gl.texParameteri(gl.TEXTURE_2D, gl.TEXTURE_WRAP_S, gl.CLAMP_TO_EDGE);
      gl.texParameteri(gl.TEXTURE_2D, gl.TEXTURE_WRAP_T, gl.CLAMP_TO_EDGE);
      gl.texParameteri(gl.TEXTURE_2D, gl.TEXTURE_MIN_FILTER, gl.LINEAR);
      gl.texParameteri(gl.TEXTURE_2D, gl.TEXTURE_MAG_FILTER, gl.LINEAR);
      return texture;
    });
    // The pixels are straight alpha; the page composites the transparent canvas.
    gl.clearColor(0, 0, 0, 0);
    const [plain, patched] = programs;
    resources = { plain, patched, current: patched, buffer, textures };
    try {
      upload(textures, images);
    } catch (error) {
      release();
      throw error;
    }
  }

  function release() {
    if (!resources) return;
    for (const texture of resources.textures) gl.deleteTexture(texture);
    gl.deleteBuffer(resources.buffer);
    gl.deleteProgram(resources.plain.program);
    gl.deleteProgram(resources.patched.program);
    resources = null;
  }

  function resize() {
    const width = host.clientWidth;
    const height = host.clientHeight;
    const size = canvasSize(width, height, densityFor(quality, density.density, devicePixelRatio()));
    if (!size) return;
    if (canvas.width !== size.width) canvas.width = size.width;
    if (canvas.height !== size.height) canvas.height = size.height;
    cornerPx = cornerRadius(host) * (size.width / width);
  }

  const reducedMotion = () => Boolean(motionQuery?.matches);
  const hiddenDocument = () => documentRef.visibilityState === "hidden";
  const mayDraw = () => !disposed && !lost && visible && !hiddenDocument() && resources;

  // Frames come from a timer at the portrait's own rate, not from animation frames: while a page
  // asks for animation frames without pause, the engine leaves out the collector's timed passes
  // (and is slow to take them up again once it stops asking). The detector's per-frame garbage,
  // over a megabyte a second while the microphone runs, then piled up for the whole call.
  function stop() {
    if (frameId !== null) timers.clearTimeout(frameId);
    frameId = null;
  }

  function start() {
    if (frameId !== null || !mayDraw()) return;
    lastDrawn = null;
    frameId = timers.setTimeout(draw, 0);
  }

  function draw() {
    frameId = null;
    if (!mayDraw()) return;
    const now = clock();
    const rate = targetRate({ mobile, quality, reducedMotion: reducedMotion() });
    frameId = timers.setTimeout(draw, 1000 / rate);
    if (lastDrawn !== null && now - lastDrawn < 1000 / rate - 1) return;
    const dt = lastDrawn === null ? 0.08 : Math.min(0.08, Math.max(0.001, (now - lastDrawn) / 1000));
    lastDrawn = now;
    if (quality === "auto" && density.frame(dt, rate)) resize();

    const weights = player.paused ? [0, 0, 0, 0, 0] : pose.pose(player.id, now);
    const sum = weights.reduce((total, value) => total + value, 0);
    talking = follow(talking, Math.min(1, 2.4 * Math.max(...weights)), dt, 0.035);
    const roundTarget = sum > 0.01 ? Math.min(1, (1.5 * (weights[2] + weights[4])) / sum) : 0;
    rounded = follow(rounded, roundTarget, dt, 0.06);

    const t = now / 1000;
    const still = reducedMotion();
    const voice = talking < 0.002 ? 0 : talking;
    const blink = still ? 0 : blinkAt(t);
    const shading = needsPatches(voice, blink) ? resources.patched : resources.plain;
    if (shading !== resources.current) gl.useProgram(shading.program);
    resources.current = shading;
    gl.viewport(0, 0, canvas.width, canvas.height);
    gl.uniform2f(shading.viewport, canvas.width, canvas.height);
    gl.uniform1f(shading.corner, cornerPx);
    gl.uniform1f(shading.time, t);
    gl.uniform1f(shading.motion, still ? 0 : phase === "waiting" ? 0.65 : 1);
    gl.uniform1f(shading.voice, voice);
    gl.uniform1f(shading.roundness, rounded);
    gl.uniform1f(shading.blink, blink);
    gl.clear(gl.COLOR_BUFFER_BIT);
    gl.drawArrays(gl.TRIANGLES, 0, 6);
  }

  function dispose() {
    if (disposed) return;
    disposed = true;
    stop();
    for (const remove of listeners.splice(0)) remove();
    release();
    gl.getExtension("WEBGL_lose_context")?.loseContext();
    canvas.remove();
  }

  // The three stills decoded, checked against the context's limit; each is closed if this fails.
  async function loadStills() {
    const names = IMAGE_ROLES.map((role) => config.images?.[role]);
    for (const name of names) if (!validImageName(name)) throw new Error("avatar_asset");
    const settled = await Promise.allSettled(names.map((name) => loadImage(new URL(name, baseUrl).href)));
    const loaded = settled.filter((entry) => entry.status === "fulfilled").map((entry) => entry.value);
    try {
      const failed = settled.find((entry) => entry.status === "rejected");
      if (failed) throw failed.reason;
      const maxTexture = gl.getParameter(gl.MAX_TEXTURE_SIZE);
      for (const image of loaded) {
        const { width, height } = sizeOf(image);
        if (Math.max(width, height) > maxTexture) throw new Error("avatar_texture_size");
      }
    } catch (error) {
      for (const image of loaded) image.close?.();
      throw error;
    }
    return loaded;
  }

  try {
    const loaded = await loadStills();
    if (disposed) {
      for (const image of loaded) image.close?.();
      return null;
    }
    assetSize = sizeOf(loaded[0]);
    crops = TEXTURES.map((texture) => {
      const { width, height } = sizeOf(loaded[texture.image]);
      return patchCrop(texture.region ? config.regions[texture.region] : [0, 0, 1, 1], width, height);
    });
    build(loaded);
    const aspect = assetSize.width / assetSize.height / config.framing[3];
    host.parentElement?.style.setProperty("--portrait-aspect", String(aspect));
    resize();
  } catch (error) {
    dispose();
    throw error;
  }

  if (ResizeObserverRef) {
    const observer = new ResizeObserverRef(() => resize());
    observer.observe(host);
    listeners.push(() => observer.disconnect());
  }
  listen(canvas, "webglcontextlost", (event) => {
    event.preventDefault();
    lost = true;
    pose.clear();
    stop();
    resources = null;
    onStatus("lost");
  });
  listen(canvas, "webglcontextrestored", async () => {
    try {
      const loaded = await loadStills();
      if (disposed || resources) {
        for (const image of loaded) image.close?.();
        return;
      }
      build(loaded);
      lost = false;
      onStatus("ready");
      start();
    } catch {
      if (!disposed) onStatus("error");
    }
  });
  listen(documentRef, "visibilitychange", () => {
    pose.clear();
    if (hiddenDocument()) stop();
    else start();
  });
  listen(player, "audiostate", (event) => {
    if (!visible || hiddenDocument()) return;
    try {
      pose.accept(event.detail?.generationId, event.detail?.state, clock());
    } catch {
      pose.clear();
    }
  });
  for (const name of ["audioclear", "ended", "error"]) listen(player, name, () => pose.clear());

  onStatus("ready");
  start();

  return {
    setPhase(value) {
      phase = value;
    },
    setVisible(value) {
      const next = Boolean(value);
      if (next === visible) return;
      visible = next;
      pose.clear();
      if (visible) start();
      else stop();
    },
    setQuality(value) {
      quality = ["auto", "eco", "high"].includes(value) ? value : "auto";
      resize();
    },
    clear() {
      pose.clear();
    },
    dispose,
    // Read by tests and the benchmark: the density the automatic quality settled at.
    get density() {
      return densityFor(quality, density.density, devicePixelRatio());
    },
  };
}
