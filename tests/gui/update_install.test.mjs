// The update end to end: a copy of the test build runs from a temporary install folder, a
// scripted loop-back HTTPS channel (throwaway authority, throwaway signing key) serves the
// manifest and the package, and the page drives the check, the notice and the install.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { readFileSync, readdirSync, statSync, existsSync } from "node:fs";
import { join } from "node:path";
import { setTimeout as delay } from "node:timers/promises";
import { buildDir, runYuvoctl } from "./lib/client.mjs";
import { standInRequests, useLanguage, waitFor } from "./lib/main-page.mjs";
import { UpdateChannel, checkUpdate as check, clientsRunningFrom, listing, stagedFiles }
  from "./lib/update-channel.mjs";

let channel;

before(async () => {
  channel = new UpdateChannel();
  await channel.start();
});

after(async () => {
  await channel?.stop();
});

test("check, notice, a busy refusal, a refused package and a quit that installs", async () => {
  const dir = channel.installFolder();
  const good = channel.clientPackage("good.tar.gz", { "NOTES.txt": { text: "from the package\n" } });
  channel.offer("good.tar.gz", good);
  channel.served = { manifest: 0, package: 0 };
  // No language switch yet: its reload would start a second boot check alongside the first.
  const { client, profile } = await channel.startFrom(dir, { language: null });
  try {
    // The page's own check at boot stages the package and shows the notice.
    await waitFor(client, `!document.getElementById("desktop-update-notice").hidden`, { what: "the notice" });
    const staged = stagedFiles(client.pid);
    assert.equal(staged.length, 1);
    assert.match(staged[0], new RegExp(`/yuvoai-update-${client.pid}-\\d+-0 \\(deleted\\)$`));
    // A second check finds the same package staged and downloads nothing.
    const answer = await check(client);
    assert.deepEqual(answer, { candidate_version: "0.2.86", channel: "stable", configured: true,
      current_version: "0.2.85", update_available: true });
    assert.deepEqual(stagedFiles(client.pid), staged);
    assert.equal(channel.served.package, 1);
    await useLanguage(client, "ru");
    await waitFor(client, `!document.getElementById("desktop-update-notice").hidden`, { what: "the notice" });
    assert.equal(await client.eval("main", `document.getElementById("desktop-update-restart").textContent`),
      "Перезапустить и обновить до 0.2.86");
    assert.deepEqual(stagedFiles(client.pid), staged);
    assert.equal(channel.served.package, 1);

    // Work typed into the chat: the restart only asks to finish it.
    const before = listing(dir);
    await client.eval("main", `(() => {
      document.getElementById("chat-input").value = "draft";
      document.getElementById("desktop-update-restart").click();
      return true;
    })()`);
    assert.equal(await client.eval("main", `document.getElementById("desktop-update-hint").textContent`),
      "Завершите текущую работу и сохраните черновик перед обновлением.");
    await client.eval("main", `(document.getElementById("chat-input").value = "", true)`);

    // Refusals of the check: each leaves the install folder as it was.
    for (const [what, set, code] of [
      // Each with a new signature: the staged package would otherwise be kept unfetched.
      ["signed for 0.2.87", () => channel.offer("good.tar.gz", good, { comment: "version:0.2.87" }), "desktop_update_download_or_signature_failed"],
      ["http package", () => { channel.manifest = { ...channel.manifest, url: `http://127.0.0.1:1/p`, signature: channel.sign(good, "version:0.2.86 a") }; },
        "desktop_update_endpoint_invalid"],
      ["user info", () => { channel.manifest = { ...channel.manifest, url: `https://u@127.0.0.1:1/p`, signature: channel.sign(good, "version:0.2.86 b") }; },
        "desktop_update_endpoint_invalid"],
    ]) {
      set();
      const error = await client.evalError("main", `DesktopBridge.core.invoke("desktop_update_status", {})`);
      assert.match(error, new RegExp(code), what);
      assert.deepEqual(listing(dir), before, what);
      assert.equal(stagedFiles(client.pid).length, 0, what);
    }

    // A package that reaches outside its folder: refused at install, the client goes on.
    const evil = channel.makePackage("evil.tar.gz", {
      "yuvoai-desktop": { text: "not a client" }, x: { text: "escape" } }, ["--transform", "s,^x$,../x,"]);
    channel.offer("evil.tar.gz", evil);
    await check(client);
    await client.eval("main", `(document.getElementById("desktop-update-restart").click(), true)`);
    await waitFor(client, `document.getElementById("settings-error").textContent ===
      "Не удалось установить обновление. Повторите проверку или установите пакет с сайта."`,
    { what: "the install failure text" });
    assert.deepEqual(listing(dir), before);
    assert.equal(existsSync(join(dir, "..", "x")), false);
    assert.equal(client.child.exitCode, null);

    // The quit installs the good package without starting a new client.
    channel.offer("good.tar.gz", good);
    await check(client);
    await client.eval("main", `(setTimeout(() => DesktopBridge.core.invoke("desktop_quit", {}), 100), true)`);
    const exit = await Promise.race([client.exited, delay(30_000).then(() => null)]);
    assert.deepEqual(exit, { code: 0, signal: null });
    assert.equal(readFileSync(join(dir, "NOTES.txt"), "utf8"), "from the package\n");
    assert.notEqual(statSync(join(dir, "yuvoai-desktop")).ino, before.find((e) => e[0] === "yuvoai-desktop")[1]);
    assert.deepEqual(readdirSync(dir).filter((n) => n.startsWith(".update-")), []);
    assert.deepEqual(clientsRunningFrom(dir), []);
    void profile;
  } finally {
    await client.stop();
  }
});

test("the restart button installs, stops the service and starts the new client", async () => {
  const dir = channel.installFolder();
  const good = channel.clientPackage("restart.tar.gz");
  channel.offer("restart.tar.gz", good);
  const { client, profile } = await channel.startFrom(dir);
  const oldInode = statSync(join(dir, "yuvoai-desktop")).ino;
  let relaunched = [];
  try {
    await check(client);
    // Make sure the local service runs, so that its shutdown can be seen.
    await client.eval("main", `DesktopBridge.core.invoke("desktop_runtime_status", {})`);
    await waitFor(client, `!document.getElementById("desktop-update-notice").hidden`, { what: "the notice" });
    await client.eval("main", `(setTimeout(() => document.getElementById("desktop-update-restart").click(), 100), true)`);
    const exit = await Promise.race([client.exited, delay(30_000).then(() => null)]);
    assert.deepEqual(exit, { code: 0, signal: null });
    const shutdowns = standInRequests(profile).filter((r) => r.method === "POST" && r.path === "/v1/runtime/shutdown");
    assert.ok(shutdowns.length >= 1);
    assert.notEqual(statSync(join(dir, "yuvoai-desktop")).ino, oldInode);
    assert.deepEqual(readFileSync(join(dir, "yuvoai-desktop")), readFileSync(join(buildDir, "yuvoai-desktop")));
    for (let i = 0; i < 100 && relaunched.length === 0; i++) {
      relaunched = clientsRunningFrom(dir);
      if (relaunched.length === 0) await delay(100);
    }
    assert.equal(relaunched.length, 1, "a new client runs from the install folder");
    // It took over the control socket of the same environment and answers.
    let answered = false;
    for (let i = 0; i < 150 && !answered; i++) {
      const r = await runYuvoctl(client.socket, ["eval", "main", "document.readyState"]);
      answered = r.code === 0;
      if (!answered) await delay(100);
    }
    assert.ok(answered, "the new client answers");
  } finally {
    for (const pid of relaunched) {
      try { process.kill(pid, "SIGTERM"); } catch {}
    }
    await delay(500);
    for (const pid of relaunched) {
      try { process.kill(pid, "SIGKILL"); } catch {}
    }
    await client.stop();
  }
});
