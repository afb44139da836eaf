// Without the local service's executable beside the client, start-up ends on the sign-in panel
// with the connection text and the local code, never in the application frame.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { copyFileSync, mkdirSync } from "node:fs";
import { join } from "node:path";
import { clientBin, freshProfile, startClient } from "./lib/client.mjs";
import { completeOnboarding, textOf, useLanguage, visible, waitFor } from "./lib/main-page.mjs";

let client;
before(async () => {
  const profile = freshProfile();
  const alone = join(profile.root, "alone");
  mkdirSync(alone);
  copyFileSync(clientBin, join(alone, "yuvoai-desktop"));
  client = await startClient({ profile, bin: join(alone, "yuvoai-desktop") });
  await useLanguage(client, "ru");
});
after(async () => { await client?.stop(); });

test("after onboarding the sign-in panel names the failed start", async () => {
  await completeOnboarding(client);
  const error = await waitFor(client, `${visible("login-panel")} && ${textOf("login-error")}`,
    { timeoutMs: 40_000, what: "the connection failure" });
  assert.equal(error, "Не удалось подключиться. Попробуйте позже. [desktop_daemon_start_failed]");
  assert.equal(await client.eval("main", visible("app-shell")), false);
});
