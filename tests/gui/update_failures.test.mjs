// The update channel failing one way at a time, against a running client: refused downloads
// stage nothing, a failed check keeps what was staged, an older manifest drops it, and a
// channel switch wins over a download in flight and over a later apply. After each case the
// install folder is as it was and the client answers.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { readFileSync, writeFileSync } from "node:fs";
import { preferencesFile } from "./lib/main-page.mjs";
import { UpdateChannel, checkUpdate, checkUpdateError, listing, stagedFiles } from "./lib/update-channel.mjs";

let channel;

before(async () => {
  channel = new UpdateChannel();
  await channel.start();
});

after(async () => {
  await channel?.stop();
});

const AVAILABLE = { candidate_version: "0.2.86", channel: "stable", configured: true,
  current_version: "0.2.85", update_available: true };
const NONE = { channel: "stable", configured: true, current_version: "0.2.85", update_available: false };

const invoke = (client, command, args) =>
  client.eval("main", `DesktopBridge.core.invoke(${JSON.stringify(command)}, ${JSON.stringify(args)})`);
const invokeError = (client, command, args) =>
  client.evalError("main", `DesktopBridge.core.invoke(${JSON.stringify(command)}, ${JSON.stringify(args)})`);

test("refused downloads, failed checks, older manifests and channel switches", async () => {
  const dir = channel.installFolder();
  const good = channel.clientPackage("good.tar.gz");
  const bytes = readFileSync(good);
  const flipped = Buffer.from(bytes);
  flipped[flipped.length >> 1] ^= 0x01;
  const otherKey = channel.otherKey();
  // A short manifest limit, so that a stalled channel gives up within the test.
  const { client, profile } = await channel.startFrom(dir,
    { env: { YUVO_TEST_UPDATE_MANIFEST_LIMIT_MS: "1500" } });
  const folder = listing(dir);
  const alive = async (what) => {
    assert.deepEqual(listing(dir), folder, what);
    assert.equal(await client.eval("main", "document.readyState"), "complete", what);
  };
  try {
    // Downloads the signature check or the size rules refuse: nothing is staged.
    for (const [what, set] of [
      ["a flipped package byte", () => channel.offer("good.tar.gz", good, { bytes: flipped })],
      ["another key", () => channel.offer("good.tar.gz", good, { key: otherKey })],
      ["a 600 MiB length", () => { channel.offer("good.tar.gz", good); channel.packageMode = "huge"; }],
      ["a body cut in half", () => { channel.offer("good.tar.gz", good); channel.packageMode = "cut"; }],
    ]) {
      channel.packageMode = "ok";
      set();
      assert.match(await checkUpdateError(client), /desktop_update_download_or_signature_failed/, what);
      assert.deepEqual(stagedFiles(client.pid), [], what);
      await alive(what);
    }

    // A good package is staged once; a new signature for the same version is a new file.
    channel.packageMode = "ok";
    channel.offer("good.tar.gz", good);
    assert.deepEqual(await checkUpdate(client), AVAILABLE);
    const first = stagedFiles(client.pid);
    assert.equal(first.length, 1);
    channel.offer("good.tar.gz", good, { comment: "version:0.2.86 channel:stable signed again" });
    const served = channel.served.package;
    assert.deepEqual(await checkUpdate(client), AVAILABLE);
    const second = stagedFiles(client.pid);
    assert.equal(channel.served.package, served + 1);
    assert.equal(second.length, 1);
    const counter = (name) => Number(/-(\d+) \(deleted\)$/.exec(name)[1]);
    assert.equal(counter(second[0]), counter(first[0]) + 1);

    // A check that fails keeps the staged package.
    for (const [what, set, reset] of [
      ["the channel is down", () => channel.down(), () => channel.up()],
      ["a 500", () => { channel.manifestMode = "error"; }, () => {}],
      ["bad JSON", () => { channel.manifestMode = "bad-json"; }, () => {}],
      ["a stalled manifest", () => { channel.manifestMode = "stall"; }, () => {}],
    ]) {
      await set();
      assert.match(await checkUpdateError(client), /desktop_update_check_failed/, what);
      assert.deepEqual(stagedFiles(client.pid), second, what);
      channel.manifestMode = "ok";
      await reset();
      await alive(what);
    }

    // A manifest that offers nothing newer drops the staged package.
    for (const version of ["0.2.85", "0.2.80"]) {
      channel.offer("good.tar.gz", good, { comment: `version:0.2.86 channel:stable for ${version}` });
      assert.deepEqual(await checkUpdate(client), AVAILABLE);
      assert.equal(stagedFiles(client.pid).length, 1);
      channel.manifest = { ...channel.manifest, version };
      assert.deepEqual(await checkUpdate(client), NONE, version);
      assert.deepEqual(stagedFiles(client.pid), [], version);
    }

    // The channel switched while the package is still coming: nothing is staged.
    channel.offer("good.tar.gz", good, { comment: "version:0.2.86 channel:stable slow" });
    channel.packageMode = "slow";
    const downloads = channel.served.package;
    await client.eval("main", `(window.__check = DesktopBridge.core.invoke("desktop_update_status", {})
      .then((a) => ({ answer: a }), (e) => ({ error: String(e && e.message || e) })), true)`);
    for (let i = 0; i < 50 && channel.served.package === downloads; i++) await new Promise((r) => setTimeout(r, 50));
    assert.equal(channel.served.package, downloads + 1, "the download started");
    await invoke(client, "desktop_set_update_channel", { channel: "candidate" });
    const slow = await client.eval("main", "window.__check");
    assert.match(slow.error ?? "", /desktop_update_channel_changed/);
    assert.deepEqual(stagedFiles(client.pid), []);
    channel.packageMode = "ok";

    // The channel switched between the check and the apply: the apply finds nothing checked.
    await invoke(client, "desktop_set_update_channel", { channel: "stable" });
    assert.deepEqual(await checkUpdate(client), AVAILABLE);
    await invoke(client, "desktop_set_update_channel", { channel: "candidate" });
    assert.deepEqual(stagedFiles(client.pid), []);
    assert.match(await invokeError(client, "desktop_apply_update", { candidateVersion: "0.2.86" }),
      /desktop_update_not_checked/);
    await alive("apply after a switch");

    // An unknown channel in the preferences file is refused before any request.
    const prefsFile = preferencesFile(profile);
    const prefs = JSON.parse(readFileSync(prefsFile, "utf8"));
    writeFileSync(prefsFile, JSON.stringify({ ...prefs, update_channel: "beta" }));
    const manifests = channel.served.manifest;
    assert.match(await checkUpdateError(client), /desktop_update_channel_invalid/);
    assert.equal(channel.served.manifest, manifests);
    await alive("beta");
  } finally {
    await client.stop();
  }
});
