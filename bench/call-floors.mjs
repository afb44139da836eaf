import { setTimeout as delay } from "node:timers/promises";
import { control } from "./control-socket.mjs";

// The floors of a listening call, each a test-only page in a window of the call's size and
// policy: the call's level bars alone with the call's own styles ("wave.html"), and the
// microphone through the detector's worklet with its model alone ("detector.html"). The
// microphone is given only to the call's label, so the detector's floor takes it, once the
// call has ended; the window then stays until the client stops (closing that label asks the
// call to end).
export const CALL_WINDOW = { width: 520, height: 720, min_width: 440, min_height: 660, centered: true, autoplay: true };

export async function openFloor(client, label, page) {
  await control(client.socket, { verb: "open-window", label, url: `yuvoai://localhost/test/${page}`,
    event: "x-none", payload: null, ...CALL_WINDOW });
  await client.waitLoad(label);
  if (page !== "detector.html") return;
  for (const end = Date.now() + 30_000; ;) {
    const answer = await client.eval(label, "window.detectorFloor()");
    if (answer.error) throw new Error(`the detector's floor: ${answer.error}`);
    if (answer.frames > 0) return;
    if (Date.now() > end) throw new Error("timed out waiting for the detector's floor to frame");
    await delay(100);
  }
}

// What a page loading the detector has got so far: each file it fetched (with its time, -1 while
// still coming) and the runtimes it holds.
export const LOAD_STATE = `JSON.stringify({
  files: performance.getEntriesByType("resource").map((r) => [r.name.split("/").pop(), Math.round(r.startTime), Math.round(r.duration)]),
  runtime: typeof globalThis.ort, detector: typeof globalThis.vad,
})`;

// The floor of a call's open: a window of the call's size and policy, opened from the client's
// control socket, to its detector loaded (the runtime compiled, the model's session made); the
// window is closed after.
export async function timeDetectorLoad(client, label) {
  const { received_ms: asked } = await control(client.socket, { verb: "open-window", label,
    url: "yuvoai://localhost/test/detector.html", event: "x-none", payload: null, ...CALL_WINDOW });
  await client.waitLoad(label);
  let loaded = null;
  for (const end = Date.now() + 60_000; loaded === null; await delay(5)) {
    loaded = await client.eval(label, "window.detectorLoadedAt ?? null");
    const failure = loaded === null && await client.eval(label, "window.detectorFailure ?? null");
    if (failure) throw new Error(`the detector failed to load: ${failure}`);
    if (Date.now() > end) {
      const seen = await client.eval(label, LOAD_STATE).catch((e) => String(e?.message ?? e));
      throw new Error(`timed out waiting for the detector to load; the page: ${seen}`);
    }
  }
  await client.ctl("close", label);
  for (let i = 0; i < 200 && JSON.parse((await client.ctl("windows")).stdout).some((w) => w.label === label); i++) {
    await delay(25);
  }
  return loaded - asked;
}
