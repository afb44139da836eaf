// The own page origin: the content security policy is enforced, navigation elsewhere is
// refused, and only the application's top-level page holds the bridge.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { readFileSync } from "node:fs";
import { startClient } from "./lib/client.mjs";

let client;
before(async () => { client = await startClient(); });
after(async () => { await client?.stop(); });

test("served pages carry the policy and name the own origin", async () => {
  const [status, csp, type, allowOrigin] = await client.eval("main", `(async () => {
    const r = await fetch("/index.html");
    return [r.status, r.headers.get("content-security-policy"), r.headers.get("content-type"),
            r.headers.get("access-control-allow-origin")];
  })()`);
  assert.equal(status, 200);
  assert.match(csp, /script-src 'self'/);
  assert.match(type, /^text\/html/);
  assert.equal(allowOrigin, "yuvoai://localhost");
});

test("an inline script does not run; a script from the own origin does", async () => {
  const [violated, inlineRan] = await client.eval("main", `(async () => {
    const violation = new Promise((resolve) => document.addEventListener(
      "securitypolicyviolation", (e) => resolve(e.violatedDirective), { once: true }));
    const s = document.createElement("script");
    s.textContent = "window.__guiInlineRan = true;";
    document.head.append(s);
    return [await violation, window.__guiInlineRan === true];
  })()`);
  assert.match(violated, /^script-src/);
  assert.equal(inlineRan, false);

  const loaded = await client.eval("main", `new Promise((resolve) => {
    const s = document.createElement("script");
    s.src = "/app.js";
    s.onload = () => resolve("ran");
    s.onerror = () => resolve("blocked");
    document.head.append(s);
  })`);
  assert.equal(loaded, "ran");
});

// The same table as the native rule's unit tests.
const origins = JSON.parse(readFileSync(new URL("../support/own_origin_cases.json", import.meta.url), "utf8"));

test("top-level navigation to anything but the own origin is refused", async () => {
  for (const target of origins.foreign.filter(Boolean)) {
    // The refusal leaves the page as it is; a committed navigation would replace the document
    // (and end this evaluation), so the marker proves the document survived.
    const result = await client.eval("main", `(async () => {
      window.__guiMarker = "still here";
      location.href = ${JSON.stringify(target)};
      await new Promise((resolve) => setTimeout(resolve, 300));
      return [location.href, window.__guiMarker, typeof DesktopBridge];
    })()`);
    assert.deepEqual(result, ["yuvoai://localhost/index.html", "still here", "object"], target);
    const [main] = (await client.json("windows")).filter((w) => w.label === "main");
    assert.equal(main.uri, "yuvoai://localhost/index.html", target);
  }
});

test("every spelling of the own origin loads, and its page may call", async () => {
  try {
    await loadsAndCalls();
  } finally {
    await client.eval("main", `(setTimeout(() => { location.href = "yuvoai://localhost/index.html"; }, 0), null)`);
    for (let i = 0; i < 100; i++) {
      const r = await client.ctl("eval", "main", `location.href === "yuvoai://localhost/index.html" && document.readyState`);
      if (r.code === 0 && r.stdout === '"complete"') break;
      await new Promise((resolve) => setTimeout(resolve, 100));
    }
  }
});

async function loadsAndCalls() {
  for (const target of origins.own) {
    const expected = await client.eval("main", `(window.__guiMarker = "old document",
      setTimeout(() => { location.href = ${JSON.stringify(target)}; }, 0), new URL(${JSON.stringify(target)}).href)`);
    let answer;
    for (let i = 0; i < 100 && !answer; i++) {
      const r = await client.ctl("eval", "main", `window.__guiMarker === undefined && document.readyState === "complete" &&
        DesktopBridge.core.invoke("desktop_show_main").then((a) => [location.href, a])`);
      if (r.code === 0 && r.stdout !== "false") answer = JSON.parse(r.stdout);
      else await new Promise((resolve) => setTimeout(resolve, 100));
    }
    assert.deepEqual(answer, [expected, { ok: true }], target);
  }
}

test("window.open makes no new window", async () => {
  await client.eval("main", `(window.open("yuvoai://localhost/index.html"), window.open("https://example.com/"), null)`);
  const labels = (await client.json("windows")).map((w) => w.label);
  assert.deepEqual(labels, ["main"]);
});

test("a subframe gets no bridge, and its message handler cannot call", async () => {
  const result = await client.eval("main", `(async () => {
    // The policy's frame-src 'none' keeps the srcdoc from loading; the frame's first (empty)
    // document is still a frame of its own, with its own window.webkit.messageHandlers.
    const frame = document.createElement("iframe");
    frame.srcdoc = "<p>frame</p>";
    document.body.append(frame);
    const w = frame.contentWindow;
    const handler = w.webkit.messageHandlers.yuvo;
    // The host's answers are texts carried as the message's rejection.
    const settle = (p) => Promise.resolve(p).then((value) => ({ resolved: value }), (e) => {
      try { return JSON.parse(e.message); } catch { return { thrown: String(e) }; }
    });
    return {
      bridge: typeof w.DesktopBridge,
      hello: await settle(handler.postMessage('{"hello":true}')),
      call: await settle(handler.postMessage(JSON.stringify({ cmd: "desktop_show_main", args: null }))),
      forged: await settle(handler.postMessage(JSON.stringify({ key: "0".repeat(32), cmd: "desktop_show_main", args: null }))),
    };
  })()`);
  assert.equal(result.bridge, "undefined");
  for (const answer of [result.hello, result.call, result.forged]) {
    assert.equal(answer.ok, false);
    assert.match(answer.error, /top-level page/);
  }
});

test("the page keeps its bridge across a reload", async () => {
  await client.reload("main", `window.__guiMarker = "old document"`);
  assert.deepEqual(await client.eval("main", `(async () =>
    [window.__guiMarker === undefined, await DesktopBridge.core.invoke("desktop_show_main")])()`),
  [true, { ok: true }]);
});

// A navigation that stays on the own scheme but whose result is not one of the application's
// pages would leave the window dead until a restart: it is refused like any other.
const deadEnds = [
  ["another host of the scheme", `location.href = "yuvoai://other/"`],
  ["a script as the document", `location.href = "/app.js"`],
  ["a form POST", `(() => {
    const f = document.createElement("form");
    f.method = "post"; f.action = "/index.html"; document.body.append(f); f.submit();
  })()`],
  ["a form GET", `(() => {
    const f = document.createElement("form");
    f.action = "/index.html"; document.body.append(f); f.submit();
  })()`],
];
for (const [name, action] of deadEnds) {
  test(`${name} leaves the application in its window`, async () => {
    const result = await client.eval("main", `(async () => {
      window.__guiMarker = "still here";
      ${action};
      await new Promise((resolve) => setTimeout(resolve, 500));
      return [location.href, window.__guiMarker, await DesktopBridge.core.invoke("desktop_show_main")];
    })()`);
    assert.deepEqual(result, ["yuvoai://localhost/index.html", "still here", { ok: true }]);
    const [main] = (await client.json("windows")).filter((w) => w.label === "main");
    assert.equal(main.uri, "yuvoai://localhost/index.html");
  });
}

// Unknown paths of the own host fall back to the main page, so the 404 a page can reach is
// an own-origin address with credentials, which the scheme server refuses (fetch() refuses
// such addresses itself; XMLHttpRequest sends them).
test("HEAD answers carry no body; error answers name the own origin", async () => {
  const answers = await client.eval("main", `(async () => {
    const look = (url, method, body = null) => new Promise((resolve, reject) => {
      const x = new XMLHttpRequest();
      x.open(method, url);
      x.onload = () => resolve([x.status, x.responseText.length > 0,
                                x.getResponseHeader("access-control-allow-origin")]);
      x.onerror = () => reject(new Error(method + " " + url + " failed"));
      x.send(body);
    });
    const foreign = "yuvoai://user@localhost/index.html";
    return [
      await look("/index.html", "HEAD"),
      await look(foreign, "HEAD"),
      await look(foreign, "GET"),
      await look("/index.html", "POST", "x"),
    ];
  })()`);
  const origin = "yuvoai://localhost";
  assert.deepEqual(answers, [[200, false, origin], [404, false, origin], [404, true, origin],
                             [405, true, origin]]);
});
