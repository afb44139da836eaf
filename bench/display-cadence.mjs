// How often the engine shows a frame of a page that does nothing but repaint the whole window.
//
// Under Xvfb some starts of a web view (of the client, and of a bare web view with a page of
// one repainted box alike) show every other frame for the life of the process: a full-window
// repaint comes every ~33-42 ms instead of ~17. Most likely the engine's frame timer and the
// toolkit's paint clock, each at 60 Hz with no display to align them, settle out of step. The
// sections that time frames measure this right after, in the same client, and print it beside
// their figures: frame intervals under that state cannot be shorter than it, whatever the
// page does.
const FRAMES = 72;

export const HALF_RATE_MS = 25;

export async function displayCadence(client) {
  return client.eval("main", `new Promise((resolve) => {
    const box = document.createElement("div");
    box.style.cssText = "position:fixed;inset:0;z-index:2147483647;background:#fff;font:14px sans-serif";
    document.body.append(box);
    const stamps = [];
    const frame = (now) => {
      stamps.push(now);
      box.textContent = "frame " + stamps.length;
      box.style.background = stamps.length % 2 ? "#fff" : "#fef";
      if (stamps.length < ${FRAMES}) return requestAnimationFrame(frame);
      box.remove();
      const gaps = stamps.slice(1).map((t, i) => t - stamps[i]).sort((a, b) => a - b);
      resolve(gaps[Math.floor(gaps.length / 2)]);
    };
    requestAnimationFrame(frame);
  })`);
}

export const describeCadence = (ms) =>
  `the same client's full-window repaint every ${ms.toFixed(0)} ms` +
  (ms > HALF_RATE_MS ? " (the engine's half-rate display state: frame figures are bounded by it)" : "");
