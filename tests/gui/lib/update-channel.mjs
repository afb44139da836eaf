// A scripted loop-back HTTPS update channel for the update tests: a throwaway authority and
// 127.0.0.1 leaf made with openssl, a throwaway minisign key, and a node `https` server whose
// manifest and package answers a test can break one way at a time. Clients run from a copy of
// the test build in a temporary install folder, with the test seams pointing at this channel.
import https from "node:https";
import { execFileSync } from "node:child_process";
import { copyFileSync, mkdtempSync, mkdirSync, readFileSync, readdirSync, readlinkSync, rmSync,
  statSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { buildDir, freshProfile, startClient } from "./client.mjs";
import { useLanguage } from "./main-page.mjs";

export const MANIFEST_PATH = "/api/desktop/update/stable/linux/x86_64/0.2.85";

export function sh(cmd, args, options = {}) {
  return execFileSync(cmd, args, { stdio: ["ignore", "pipe", "pipe"], ...options });
}

export class UpdateChannel {
  constructor() {
    this.work = mkdtempSync(join(tmpdir(), "yuvo-update-gui-"));
    this.manifest = null;
    // How the manifest is answered: "ok" (the manifest, or 204 without one), "error" (500),
    // "bad-json" or "stall" (headers never sent).
    this.manifestMode = "ok";
    // How a package is answered: "ok", "huge" (a 600 MiB length, then nothing), "cut" (half
    // the body, then the connection closes) or "slow" (a piece every 100 ms).
    this.packageMode = "ok";
    this.served = { manifest: 0, package: 0 };
    this.packages = new Map();
    this.stalled = [];
  }

  async start() {
    const w = this.work;
    sh("minisign", ["-G", "-W", "-p", join(w, "key.pub"), "-s", join(w, "key.sec")]);
    this.publicKey = readFileSync(join(w, "key.pub")).toString("base64");
    sh("openssl", ["req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", join(w, "ca.key"),
      "-out", join(w, "ca.pem"), "-days", "2", "-subj", "/CN=YuvoAI Test CA"]);
    sh("openssl", ["req", "-newkey", "rsa:2048", "-nodes", "-keyout", join(w, "leaf.key"),
      "-out", join(w, "leaf.csr"), "-subj", "/CN=127.0.0.1"]);
    writeFileSync(join(w, "ext.cnf"), "subjectAltName=IP:127.0.0.1\nbasicConstraints=CA:FALSE\n");
    sh("openssl", ["x509", "-req", "-in", join(w, "leaf.csr"), "-CA", join(w, "ca.pem"),
      "-CAkey", join(w, "ca.key"), "-CAcreateserial", "-out", join(w, "leaf.pem"), "-days", "2",
      "-extfile", join(w, "ext.cnf")]);
    this.caFile = join(w, "ca.pem");
    this.server = https.createServer(
      { key: readFileSync(join(w, "leaf.key")), cert: readFileSync(join(w, "leaf.pem")) },
      (req, res) => this.#answer(req, res));
    await new Promise((resolve) => this.server.listen(0, "127.0.0.1", resolve));
    this.port = this.server.address().port;
    this.url = `https://127.0.0.1:${this.port}`;
  }

  // Nobody listens on the channel's port until `up()`.
  async down() {
    for (const res of this.stalled.splice(0)) res.destroy();
    this.server.closeAllConnections();
    await new Promise((resolve) => this.server.close(resolve));
  }

  async up() {
    await new Promise((resolve) => this.server.listen(this.port, "127.0.0.1", resolve));
  }

  async stop() {
    for (const res of this.stalled.splice(0)) res.destroy();
    this.server?.closeAllConnections();
    this.server?.close();
    rmSync(this.work, { recursive: true, force: true });
  }

  #answer(req, res) {
    if (req.url === MANIFEST_PATH) {
      this.served.manifest++;
      if (this.manifestMode === "stall") { this.stalled.push(res); return; }
      if (this.manifestMode === "error") { res.writeHead(500); res.end(); return; }
      if (this.manifestMode === "bad-json") {
        res.writeHead(200, { "content-type": "application/json" });
        res.end(`{"version":"0.2.86",`);
        return;
      }
      if (!this.manifest) { res.writeHead(204); res.end(); return; }
      res.writeHead(200, { "content-type": "application/json" });
      res.end(JSON.stringify(this.manifest));
      return;
    }
    const body = this.packages.get(req.url);
    if (!body) { res.writeHead(404); res.end(); return; }
    this.served.package++;
    const headers = { "content-type": "application/octet-stream", "content-length": body.length };
    switch (this.packageMode) {
      case "huge":
        res.writeHead(200, { ...headers, "content-length": 600 * 1024 * 1024 });
        res.write(body.subarray(0, 1024));
        this.stalled.push(res);
        return;
      case "cut":
        res.writeHead(200, headers);
        res.write(body.subarray(0, body.length >> 1), () => res.destroy());
        return;
      case "slow": {
        res.writeHead(200, headers);
        const piece = Math.ceil(body.length / 20);
        let at = 0;
        const timer = setInterval(() => {
          if (res.destroyed) { clearInterval(timer); return; }
          res.write(body.subarray(at, at + piece));
          at += piece;
          if (at >= body.length) { clearInterval(timer); res.end(); }
        }, 100);
        return;
      }
      default:
        res.writeHead(200, headers);
        res.end(body);
    }
  }

  // A gzip tar of `files` (name → {path} or {text}, optional mode); `extra` adds raw tar
  // arguments.
  makePackage(name, files, extra = []) {
    const dir = mkdtempSync(join(this.work, "pkg-"));
    for (const [entry, source] of Object.entries(files)) {
      if (source.path) copyFileSync(source.path, join(dir, entry));
      else writeFileSync(join(dir, entry), source.text);
      if (source.mode) sh("chmod", [source.mode.toString(8), join(dir, entry)]);
    }
    const out = join(this.work, name);
    sh("tar", ["-czf", out, "-C", dir, ...extra, ...Object.keys(files)]);
    return out;
  }

  // The build's client and stand-in as a package.
  clientPackage(name, extra = {}) {
    return this.makePackage(name, {
      "yuvoai-desktop": { path: join(buildDir, "yuvoai-desktop"), mode: 0o755 },
      "yuvoai-desktop-daemon": { path: join(buildDir, "yuvoai-desktop-daemon"), mode: 0o755 },
      ...extra,
    });
  }

  sign(file, comment, key = join(this.work, "key.sec")) {
    sh("minisign", ["-S", "-s", key, "-m", file, "-t", comment]);
    return readFileSync(`${file}.minisig`).toString("base64");
  }

  // Offers `file` as 0.2.86; `bytes` replaces what is served (a flipped byte, say).
  offer(name, file, { comment = "version:0.2.86 channel:stable", key, bytes, version = "0.2.86" } = {}) {
    this.packages.set(`/${name}`, bytes ?? readFileSync(file));
    this.manifest = { version, url: `${this.url}/${name}`, signature: this.sign(file, comment, key) };
  }

  // A second minisign key, for packages signed by someone else.
  otherKey() {
    const dir = mkdtempSync(join(this.work, "other-"));
    sh("minisign", ["-G", "-W", "-p", join(dir, "k.pub"), "-s", join(dir, "k.sec")]);
    return join(dir, "k.sec");
  }

  installFolder() {
    const dir = mkdtempSync(join(this.work, "install-"));
    copyFileSync(join(buildDir, "yuvoai-desktop"), join(dir, "yuvoai-desktop"));
    copyFileSync(join(buildDir, "yuvoai-desktop-daemon"), join(dir, "yuvoai-desktop-daemon"));
    sh("chmod", ["755", join(dir, "yuvoai-desktop"), join(dir, "yuvoai-desktop-daemon")]);
    return dir;
  }

  async startFrom(dir, { language = "ru", env = {}, profile = freshProfile() } = {}) {
    const all = {
      TMPDIR: join(profile.root, "tmp"),
      YUVO_TEST_UPDATE_BASE_URL: this.url,
      YUVO_TEST_UPDATE_CA_FILE: this.caFile,
      YUVO_TEST_UPDATE_PUBLIC_KEY: this.publicKey,
      ...env,
    };
    mkdirSync(all.TMPDIR);
    const client = await startClient({ profile, env: all, bin: join(dir, "yuvoai-desktop") });
    if (language) await useLanguage(client, language);
    return { client, profile };
  }
}

export function listing(dir) {
  return readdirSync(dir).sort().map((name) => {
    const s = statSync(join(dir, name));
    return [name, s.ino, s.size];
  });
}

export function stagedFiles(pid) {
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
export function clientsRunningFrom(dir) {
  const pids = [];
  for (const entry of readdirSync("/proc")) {
    if (!/^\d+$/.test(entry)) continue;
    try {
      if (readlinkSync(`/proc/${entry}/exe`) === join(dir, "yuvoai-desktop")) pids.push(Number(entry));
    } catch {}
  }
  return pids;
}

export const checkUpdate = (client) =>
  client.eval("main", `DesktopBridge.core.invoke("desktop_update_status", {})`);
export const checkUpdateError = (client) =>
  client.evalError("main", `DesktopBridge.core.invoke("desktop_update_status", {})`);
