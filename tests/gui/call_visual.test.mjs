// The call's eyes in the real engine, in the video call window: the mock camera's preview and
// frames, the screen adapter's pictures and preview, and the scene observer's pace while the
// user is silent. No portrait is drawn here (software GL is the portrait test's cost).
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { setTimeout as delay } from "node:timers/promises";
import { startClient } from "./lib/client.mjs";
import { waitFor } from "./lib/main-page.mjs";
import { installCallStage, installVisualSession, openVideoCall } from "./lib/call-stage.mjs";

let client;
before(async () => {
  client = await startClient();
  await openVideoCall(client);
  await installCallStage(client);
});
after(async () => {
  await client?.eval("call", "window.__visual?.close().then(() => true)").catch(() => {});
  await client?.stop();
});

const call = (script, options) => client.eval("call", script, options);
const waitCall = (expression, options) => waitFor(client, expression, { label: "call", ...options });

// The frames the session would send with a turn: source, id, and the JPEG's decoded size.
const frames = () => call(`(async () => {
  const list = await window.__visual.frames();
  const out = [];
  for (const frame of list) {
    const image = new Image();
    image.src = "data:image/jpeg;base64," + frame.data;
    await image.decode();
    out.push({ source: frame.source, id: frame.id, jpeg: frame.data.startsWith("/9j/"),
               decoded: [image.naturalWidth, image.naturalHeight], size: [frame.width, frame.height] });
  }
  return out;
})()`);

// The observer's reports from `since` (page time) on.
const reportsSince = (since) => call(`window.__stage.observation.filter((r) => r.at >= ${since})`);
const pageNow = () => call("performance.now()");

test("the mock camera plays, gives a 640×480 frame, and the observer paces and cancels its looks", async () => {
  await installVisualSession(client);
  await call("window.__visual.enableCamera().then(() => true)");
  const preview = await waitCall(`(() => {
    const video = document.getElementById("camera-preview");
    const track = video.srcObject?.getVideoTracks()[0];
    return video.readyState >= 2 && !video.paused && { label: track.label, width: video.videoWidth, height: video.videoHeight };
  })()`, { what: "the camera preview playing" });
  assert.deepEqual(preview, { label: "Mock video device 1", width: 640, height: 480 });

  const [frame, ...more] = await frames();
  assert.deepEqual(more, []);
  assert.equal(frame.source, "camera");
  assert.match(frame.id, /^[0-9a-f]{32}$/);
  assert.equal(frame.jpeg, true);
  assert.deepEqual(frame.decoded, [640, 480]);
  assert.deepEqual(frame.size, [640, 480]);

  // Listening: the moving pattern changes enough for a look at every sampling.
  const listening = await pageNow();
  await call(`(window.__visual.activity("listening"), true)`);
  await waitCall(`window.__stage.observation.some((r) => r.at >= ${listening} && r.kind === "updated")`,
    { timeoutMs: 2000, what: "the first look at the camera" });
  await waitCall(`window.__stage.observation.filter((r) => r.at >= ${listening} && r.kind === "analyzing").length >= 4`,
    { timeoutMs: 15_000, what: "four looks" });
  const reports = await reportsSince(listening);
  assert.equal(reports[0].kind, "analyzing", JSON.stringify(reports.map((r) => r.kind)));
  const looks = reports.filter((r) => r.kind === "analyzing").map((r) => r.at);
  const gaps = looks.slice(1).map((at, i) => at - looks[i]);
  assert.ok(gaps.every((gap) => gap >= 500), `samplings ${gaps.map(Math.round).join(", ")} ms apart`);
  const sent = await call(`window.__stage.observed.filter((o) => o.at >= ${listening} && !o.reset)`);
  assert.ok(sent.every((o) => o.frames.length === 1 && o.frames[0].source === "camera" && o.frames[0].width === 640));

  // A look held open by the service, then the user speaks: one cancel, the request aborted,
  // and no sampling while recording.
  await call("(window.__stage.hold = true, true)");
  const held = await waitCall(`(() => {
    const last = window.__stage.observed.at(-1);
    return last && !last.reset && last.settledAt === null && last.request_id;
  })()`, { timeoutMs: 3000, what: "a look in flight" });
  await call(`(window.__visual.activity("recording"), true)`);
  await waitCall(`window.__stage.observed.find((o) => o.request_id === ${JSON.stringify(held)}).aborted`,
    { timeoutMs: 2000, what: "the held look aborted" });
  const recording = await pageNow();
  await delay(1200);
  assert.deepEqual(await call("window.__stage.cancels"), [held]);
  assert.equal(await call("window.__visual.observationStats.cancelled"), 1);
  assert.deepEqual(await call(`window.__stage.observed.filter((o) => o.at >= ${recording}).length`), 0);
  assert.deepEqual((await reportsSince(recording)).map((r) => r.kind), []);

  await call("(window.__stage.hold = false, window.__visual.disableCamera(), true)");
  assert.equal(await call(`document.getElementById("camera-preview").srcObject`), null);
});

test("a shared screen comes from the adapter, refreshes its preview and goes quiet when still", async () => {
  // The preview's pictures as they arrive, on the page clock.
  await call(`(() => {
    const preview = document.getElementById("screen-preview");
    window.__previews = [];
    new MutationObserver(() => window.__previews.push({ at: performance.now(), src: preview.getAttribute("src") }))
      .observe(preview, { attributes: true, attributeFilter: ["src"] });
    return true;
  })()`);
  await call("window.__visual.enableScreen().then(() => true)");
  assert.equal(await call("window.__stage.screen.starts"), 1);
  assert.equal(await call("window.__visual.screenEnabled"), true);
  const previews = await waitCall("window.__previews.length >= 5 && window.__previews", { timeoutMs: 15_000, what: "five previews" });
  assert.ok(previews.every((p) => p.src?.startsWith("data:image/jpeg;base64,")));
  // Each picture 500 ms after the last one arrived (the adapter's own time comes on top).
  const gaps = previews.slice(1).map((p, i) => p.at - previews[i].at).sort((a, b) => a - b);
  assert.ok(gaps[0] >= 495 && gaps[Math.floor(gaps.length / 2)] < 1000, `previews ${gaps.map(Math.round).join(", ")} ms apart`);

  const [screen, ...none] = await frames();
  assert.deepEqual(none, []);
  assert.equal(screen.source, "screen");
  // The preview's refresh asks the adapter too: the frame is one of its answers, with its id.
  assert.equal(await call(`window.__stage.screen.ids.includes(${JSON.stringify(screen.id)})`), true);
  assert.deepEqual(screen.decoded, [1280, 720]);

  // The same picture over and over: one look, then "static".
  await call("(window.__stage.screen.moving = false, true)");
  const listening = await pageNow();
  await call(`(window.__visual.activity("listening"), true)`);
  await waitCall(`(() => {
    const kinds = window.__stage.observation.filter((r) => r.at >= ${listening}).map((r) => r.kind);
    return kinds.indexOf("static") > kinds.indexOf("updated") && kinds.includes("updated");
  })()`, { timeoutMs: 4000, what: "static after the first look" });
  await delay(1000);
  const kinds = (await reportsSince(listening)).map((r) => r.kind);
  assert.deepEqual(kinds.filter((k) => k !== "static"), ["analyzing", "updated"], kinds.join(", "));
  await call(`(window.__visual.activity("recording"), true)`);

  await call("window.__visual.enableCamera().then(() => true)");
  await waitCall(`document.getElementById("camera-preview").readyState >= 2`, { what: "the camera again" });
  assert.deepEqual((await frames()).map((f) => [f.source, f.decoded.join("×")]),
    [["camera", "640×480"], ["screen", "1280×720"]]);

  await call("window.__visual.disableScreen().then(() => true)");
  assert.equal(await call("window.__stage.screen.stops"), 1);
  assert.equal(await call(`document.getElementById("screen-preview").hasAttribute("src")`), false);
  assert.equal(await call("window.__visual.screenEnabled"), false);
  assert.deepEqual((await frames()).map((f) => f.source), ["camera"]);
  await call("window.__visual.close().then(() => true)");
});

test("without an adapter the web view's display capture is denied", async () => {
  await installVisualSession(client, { adapter: false });
  const refused = await call(`window.__visual.enableScreen().then(() => "shared", (error) => error.name || error.message)`);
  assert.equal(refused, "NotAllowedError");
  assert.equal(await call("window.__visual.screenEnabled"), false);
  assert.equal(await call(`document.getElementById("screen-preview").hasAttribute("src")`), false);
  await call("window.__visual.close().then(() => true)");
});
