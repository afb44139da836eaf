// The call window, 20 calls in one signed-in client against the seeded stand-in:
//  - open: the main page's invoke of desktop_open_call to the call page's load event (its new
//    web process included), both read on the wall clock the pages share;
//  - end: the click on "Завершить" to "yuvo-call-ended" heard in the main page, while the
//    stand-in hangs every request of the call's chat, its audio and its screen (nothing on the
//    way may wait for the service); the window is checked gone afterwards;
//  - prepare: desktop_prepare_call from the call page against the stand-in (one GET and one
//    POST of the chat's settings, the sweep of closed calls before them).
// The stand-in's own time is part of the open and prepare figures.
import { scriptStandIn, startSignedIn, waitFor } from "../tests/gui/lib/main-page.mjs";

const CALLS = 20;
const HANG = { rules: ["/v1/chat/", "/v1/audio/", "/v1/computer/"].map((p) => ({ path_prefix: p, hang: true })) };

const now = "(performance.timeOrigin + performance.now())";

// A page's load end on the machine's clock, once its load event has run.
export const PAGE_LOAD_END = `new Promise((resolve) => {
  const read = () => {
    const nav = performance.getEntriesByType("navigation")[0];
    if (nav && nav.loadEventEnd > 0) resolve(performance.timeOrigin + nav.loadEventEnd);
    else setTimeout(read, 5);
  };
  read();
})`;

export async function callBench(summary) {
  const { client, profile } = await startSignedIn();
  const open = [];
  const end = [];
  const prepare = [];
  try {
    await client.eval("main", `(window.__endedAt = [], DesktopBridge.event.listen("yuvo-call-ended",
      () => window.__endedAt.push(${now})).then(() => true))`);
    for (let i = 0; i < CALLS; i++) {
      scriptStandIn(profile, {});
      const asked = await client.eval("main", `(async () => {
        const at = ${now};
        await DesktopBridge.core.invoke("desktop_open_call", { chatId: "chat-trip", mode: "voice" });
        return at;
      })()`);
      await client.waitLoad("call");
      const loaded = await client.eval("call", PAGE_LOAD_END);
      open.push(loaded - asked);

      prepare.push(await client.eval("call", `(async () => {
        const params = new URLSearchParams(location.search);
        const args = { chatId: params.get("chat"), callId: params.get("call_id") };
        // The page's own preparation may still hold the settings lock: wait it out untimed.
        await DesktopBridge.core.invoke("desktop_prepare_call", args);
        const start = performance.now();
        await DesktopBridge.core.invoke("desktop_prepare_call", args);
        return performance.now() - start;
      })()`));

      scriptStandIn(profile, HANG);
      const heard = await client.eval("main", "window.__endedAt.length");
      // The click comes after the evaluation's answer (the window it answers from goes), and
      // notes its time where the main page, on the same origin, reads it.
      await client.eval("call", `(setTimeout(() => {
        localStorage.setItem("bench.endClickAt", String(${now}));
        document.getElementById("end-call").click();
      }, 50), true)`);
      const endedAt = await waitFor(client, `window.__endedAt.length > ${heard} && window.__endedAt[${heard}]`,
        { every: 5, what: "yuvo-call-ended" });
      end.push(endedAt - Number(await client.eval("main", `localStorage.getItem("bench.endClickAt")`)));
      const windows = JSON.parse((await client.ctl("windows")).stdout);
      if (windows.some((w) => w.label === "call")) throw new Error("the call window stayed after yuvo-call-ended");
    }
  } finally {
    scriptStandIn(profile, {});
    await client.stop();
  }
  return { open: summary(open), end: summary(end), prepare: summary(prepare) };
}

export function printCallBench(call) {
  const f = (s, digits = 1) => `p50 ${s.median.toFixed(digits)} ms, p99 ${s.p99.toFixed(digits)} ms`;
  console.log(`call: open to the call page's load ${f(call.open, 0)} (target median <= 400 ms); ` +
              `end click to yuvo-call-ended in main while the service hangs ${f(call.end)} ` +
              `(target <= 50 ms); desktop_prepare_call ${f(call.prepare, 2)} (target median <= 5 ms); ` +
              `${call.open.n} calls`);
}
