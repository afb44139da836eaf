// Benchmarks of the real client under Xvfb (run through bench/run.sh, never as a test):
//  - page -> native -> page round trip of a synchronous command (desktop_show_main), timed in
//    the page with performance.now. The page clock ticks in whole milliseconds here (no
//    cross-origin isolation on a custom scheme), so calls are timed in blocks of 100
//    sequential calls and each block's mean is one sample.
//  - process start to the main page's load event: wall clock taken just before the spawn
//    against the page's own timeOrigin + loadEventEnd.
import { startClient } from "../tests/gui/lib/client.mjs";

const percentile = (sorted, p) => sorted[Math.min(sorted.length - 1, Math.floor(sorted.length * p))];
const summary = (samples) => {
  const s = [...samples].sort((a, b) => a - b);
  return { median: percentile(s, 0.5), p99: percentile(s, 0.99), n: s.length };
};

async function roundTrip(client) {
  const blocks = await client.eval("main", `(async () => {
    const { invoke } = DesktopBridge.core;
    for (let i = 0; i < 200; i++) await invoke("desktop_show_main");  // warm-up
    const blocks = [];
    for (let b = 0; b < 100; b++) {
      const start = performance.now();
      for (let i = 0; i < 100; i++) await invoke("desktop_show_main");
      blocks.push((performance.now() - start) / 100);
    }
    return blocks;
  })()`);
  return summary(blocks);
}

async function startToLoad(runs) {
  const samples = [];
  for (let i = 0; i < runs; i++) {
    const before = Date.now();
    const client = await startClient();
    try {
      const loadedAt = await client.eval("main", `new Promise((resolve) => {
        const read = () => {
          const nav = performance.getEntriesByType("navigation")[0];
          if (nav && nav.loadEventEnd > 0) resolve(performance.timeOrigin + nav.loadEventEnd);
          else setTimeout(read, 5);
        };
        read();
      })`);
      samples.push(loadedAt - before);
    } finally {
      await client.stop();
    }
  }
  return summary(samples);
}

const client = await startClient();
let rt;
try {
  rt = await roundTrip(client);
} finally {
  await client.stop();
}
const fmt = (x) => x.toFixed(3);
console.log(`round trip desktop_show_main: median ${fmt(rt.median)} ms, p99 ${fmt(rt.p99)} ms ` +
            `(${rt.n} blocks of 100 calls; target median <= 0.5 ms)`);
const start = await startToLoad(Number(process.env.YUVO_BENCH_STARTS ?? 10));
console.log(`process start to main page load: median ${start.median.toFixed(0)} ms, ` +
            `p99 ${start.p99.toFixed(0)} ms (${start.n} starts; target <= 700 ms)`);
