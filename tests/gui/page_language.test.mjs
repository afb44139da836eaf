// Without a stored choice the main page takes the web view's language, which follows the
// process locale.
import { test } from "node:test";
import assert from "node:assert/strict";
import { startClient } from "./lib/client.mjs";

const cases = [
  ["ru_RU.UTF-8", "ru"],
  ["en_GB.UTF-8", "en"],
  ["uk_UA.UTF-8", "en"],
];

for (const [LANG, expected] of cases) {
  test(`LANG=${LANG} gives the page language ${expected}`, async () => {
    const client = await startClient({ env: { LANG, LANGUAGE: "", LC_ALL: "", LC_MESSAGES: "" } });
    try {
      assert.equal(await client.eval("main", "YuvoLocale.locale"), expected);
    } finally {
      await client.stop();
    }
  });
}
