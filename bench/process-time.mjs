import { readFileSync } from "node:fs";

// Processor seconds (user and system) each process has used so far, from /proc, by pid; a
// process that has ended meanwhile is left out.
const TICKS = 100;
export function cpuSeconds(processes) {
  const seconds = new Map();
  for (const { pid } of processes) {
    try {
      const stat = readFileSync(`/proc/${pid}/stat`, "utf8");
      const fields = stat.slice(stat.lastIndexOf(")") + 2).split(" ");
      seconds.set(pid, (Number(fields[11]) + Number(fields[12])) / TICKS);
    } catch { /* it ended meanwhile */ }
  }
  return seconds;
}
