// Main-thread gaps while the page fetches a ~4 MB file (test builds embed one): the page
// records requestAnimationFrame times, first idle, then while it fetches the file again and
// again; the largest gap between two frames shows whether serving stalled the window. The
// idle figure is the floor this machine gives (a loaded machine misses frames by itself).
// The file is taken two ways: whole into one buffer, as a page takes a model file, and read
// piece by piece and dropped, which leaves out the page's own work of joining the pieces
// into one buffer and collecting it afterwards. A third measure fetches nothing: the page makes
// buffers of the same size at the pace the whole fetches came, which is what the engine itself
// costs the frames for such buffers, however they are served.
import "./as-a-user-runs.mjs";
import { startClient } from "../tests/gui/lib/client.mjs";

const measure = (fetches, whole, made = { everyMs: 0, bytes: 0 }) => `(async () => {
  const frames = [];
  let running = true;
  const tick = (t) => { frames.push(t); if (running) requestAnimationFrame(tick); };
  requestAnimationFrame(tick);
  const start = performance.now();
  let bytes = 0;
  const fetchOne = async () => {
    if (${made.everyMs} > 0) {
      await new Promise((r) => setTimeout(r, ${made.everyMs}));
      return new ArrayBuffer(${made.bytes}).byteLength;
    }
    const response = await fetch("/test/large-asset.txt");
    if (${whole}) return (await response.arrayBuffer()).byteLength;
    const reader = response.body.getReader();
    for (let n = 0; ;) {
      const { done, value } = await reader.read();
      if (done) return n;
      n += value.byteLength;
    }
  };
  if (${fetches} === 0) await new Promise((r) => setTimeout(r, 2000));
  for (let i = 0; i < ${fetches}; i++) {
    const got = await Promise.all([fetchOne(), fetchOne()]);
    bytes += got[0] + got[1];
  }
  const elapsed = performance.now() - start;
  running = false;
  const gaps = frames.slice(1).map((t, i) => t - frames[i]).sort((a, b) => a - b);
  return { frames: frames.length, bytes, elapsed, max: gaps.at(-1),
           p99: gaps[Math.min(gaps.length - 1, Math.floor(gaps.length * 0.99))],
           over16: gaps.filter((g) => g > 16.7).length };
})()`;

// Lets the engine free what the previous measure left, which belongs to neither figure.
const settle = () => client.eval("main", "new Promise((r) => setTimeout(r, 500))");

const client = await startClient();
let idle, whole, pieces, made;
try {
  const warm = await client.eval("main", measure(1, true));
  await settle();
  idle = await client.eval("main", measure(0, true));
  whole = await client.eval("main", measure(20, true));
  await settle();
  pieces = await client.eval("main", measure(20, false));
  await settle();
  made = await client.eval("main", measure(20, true, { everyMs: Math.round(whole.elapsed / 20), bytes: warm.bytes / 2 }));
} finally {
  await client.stop();
}
const fmt = (r) => `max gap ${r.max.toFixed(1)} ms, p99 ${r.p99.toFixed(1)} ms, ` +
                   `${r.over16} of ${r.frames - 1} gaps over 16.7 ms`;
const mb = (whole.bytes / 40 / 1e6).toFixed(1);
console.log(`page frames while fetching a ${mb} MB file 40 times (2 at once), whole into a buffer ` +
            `(${whole.elapsed.toFixed(0)} ms): ${fmt(whole)}; read in pieces ` +
            `(${pieces.elapsed.toFixed(0)} ms): ${fmt(pieces)}; idle: ${fmt(idle)}; nothing fetched, ` +
            `the same buffers made in the page at the same pace: ${fmt(made)} (target: no gap over 16 ms)`);
