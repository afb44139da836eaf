// The native URL tests compare against tests/url/url-cases.json; this keeps that file equal to
// what node"s own URL says today, so the table cannot drift from its source.
import assert from "node:assert/strict";
import { readFileSync } from "node:fs";
import test from "node:test";

import { buildFixture, fixtureUrl, readInputs, renderFixture } from "../url/gen-url-cases.mjs";

test("the committed URL fixture is what node URL gives for the listed inputs", () => {
  const committed = readFileSync(fixtureUrl, "utf8");
  const fresh = buildFixture(readInputs());
  assert.deepEqual(JSON.parse(committed), fresh);
  assert.equal(committed, renderFixture(fresh), "regenerate: node tests/url/gen-url-cases.mjs");
});
