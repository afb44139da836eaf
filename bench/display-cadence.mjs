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

// Repaints the whole window every frame, with a 0 ms message-channel tick beside it, until
// `frames` frames were shown or `ms` had passed. Answers the median frame interval and the
// longest gap between frames or between ticks, the first frames (the box styled and laid out)
// left out.
async function repaint(client, { frames = Infinity, ms = Infinity }) {
  return client.eval("main", `new Promise((resolve) => {
    const box = document.createElement("div");
    box.style.cssText = "position:fixed;inset:0;z-index:2147483647;background:#fff;font:14px sans-serif";
    document.body.append(box);
    const stamps = [];
    const ticks = [];
    let done = false;
    const channel = new MessageChannel();
    channel.port1.onmessage = () => {
      ticks.push(performance.now());
      if (!done) channel.port2.postMessage(0);
    };
    const frame = (now) => {
      stamps.push(now);
      box.textContent = "frame " + stamps.length;
      box.style.background = stamps.length % 2 ? "#fff" : "#fef";
      if (stamps.length === 3) channel.port2.postMessage(0);
      if (stamps.length < ${frames} && now - stamps[0] < ${ms}) return requestAnimationFrame(frame);
      done = true;
      box.remove();
      const gaps = (list) => list.slice(1).map((t, i) => t - list[i]).sort((a, b) => a - b);
      const shown = gaps(stamps.slice(2));
      resolve({ cadence: shown[Math.floor(shown.length / 2)], longest: Math.max(shown.at(-1), gaps(ticks).at(-1) ?? 0) });
    };
    requestAnimationFrame(frame);
  })`, ms === Infinity ? {} : { timeout: ms + 60_000 });
}

export async function displayCadence(client) {
  return (await repaint(client, { frames: FRAMES })).cadence;
}

// The floor of a longest gap: on a loaded machine the scheduler alone leaves gaps of several
// frames in a page that does nothing but repaint, so a figure over some seconds is set beside
// the longest gap of that repaint over as long.
export async function repaintFloor(client, ms) {
  return repaint(client, { ms });
}

export const describeCadence = (ms) =>
  `the same client's full-window repaint every ${ms.toFixed(0)} ms` +
  (ms > HALF_RATE_MS ? " (the engine's half-rate display state: frame figures are bounded by it)" : "");
