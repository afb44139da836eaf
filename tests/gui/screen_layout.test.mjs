// What a user sees around screen control, in the real engine on a screen without a compositor
// (as Xvfb is): the stop bar and the main window's access indicator over the main window, the
// assistant's pointer on a letterboxed picture of the call window, and the bar's own pixels.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { mkdtempSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { setTimeout as delay } from "node:timers/promises";
import { scriptStandIn, startSignedIn, waitFor } from "./lib/main-page.mjs";
import { readPng } from "./lib/png.mjs";
import { approveFirstSource } from "./lib/screen-control.mjs";
import { requireXdotool, resizeWindows } from "./lib/xdotool.mjs";

let client;
let profile;
const shots = process.env.YUVO_SCREENSHOT_DIR ?? mkdtempSync(join(tmpdir(), "screen-layout-"));
before(async () => {
  requireXdotool();
  ({ client, profile } = await startSignedIn());
});
after(async () => { await client?.stop(); });

const windowOf = async (label) => (await client.json("windows")).find((w) => w.label === label);
async function until(check, what, timeoutMs = 20_000) {
  const end = Date.now() + timeoutMs;
  while (!(await check())) {
    if (Date.now() > end) throw new Error(`timed out waiting for ${what}`);
    await delay(50);
  }
}
const indicatorShown = () => client.eval("main", `!document.querySelector(".screen-access-indicator").hidden`);
const overlap = (a, b) => a.left < b.right && b.left < a.right && a.top < b.bottom && b.top < a.bottom;

// The screen as the user sees it, cut to a rectangle: what the X server shows, not the page.
function screenPixels(x, y, width, height, name) {
  const file = join(shots, `${name}.png`);
  execFileSync("import", ["-window", "root", "-crop", `${width}x${height}+${x}+${y}`, "-depth", "8", `PNG24:${file}`]);
  return { file, ...readPng(file) };
}

let requestNumber = 0;
// A control request from the model, approved in the dialog, the first monitor picked.
async function startControl() {
  requestNumber += 1;
  scriptStandIn(profile, { screen_requests: [{ id: `layout-${requestNumber}`, chat_id: "chat-trip", mode: "control", reason: "Покажу" }] });
  await approveFirstSource(client);
  await until(async () => (await windowOf("screen-stop"))?.visible === true, "the stop bar");
  await until(indicatorShown, "the access indicator");
}

async function stopControl() {
  await client.eval("main", `DesktopBridge.core.invoke("desktop_computer", { action: "emergency_stop" })`);
  await until(async () => !(await windowOf("screen-stop")), "the bar to go");
  await until(async () => !(await indicatorShown()), "the indicator to hide");
}

// Every control and heading of the main page that shows, with its box in the viewport.
const NEEDED = `[...document.querySelectorAll("button, summary, input, select, textarea, a[href], h1, h2, h3, [role=button]")]
  .filter((node) => node.getClientRects().length > 0 && getComputedStyle(node).visibility !== "hidden"
    && !node.closest("dialog:not([open]), [hidden]"))
  .map((node) => { const r = node.getBoundingClientRect();
    return { what: node.id || node.getAttribute("aria-label") || node.textContent.trim().slice(0, 40) || node.tagName,
      inIndicator: Boolean(node.closest(".screen-access-indicator")),
      left: r.left, top: r.top, right: r.right, bottom: r.bottom }; })
  .filter((box) => box.right > box.left && box.bottom > box.top)`;

test("neither the stop bar nor the access indicator lies over anything of the main window's", async () => {
  // Windows that fill a screen of that size, as a maximised one does: the bar sits where it
  // sits on such a screen, centred 16 pixels below the top (placed here on the wider screen
  // of the test, the same distance from the window's edges).
  for (const [width, height] of [[800, 600], [1440, 960]]) {
    await resizeWindows(client, width, height);
    const main = await windowOf("main");
    execFileSync("xdotool", ["windowmove", String(main.xid), String((1920 - width) / 2), "0"]);
    await until(async () => { const m = await windowOf("main"); return m.y === 0 && m.x === (1920 - width) / 2; },
      "the main window at the top");
    await startControl();
    const bar = await windowOf("screen-stop");
    const at = await windowOf("main");
    const barBox = { left: bar.x - at.x, top: bar.y - at.y, right: bar.x - at.x + bar.width, bottom: bar.y - at.y + bar.height };
    // The page reads its place again at its next state poll; it has it once the band is there.
    await waitFor(client, `document.querySelector(".app-main").getBoundingClientRect().top >= ${barBox.bottom}`,
    { what: `the page clear of the bar at ${width}×${height}` });
    const indicator = await client.eval("main", `(() => { const r = document.querySelector(".screen-access-indicator")
      .getBoundingClientRect(); return { left: r.left, top: r.top, right: r.right, bottom: r.bottom }; })()`);
    const needed = await client.eval("main", NEEDED);
    assert.ok(needed.some((box) => box.what === "Действия с чатом"), "the chat's menu is among what is checked");
    const underBar = needed.filter((box) => overlap(box, barBox)).map((box) => box.what);
    const underIndicator = needed.filter((box) => !box.inIndicator && overlap(box, indicator)).map((box) => box.what);
    assert.deepEqual(underBar, [], `${width}×${height}: under the bar`);
    assert.deepEqual(underIndicator, [], `${width}×${height}: under the indicator`);
    // The indicator is whole and inside the window.
    assert.ok(indicator.left >= 0 && indicator.right <= width && indicator.bottom <= height, JSON.stringify(indicator));
    screenPixels(at.x, at.y, width, height, `main-under-bar-${width}x${height}`);
    await stopControl();
    // Control ended: the page has its whole height again.
    await waitFor(client, `document.querySelector(".app-main").getBoundingClientRect().top === 0`,
      { what: "the band given back" });
  }
});

test("without a compositor the bar is an opaque banner with no black box or corners", async () => {
  await resizeWindows(client, 1081, 800);
  await startControl();
  const bar = await windowOf("screen-stop");
  assert.equal(bar.transparent, false, "no see-through window where nothing blends it");
  await client.waitLoad("screen-stop");
  await waitFor(client, `document.documentElement.dataset.surface === "opaque"`, { label: "screen-stop", what: "the opaque bar" });
  // Two frames for the page to paint what it laid out.
  await client.eval("screen-stop", "new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(() => r(true))))");
  const shot = screenPixels(bar.x, bar.y, bar.width, bar.height, "bar-without-compositor");
  const at = (x, y) => { const i = (y * shot.width + x) * 4; return [shot.rgba[i], shot.rgba[i + 1], shot.rgba[i + 2]]; };
  const dark = ([r, g, b]) => r + g + b < 90;
  let black = 0;
  for (let y = 0; y < shot.height; y++) for (let x = 0; x < shot.width; x++) if (dark(at(x, y))) black += 1;
  for (const [x, y] of [[1, 1], [shot.width - 2, 1], [1, shot.height - 2], [shot.width - 2, shot.height - 2]]) {
    const [r, g, b] = at(x, y);
    assert.ok(b > 150 && b > r, `corner ${x},${y} is the bar's blue, not black: ${[r, g, b]}`);
  }
  assert.equal(black, 0, "no black pixel anywhere on the bar");
  await stopControl();
});

// Draws a generated picture with the pointer into the page's container and answers where the
// picture and the mark were laid out.
const drawPointer = (container, open, width, height, pointer) => `(async () => {
  const { showVisualPointer } = await import("/call/live-visual.js");
  const canvas = document.createElement("canvas");
  canvas.width = ${width};
  canvas.height = ${height};
  const g = canvas.getContext("2d");
  g.fillStyle = "#3a6"; g.fillRect(0, 0, ${width}, ${height});
  g.fillStyle = "#fff"; g.fillRect(${width} * 0.05, ${height} * 0.03, ${width} * 0.2, ${height} * 0.05);
  const data = canvas.toDataURL("image/jpeg", 0.8).split(",")[1];
  const container = ${container};
  showVisualPointer(container, { data, width: ${width}, height: ${height} }, ${JSON.stringify(pointer)});
  ${open};
  const image = container.querySelector("img");
  await image.decode();
  await new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));
  // The picture as drawn: the image box, less what fitting it would leave empty.
  const box = image.getBoundingClientRect();
  const scale = Math.min(box.width / image.naturalWidth, box.height / image.naturalHeight);
  const shown = { width: image.naturalWidth * scale, height: image.naturalHeight * scale };
  const picture = { left: box.left + (box.width - shown.width) / 2, top: box.top + (box.height - shown.height) / 2, ...shown };
  const mark = container.querySelector(".pointer-mark").getBoundingClientRect();
  return { picture, mark: { left: mark.left, top: mark.top, width: mark.width, height: mark.height },
    viewport: { width: innerWidth, height: innerHeight } };
})()`;

test("the assistant's pointer lands on the picture of a tall and of a wide frame", async () => {
  await resizeWindows(client, 1081, 800);
  // The call window's overlay with the call page's own sheet, in stages of two shapes, without
  // starting a call; and the main window's pointer dialog.
  const opened = await client.ctl("open-window", "pointer-stage", "yuvoai://localhost/test/blank.html", "x-none", "null");
  assert.equal(opened.code, 0, opened.stderr);
  await client.waitLoad("pointer-stage");
  await client.eval("pointer-stage", `new Promise((resolve, reject) => {
    const sheet = Object.assign(document.createElement("link"), { rel: "stylesheet", href: "/call.css" });
    sheet.onload = () => resolve(true);
    sheet.onerror = () => reject(new Error("call.css did not load"));
    document.head.append(sheet);
    const stage = document.createElement("div");
    stage.id = "stage";
    Object.assign(stage.style, { position: "relative", width: "860px", height: "460px" });
    const overlay = Object.assign(document.createElement("div"), { id: "pointer", className: "call-pointer" });
    stage.append(overlay);
    document.body.append(stage);
  })`);
  const places = [
    ["pointer-stage", `document.getElementById("pointer")`, `document.getElementById("stage").style.width = "860px"`],
    ["pointer-stage", `document.getElementById("pointer")`, `document.getElementById("stage").style.width = "380px"`],
    ["main", `document.querySelector(".screen-point-content")`,
      `(() => { const d = document.querySelector("dialog.screen-point-dialog"); if (!d.open) d.show(); })()`],
  ];
  // [frame width, frame height, where the model points]
  const cases = [
    [1280, 360, { x: 0.06, y: 0.04 }],
    [360, 1280, { x: 0.06, y: 0.04 }],
    [1280, 720, { x: 0.9, y: 0.95 }],
    [720, 1280, { x: 0.25, y: 0.5, width: 0.5, height: 0.25 }],
  ];
  for (const [[label, container, open], place] of places.map((p, i) => [p, i])) {
    for (const [width, height, pointer] of cases) {
      const what = `${label} ${place}: ${width}×${height} at ${JSON.stringify(pointer)}`;
      const { picture, mark, viewport } = await client.eval(label, drawPointer(container, open, width, height, pointer));
      const near = (a, b) => Math.abs(a - b) <= 1.5;
      // A point's arrow is drawn 15 % of its own size up and left of its corner, so that its tip
      // sits on the place; a box starts there and has the picture's scale.
      const point = pointer.width === undefined;
      const shift = point ? 0.15 : 0;
      const left = picture.left + pointer.x * picture.width;
      const top = picture.top + pointer.y * picture.height;
      assert.ok(near(mark.left + shift * mark.width, left), `${what}: left ${mark.left} for ${left}`);
      assert.ok(near(mark.top + shift * mark.height, top), `${what}: top ${mark.top} for ${top}`);
      if (!point) {
        assert.ok(near(mark.width, pointer.width * picture.width), `${what}: width`);
        assert.ok(near(mark.height, pointer.height * picture.height), `${what}: height`);
      }
      // The whole picture shows in the window.
      assert.ok(picture.top >= 0 && picture.top + picture.height <= viewport.height, `${what}: ${JSON.stringify(picture)}`);
      await client.ctl("snapshot", label, join(shots, `pointer-${label}-${place}-${width}x${height}.png`));
    }
  }
  await client.ctl("close", "pointer-stage");
});
