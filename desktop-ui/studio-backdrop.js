// The backdrop picture of the workspace and the entry panels is vector art with a noise filter
// and a masked grid. The engine draws it again for every repaint it shows through, ~20 ms for
// a whole window even when warm, and a live answer repaints the transcript above it on every
// frame. Drawn once into a CSS canvas (`-webkit-canvas()`) at the size it shows, it is copied
// instead. Until the copy exists, and where the engine has no CSS canvases, the picture itself
// stays in place.
//
// The picture is let go once its copy is drawn, and the entry panels show the copy too: the
// engine keeps everything it needs to draw the vector picture again (some 30 MB at a desktop
// window's size) for as long as an image or a shown box still uses it. A theme change or a
// resize loads it again, from the page's own files.
export const BACKDROP_CANVAS = "studio-backdrop";
export const BACKDROP_IMAGE = `-webkit-canvas(${BACKDROP_CANVAS})`;
// A resize redraws once the window has kept its size this long; meanwhile the last copy is
// scaled, which keeps the framing and only loses some sharpness.
export const SETTLE_MS = 200;

const PICTURE_WIDTH = 1600;
const PICTURE_HEIGHT = 1000;

// Pixel size of the whole picture scaled to cover a box of `width` × `height` CSS pixels (as
// background-size: cover does), so the style sheet centres and crops the copy exactly as it
// does the picture; null for a box that does not show.
export function backdropSize(width, height, pixelRatio) {
  if (!(width > 0 && height > 0 && pixelRatio > 0)) return null;
  const scale = Math.max(width / PICTURE_WIDTH, height / PICTURE_HEIGHT) * pixelRatio;
  return { width: Math.ceil(PICTURE_WIDTH * scale), height: Math.ceil(PICTURE_HEIGHT * scale) };
}

// The address in a computed `url(...)` value, or "" for anything else.
export function pictureAddress(value) {
  const match = /^url\(\s*(?:"([^"]*)"|'([^']*)'|([^"')\s]*))\s*\)$/.exec(String(value ?? "").trim());
  return match ? (match[1] ?? match[2] ?? match[3] ?? "") : "";
}

function decodePicture(address) {
  const image = new Image();
  image.src = address;
  return image.decode().then(() => image);
}

// Without an address the image no longer uses the picture, without waiting for a collection.
function releasePicture(image) {
  image.removeAttribute("src");
}

export function installStudioBackdrop({
  documentRef = document,
  windowRef = window,
  timers = window,
  ResizeObserverRef = window.ResizeObserver,
  loadPicture = decodePicture,
  dropPicture = releasePicture,
} = {}) {
  const surfaces = [...documentRef.querySelectorAll(".workspace, .entry-panel")];
  if (surfaces.length === 0 || typeof documentRef.getCSSCanvasContext !== "function" || !ResizeObserverRef) {
    return { refresh() {}, stop() {} };
  }
  // Pictures loading, or loaded and waiting for a box to show in.
  const pictures = new Map();
  let drawn = null;
  let settleTimer = null;
  let stopped = false;

  const wantedAddress = () =>
    pictureAddress(windowRef.getComputedStyle(documentRef.documentElement).getPropertyValue("--studio-background"));

  function showPicture() {
    for (const surface of surfaces) surface.style.removeProperty("--studio-backdrop");
  }

  function draw(address, image, size) {
    const context = documentRef.getCSSCanvasContext("2d", BACKDROP_CANVAS, size.width, size.height);
    context.clearRect(0, 0, size.width, size.height);
    context.drawImage(image, 0, 0, size.width, size.height);
    drawn = { address, width: size.width, height: size.height };
    for (const surface of surfaces) surface.style.setProperty("--studio-backdrop", BACKDROP_IMAGE);
    pictures.delete(address);
    dropPicture(image);
  }

  // The loaded picture at `address`, or null while it loads (its arrival refreshes).
  function loaded(address) {
    const known = pictures.get(address);
    if (known) return known.image;
    const entry = { image: null };
    pictures.set(address, entry);
    const forget = () => {
      if (pictures.get(address) === entry) pictures.delete(address);
    };
    loadPicture(address).then(
      (image) => {
        // The theme moved on meanwhile: the newer picture's own arrival draws.
        if (stopped || pictures.get(address) !== entry || address !== wantedAddress()) {
          forget();
          dropPicture(image);
          return;
        }
        entry.image = image;
        refresh();
      },
      // The picture itself stays; a later theme change or resize tries again.
      forget,
    );
    return null;
  }

  // One copy serves every surface: the size that covers the largest one that shows (they show
  // one at a time, and cover keeps the picture's shape for any of them).
  function wantedSize() {
    let size = null;
    for (const surface of surfaces) {
      const box = surface.getBoundingClientRect();
      const fits = backdropSize(box.width, box.height, windowRef.devicePixelRatio || 1);
      if (fits && (!size || fits.width > size.width)) size = fits;
    }
    return size;
  }

  function refresh() {
    if (stopped) return;
    const address = wantedAddress();
    if (!address) {
      showPicture();
      return;
    }
    // A picture that loaded for another theme while nothing showed is not kept for it.
    for (const [other, entry] of pictures) {
      if (other !== address && entry.image) {
        pictures.delete(other);
        dropPicture(entry.image);
      }
    }
    const size = wantedSize();
    // Hidden surfaces keep their copy for when they show again at the same size.
    if (drawn && drawn.address === address && (!size || (drawn.width === size.width && drawn.height === size.height))) {
      return;
    }
    // Loaded even while every surface is hidden, so that the first to show has the copy.
    const image = loaded(address);
    if (!size) return;
    if (image) {
      draw(address, image, size);
      return;
    }
    // The other theme's copy must not stay under this theme's page while its picture loads.
    if (drawn && drawn.address !== address) showPicture();
  }

  function settle() {
    timers.clearTimeout(settleTimer);
    settleTimer = timers.setTimeout(() => {
      settleTimer = null;
      refresh();
    }, SETTLE_MS);
  }

  // The first size, and any size while another theme's copy is up, is drawn at once (the
  // observer runs before that frame is painted); other sizes wait for the window to settle.
  const observer = new ResizeObserverRef(() =>
    drawn && drawn.address === wantedAddress() ? settle() : refresh());
  for (const surface of surfaces) observer.observe(surface);
  documentRef.addEventListener("appearance-change", refresh);
  // A move to a screen of another pixel density changes the size in pixels, not the box.
  let density = null;
  function watchDensity() {
    density?.removeEventListener("change", onDensity);
    density = windowRef.matchMedia?.(`(resolution: ${windowRef.devicePixelRatio || 1}dppx)`) ?? null;
    density?.addEventListener("change", onDensity);
  }
  function onDensity() {
    watchDensity();
    refresh();
  }
  watchDensity();
  refresh();

  return {
    refresh,
    stop() {
      stopped = true;
      observer.disconnect();
      documentRef.removeEventListener("appearance-change", refresh);
      density?.removeEventListener("change", onDensity);
      timers.clearTimeout(settleTimer);
      for (const entry of pictures.values()) if (entry.image) dropPicture(entry.image);
      pictures.clear();
    },
  };
}
