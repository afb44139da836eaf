// Memory of the signed-in main window: the client's own processes (the client, the web and
// network processes it starts) a few seconds after the application frame shows, summed from
// /proc/PID/smaps_rollup. The stand-in service is a development peer and is shown apart.
// PSS shares each page among every process that maps it, so other programs using the same
// libraries (another client, say) lower it; "distinct resident" counts every physical page
// of the client's processes once, whatever else runs (root reads the frame numbers).
import "./as-a-user-runs.mjs";
import { setTimeout as delay } from "node:timers/promises";
import { descendants, startClient } from "../tests/gui/lib/client.mjs";
import { distinctResidentKb, rollup } from "./process-memory.mjs";
import { DEV_ACCOUNT, completeOnboarding, profileWithDevAccount, signIn, useLanguage, visible,
         waitFor } from "../tests/gui/lib/main-page.mjs";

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
