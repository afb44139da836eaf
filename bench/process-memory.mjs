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

// PSS of one process by kind of mapping: the C heap ("[heap]"), anonymous memory (the engine's
// own allocators and the JavaScript heap map their pages this way), memory shared with another
// process (memfd and shared-memory segments: painted tiles and buffers), and files (code, fonts).
export function pssByKind(pid) {
  const out = { heap: 0, anon: 0, shared: 0, file: 0 };
  let kind = "anon";
  for (const line of readFileSync(`/proc/${pid}/smaps`, "utf8").split("\n")) {
    const range = line.match(/^[0-9a-f]+-[0-9a-f]+ (\S+) \S+ \S+ \S+\s*(.*)$/);
    if (range) {
      const [, perms, name] = range;
      if (name === "[heap]") kind = "heap";
      else if (/^\/memfd:|^\/dev\/shm|SYSV|\(deleted\)/.test(name) || perms[3] === "s") kind = "shared";
      else if (name.startsWith("/")) kind = "file";
      else kind = "anon";
      continue;
    }
    if (line.startsWith("Pss:")) out[kind] += Number(line.split(/\s+/)[1]);
  }
  return out;
}

// Resident kB of each anonymous mapping of one process, by its start address: two of these
// taken apart tell which mappings grew.
export function anonymousRegions(pid) {
  const out = new Map();
  let start = null;
  for (const line of readFileSync(`/proc/${pid}/smaps`, "utf8").split("\n")) {
    const range = line.match(/^([0-9a-f]+)-([0-9a-f]+) \S+ \S+ \S+ \S+\s*(.*)$/);
    if (range) {
      start = range[3] === "" ? range[1] : null;
      if (start) out.set(start, { kb: 0, sizeKb: (parseInt(range[2], 16) - parseInt(range[1], 16)) / 1024 });
      continue;
    }
    if (start && line.startsWith("Rss:")) out.get(start).kb = Number(line.split(/\s+/)[1]);
  }
  return out;
}

// The mappings that grew most from `before` to `after`, as text. A mapping that starts on a
// 64 MB boundary is where the C library keeps a thread's arena; the engine's own allocators
// map theirs elsewhere.
export function grownRegions(before, after, count = 3) {
  const grown = [...after].map(([start, region]) => ({ start, ...region, grew: region.kb - (before.get(start)?.kb ?? 0) }))
    .filter((region) => region.grew >= 1024)
    .sort((a, b) => b.grew - a.grew)
    .slice(0, count);
  if (grown.length === 0) return "no anonymous mapping grew by 1 MB";
  const arena = (start) => BigInt(`0x${start}`) % (64n << 20n) === 0n;
  return grown.map((r) => `+${(r.grew / 1024).toFixed(1)} MB at ${r.start} (${(r.sizeKb / 1024).toFixed(0)} MB mapping` +
    `${arena(r.start) ? ", a C library arena" : ""})`).join(", ");
}
