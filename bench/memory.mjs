// Memory of the signed-in main window: the client's own processes (the client, the web and
// network processes it starts) a few seconds after the application frame shows, summed from
// /proc/PID/smaps_rollup. The stand-in service is a development peer and is shown apart.
// PSS shares each page among every process that maps it, so other programs using the same
// libraries (another client, say) lower it; "distinct resident" counts every physical page
// of the client's processes once, whatever else runs (root reads the frame numbers).
import "./as-a-user-runs.mjs";
import { readFileSync, openSync, readSync, closeSync } from "node:fs";
import { setTimeout as delay } from "node:timers/promises";
import { descendants, startClient } from "../tests/gui/lib/client.mjs";
import { DEV_ACCOUNT, completeOnboarding, profileWithDevAccount, signIn, useLanguage, visible,
         waitFor } from "../tests/gui/lib/main-page.mjs";

function rollup(pid) {
  const text = readFileSync(`/proc/${pid}/smaps_rollup`, "utf8");
  const kb = (key) => Number(text.match(new RegExp(`^${key}:\\s+(\\d+)`, "m"))?.[1] ?? 0);
  return { pss: kb("Pss"), rss: kb("Rss") };
}

function distinctResidentKb(pids) {
  const frames = new Set();
  const buf = Buffer.alloc(1 << 20);
  for (const pid of pids) {
    const smaps = readFileSync(`/proc/${pid}/smaps`, "utf8");
    const fd = openSync(`/proc/${pid}/pagemap`, "r");
    let first = 0n, end = 0n;
    for (const line of smaps.split("\n")) {
      const range = line.match(/^([0-9a-f]+)-([0-9a-f]+) /);
      if (range) { first = BigInt(`0x${range[1]}`) / 4096n; end = BigInt(`0x${range[2]}`) / 4096n; continue; }
      if (!line.startsWith("Rss:") || Number(line.split(/\s+/)[1]) === 0) continue;
      for (let page = first; page < end;) {
        const n = Math.min(Number(end - page), buf.length / 8);
        const got = readSync(fd, buf, 0, n * 8, Number(page * 8n));
        for (let i = 0; i < got / 8; i++) {
          const entry = buf.readBigUInt64LE(i * 8);
          if (entry >> 63n) frames.add(entry & ((1n << 55n) - 1n));
        }
        page += BigInt(n);
      }
    }
    closeSync(fd);
  }
  return frames.size * 4;
}

const settleMs = Number(process.env.YUVO_BENCH_SETTLE_MS ?? 5000);
const mb = (kb) => (kb / 1024).toFixed(0);
const runs = Number(process.env.YUVO_BENCH_MEMORY_RUNS ?? 3);
for (let run = 0; run < runs; run++) {
  const profile = profileWithDevAccount();
  const client = await startClient({ profile });
  try {
    await useLanguage(client, "ru");
    await completeOnboarding(client);
    await signIn(client, DEV_ACCOUNT);
    await waitFor(client, visible("app-shell"), { what: "the application frame" });
    await delay(settleMs);
    const tree = [{ pid: client.pid, comm: "yuvoai-desktop" }, ...descendants(client.pid)];
    const standIn = client.descriptor()?.pid;
    const own = tree.filter((p) => p.pid !== standIn);
    const parts = own.map((p) => ({ ...p, ...rollup(p.pid) }));
    const sum = (key) => parts.reduce((n, p) => n + p[key], 0);
    const service = tree.filter((p) => p.pid === standIn).map((p) => rollup(p.pid).pss);
    console.log(`signed-in main window, ${settleMs / 1000} s after the frame: ` +
                `PSS ${mb(sum("pss"))} MB, RSS ${mb(sum("rss"))} MB, distinct resident ` +
                `${mb(distinctResidentKb(own.map((p) => p.pid)))} MB (` +
                parts.map((p) => `${p.comm} ${mb(p.pss)}/${mb(p.rss)}`).join(", ") +
                `; stand-in PSS ${mb(service.reduce((a, b) => a + b, 0))} MB; target PSS <= 350 MB)`);
  } finally {
    await client.stop();
  }
}
