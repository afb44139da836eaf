// Main-thread gaps while the page fetches a ~4 MB file (test builds embed one): the page
// records requestAnimationFrame times, first idle, then while it fetches the file again and
// again; the largest gap between two frames shows whether serving stalled the window. The
// idle figure is the floor this machine gives (a loaded machine misses frames by itself).
import "./as-a-user-runs.mjs";
import { startClient } from "../tests/gui/lib/client.mjs";

const measure = (fetches) => `(async () => {
  const frames = [];
  let running = true;
  const tick = (t) => { frames.push(t); if (running) requestAnimationFrame(tick); };
  requestAnimationFrame(tick);
  const start = performance.now();
  let bytes = 0;
  if (${fetches} === 0) await new Promise((r) => setTimeout(r, 2000));
  for (let i = 0; i < ${fetches}; i++) {
    const got = await Promise.all([0, 1].map(() => fetch("/test/large-asset.txt").then((r) => r.arrayBuffer())));
    bytes += got.reduce((n, b) => n + b.byteLength, 0);
  }
  const elapsed = performance.now() - start;
  running = false;
  const gaps = frames.slice(1).map((t, i) => t - frames[i]).sort((a, b) => a - b);
  return { frames: frames.length, bytes, elapsed, max: gaps.at(-1),
           p99: gaps[Math.min(gaps.length - 1, Math.floor(gaps.length * 0.99))],
           over16: gaps.filter((g) => g > 16.7).length };
})()`;

const client = await startClient();
let idle, busy;
try {
  await client.eval("main", measure(1));  // warm-up
  idle = await client.eval("main", measure(0));
  busy = await client.eval("main", measure(20));
} finally {
  await client.stop();
}
const fmt = (r) => `max gap ${r.max.toFixed(1)} ms, p99 ${r.p99.toFixed(1)} ms, ` +
                   `${r.over16} of ${r.frames - 1} gaps over 16.7 ms`;
console.log(`page frames while fetching a ${(busy.bytes / 40 / 1e6).toFixed(1)} MB file 40 times ` +
            `(2 at once, ${busy.elapsed.toFixed(0)} ms): ${fmt(busy)}; idle: ${fmt(idle)} ` +
            `(target: no gap over 16 ms)`);
