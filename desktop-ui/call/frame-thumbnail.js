// The 128×72 thumbnail the scene sampling compares, and the way a shared screen's JPEG (which
// comes as Base64) gets into it: its bytes go to the engine as a blob and come back as a bitmap
// of the thumbnail's size, closed once drawn rather than left to the collector. A data: URL
// decoded by an image element took the call window about two thirds longer a frame, with more
// and longer stragglers.

import { base64ToBytes } from "./live-voice.js";

export const THUMB_WIDTH = 128;
export const THUMB_HEIGHT = 72;

// `documentRef` gives the canvas and the window's `createImageBitmap`. Returns `draw(source)`
// for a picture the page already has (a video element) and `fromJpeg(base64)` for a frame;
// both give `{ width, height, data }` with pixels of their own.
export function createFrameThumbnails({ documentRef }) {
  // One canvas for the session: sampling runs twice a second, and a canvas made per sample
  // left its backing store to the collector each time. Reading it back gives a new array every
  // time, so samples never share pixels.
  let context = null;
  function draw(source) {
    if (!context) {
      const canvas = documentRef.createElement("canvas");
      canvas.width = THUMB_WIDTH;
      canvas.height = THUMB_HEIGHT;
      context = canvas.getContext("2d", { willReadFrequently: true });
    }
    // A picture with transparent parts must not show the previous one through.
    context.clearRect(0, 0, THUMB_WIDTH, THUMB_HEIGHT);
    // Scaled here as well: an engine that ignores the bitmap's resize options still gives the
    // whole picture.
    context.drawImage(source, 0, 0, THUMB_WIDTH, THUMB_HEIGHT);
    const pixels = context.getImageData(0, 0, THUMB_WIDTH, THUMB_HEIGHT);
    return { width: THUMB_WIDTH, height: THUMB_HEIGHT, data: pixels.data };
  }

  async function fromJpeg(base64) {
    let bitmap;
    try {
      const blob = new Blob([base64ToBytes(base64)], { type: "image/jpeg" });
      // "low" is the canvas's own default smoothing, which the thumbnails were drawn with.
      bitmap = await documentRef.defaultView.createImageBitmap(blob, {
        resizeWidth: THUMB_WIDTH,
        resizeHeight: THUMB_HEIGHT,
        resizeQuality: "low",
      });
    } catch {
      throw new Error("video_frame_not_ready");
    }
    try {
      return draw(bitmap);
    } finally {
      bitmap.close?.();
    }
  }

  return { draw, fromJpeg };
}
