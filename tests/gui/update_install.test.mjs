// The update end to end: a copy of the test build runs from a temporary install folder, a
// scripted loop-back HTTPS channel (throwaway authority, throwaway signing key) serves the
// manifest and the package, and the page drives the check, the notice and the install.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import https from "node:https";
import { execFileSync } from "node:child_process";
import { copyFileSync, mkdtempSync, mkdirSync, readFileSync, readdirSync, readlinkSync, rmSync,
  statSync, writeFileSync, existsSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { setTimeout as delay } from "node:timers/promises";
import { buildDir, freshProfile, runYuvoctl, startClient } from "./lib/client.mjs";
import { standInRequests, useLanguage, waitFor } from "./lib/main-page.mjs";

const MANIFEST_PATH = "/api/desktop/update/stable/linux/x86_64/0.2.85";
let work;
let server;
let serverUrl;
let caFile;
let publicKey;
let manifest = null;
let served = { manifest: 0, package: 0 };
const packages = new Map();

function sh(cmd, args, options = {}) {
  return execFileSync(cmd, args, { stdio: ["ignore", "pipe", "pipe"], ...options });
}

// A gzip tar of `files` (name → path or text); `extra` adds raw tar arguments.
function makePackage(name, files, extra = []) {
  const dir = mkdtempSync(join(work, "pkg-"));
  for (const [entry, source] of Object.entries(files)) {
    if (source.path) copyFileSync(source.path, join(dir, entry));
    else writeFileSync(join(dir, entry), source.text);
    if (source.mode) sh("chmod", [source.mode.toString(8), join(dir, entry)]);
  }
  const out = join(work, name);
  sh("tar", ["-czf", out, "-C", dir, ...extra, ...Object.keys(files)]);
  return out;
}

function sign(file, comment) {
  sh("minisign", ["-S", "-s", join(work, "key.sec"), "-m", file, "-t", comment]);
  return readFileSync(`${file}.minisig`).toString("base64");
}

function offer(name, file, comment = "version:0.2.86 channel:stable") {
  packages.set(`/${name}`, readFileSync(file));
  manifest = { version: "0.2.86", url: `${serverUrl}/${name}`, signature: sign(file, comment) };
}

// An install folder: the test build's client and stand-in.
function installFolder() {
  const dir = mkdtempSync(join(work, "install-"));
  copyFileSync(join(buildDir, "yuvoai-desktop"), join(dir, "yuvoai-desktop"));
  copyFileSync(join(buildDir, "yuvoai-desktop-daemon"), join(dir, "yuvoai-desktop-daemon"));
  sh("chmod", ["755", join(dir, "yuvoai-desktop"), join(dir, "yuvoai-desktop-daemon")]);
  return dir;
}

function listing(dir) {
  return readdirSync(dir).sort().map((name) => {
    const s = statSync(join(dir, name));
    return [name, s.ino, s.size];
  });
}

function stagedFiles(pid) {
  const out = [];
  for (const fd of readdirSync(`/proc/${pid}/fd`)) {
    try {
      const target = readlinkSync(`/proc/${pid}/fd/${fd}`);
      if (target.includes("/yuvoai-update-")) out.push(target);
    } catch {}
  }
  return out;
}

// Clients started by an update run detached; they are found by their executable and stopped
// by that pid.
function clientsRunningFrom(dir) {
  const pids = [];
  for (const entry of readdirSync("/proc")) {
    if (!/^\d+$/.test(entry)) continue;
    try {
      if (readlinkSync(`/proc/${entry}/exe`) === join(dir, "yuvoai-desktop")) pids.push(Number(entry));
    } catch {}
  }
  return pids;
}

async function startFrom(dir, { language = "ru" } = {}) {
  const profile = freshProfile();
  const env = {
    TMPDIR: join(profile.root, "tmp"),
    YUVO_TEST_UPDATE_BASE_URL: serverUrl,
    YUVO_TEST_UPDATE_CA_FILE: caFile,
    YUVO_TEST_UPDATE_PUBLIC_KEY: publicKey,
  };
  mkdirSync(env.TMPDIR);
  const client = await startClient({ profile, env, bin: join(dir, "yuvoai-desktop") });
  if (language) await useLanguage(client, language);
  return { client, profile };
}

const check = (client) => client.eval("main", `DesktopBridge.core.invoke("desktop_update_status", {})`);

before(async () => {
  work = mkdtempSync(join(tmpdir(), "yuvo-update-gui-"));
  sh("minisign", ["-G", "-W", "-p", join(work, "key.pub"), "-s", join(work, "key.sec")]);
  publicKey = readFileSync(join(work, "key.pub")).toString("base64");
  sh("openssl", ["req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", join(work, "ca.key"),
    "-out", join(work, "ca.pem"), "-days", "2", "-subj", "/CN=YuvoAI Test CA"]);
  sh("openssl", ["req", "-newkey", "rsa:2048", "-nodes", "-keyout", join(work, "leaf.key"),
    "-out", join(work, "leaf.csr"), "-subj", "/CN=127.0.0.1"]);
  writeFileSync(join(work, "ext.cnf"), "subjectAltName=IP:127.0.0.1\nbasicConstraints=CA:FALSE\n");
  sh("openssl", ["x509", "-req", "-in", join(work, "leaf.csr"), "-CA", join(work, "ca.pem"),
    "-CAkey", join(work, "ca.key"), "-CAcreateserial", "-out", join(work, "leaf.pem"), "-days", "2",
    "-extfile", join(work, "ext.cnf")]);
  caFile = join(work, "ca.pem");
  server = https.createServer({ key: readFileSync(join(work, "leaf.key")), cert: readFileSync(join(work, "leaf.pem")) },
    (req, res) => {
      if (req.url === MANIFEST_PATH) {
        served.manifest++;
        if (!manifest) { res.writeHead(204); res.end(); return; }
        res.writeHead(200, { "content-type": "application/json" });
        res.end(JSON.stringify(manifest));
        return;
      }
      const body = packages.get(req.url);
      if (!body) { res.writeHead(404); res.end(); return; }
      served.package++;
      res.writeHead(200, { "content-type": "application/octet-stream", "content-length": body.length });
      res.end(body);
    });
  await new Promise((resolve) => server.listen(0, "127.0.0.1", resolve));
  serverUrl = `https://127.0.0.1:${server.address().port}`;
});

after(async () => {
  server?.close();
  rmSync(work, { recursive: true, force: true });
});

test("check, notice, a busy refusal, a refused package and a quit that installs", async () => {
  const dir = installFolder();
  const good = makePackage("good.tar.gz", {
    "yuvoai-desktop": { path: join(buildDir, "yuvoai-desktop"), mode: 0o755 },
    "yuvoai-desktop-daemon": { path: join(buildDir, "yuvoai-desktop-daemon"), mode: 0o755 },
    "NOTES.txt": { text: "from the package\n" },
  });
  offer("good.tar.gz", good);
  served = { manifest: 0, package: 0 };
  // No language switch yet: its reload would start a second boot check alongside the first.
  const { client, profile } = await startFrom(dir, { language: null });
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
    assert.equal(served.package, 1);
    await useLanguage(client, "ru");
    await waitFor(client, `!document.getElementById("desktop-update-notice").hidden`, { what: "the notice" });
    assert.equal(await client.eval("main", `document.getElementById("desktop-update-restart").textContent`),
      "Перезапустить и обновить до 0.2.86");
    assert.deepEqual(stagedFiles(client.pid), staged);
    assert.equal(served.package, 1);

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
    const other = join(work, "other");
    mkdirSync(other);
    sh("minisign", ["-G", "-W", "-p", join(other, "k.pub"), "-s", join(other, "k.sec")]);
    for (const [what, set, code] of [
      // Each with a new signature: the staged package would otherwise be kept unfetched.
      ["signed for 0.2.87", () => offer("good.tar.gz", good, "version:0.2.87"), "desktop_update_download_or_signature_failed"],
      ["http package", () => { manifest = { ...manifest, url: `http://127.0.0.1:1/p`, signature: sign(good, "version:0.2.86 a") }; },
        "desktop_update_endpoint_invalid"],
      ["user info", () => { manifest = { ...manifest, url: `https://u@127.0.0.1:1/p`, signature: sign(good, "version:0.2.86 b") }; },
        "desktop_update_endpoint_invalid"],
    ]) {
      set();
      const error = await client.evalError("main", `DesktopBridge.core.invoke("desktop_update_status", {})`);
      assert.match(error, new RegExp(code), what);
      assert.deepEqual(listing(dir), before, what);
      assert.equal(stagedFiles(client.pid).length, 0, what);
    }

    // A package that reaches outside its folder: refused at install, the client goes on.
    const evil = makePackage("evil.tar.gz", {
      "yuvoai-desktop": { text: "not a client" }, x: { text: "escape" } }, ["--transform", "s,^x$,../x,"]);
    offer("evil.tar.gz", evil);
    await check(client);
    await client.eval("main", `(document.getElementById("desktop-update-restart").click(), true)`);
    await waitFor(client, `document.getElementById("settings-error").textContent ===
      "Не удалось установить обновление. Повторите проверку или установите пакет с сайта."`,
    { what: "the install failure text" });
    assert.deepEqual(listing(dir), before);
    assert.equal(existsSync(join(dir, "..", "x")), false);
    assert.equal(client.child.exitCode, null);

    // The quit installs the good package without starting a new client.
    offer("good.tar.gz", good);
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
  const dir = installFolder();
  const good = makePackage("restart.tar.gz", {
    "yuvoai-desktop": { path: join(buildDir, "yuvoai-desktop"), mode: 0o755 },
    "yuvoai-desktop-daemon": { path: join(buildDir, "yuvoai-desktop-daemon"), mode: 0o755 },
  });
  offer("restart.tar.gz", good);
  const { client, profile } = await startFrom(dir);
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
