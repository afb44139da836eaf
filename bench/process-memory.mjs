// Memory of a set of processes, from /proc: PSS and RSS summed from smaps_rollup, and the
// "distinct resident" figure that counts every physical page of the processes once (root reads
// the frame numbers from pagemap).
import { readFileSync, openSync, readSync, closeSync } from "node:fs";

export function rollup(pid) {
  const text = readFileSync(`/proc/${pid}/smaps_rollup`, "utf8");
  const kb = (key) => Number(text.match(new RegExp(`^${key}:\\s+(\\d+)`, "m"))?.[1] ?? 0);
  return { pss: kb("Pss"), rss: kb("Rss") };
}

export function distinctResidentKb(pids) {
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
