import { test } from "node:test";
import assert from "node:assert/strict";
import { interventionDraft } from "../../desktop-ui/intervention-draft.js";
import { FakeStorage } from "./page-harness.mjs";


const KEY = "yuvoai.intervention-draft.v1:";

test("a repeated clarification keeps its id and first run; another text gets a new one", () => {
  for (const chat of ["c1", "__proto__", "constructor"]) {
    const storage = new FakeStorage();
    const store = interventionDraft(storage);
    const first = store.prepare(chat, "run-1", "уточнение", ["a1", "a2"]);
    assert.match(first.id, /^i_[0-9a-f]{32}$/);
    assert.deepEqual(JSON.parse(storage.getItem(KEY + chat)), first);
    assert.equal(store.pending(chat, "уточнение", ["a1", "a2"]), first);
    assert.equal(store.pending(chat, "уточнение", ["a2", "a1"]), null);

    // Lost answer: the page reloads and sends again while a newer run is current.
    const reloaded = interventionDraft(storage);
    const again = reloaded.prepare(chat, "run-2", "уточнение", ["a1", "a2"]);
    assert.deepEqual([again.id, again.runId], [first.id, "run-1"]);

    const other = reloaded.prepare(chat, "run-2", "другое", []);
    assert.notEqual(other.id, first.id);
    assert.equal(other.runId, "run-2");
    reloaded.acknowledge(chat, first.id);
    assert.equal(reloaded.pending(chat, "другое"), other, "an old id does not drop the newer record");
    reloaded.acknowledge(chat, other.id);
    assert.equal(reloaded.pending(chat, "другое"), null);
    assert.equal(storage.getItem(KEY + chat), null);
  }
});

test("storage that fails or holds garbage: the map alone", () => {
  const broken = interventionDraft(new FakeStorage({}, { failRead: true, failWrite: true }));
  const record = broken.prepare("c", "r", "t");
  assert.equal(broken.pending("c", "t"), record);
  assert.deepEqual(record.artifactIds, []);
  broken.acknowledge("c", record.id);
  assert.equal(broken.pending("c", "t"), null);

  // A stored copy that cannot be removed must not come back with its old id.
  const sticky = new FakeStorage();
  const store = interventionDraft(sticky);
  const kept = store.prepare("c", "r", "t");
  sticky.failWrite = true;
  store.acknowledge("c", kept.id);
  assert.equal(store.pending("c", "t"), null);
  assert.notEqual(store.prepare("c", "r2", "t").id, kept.id);

  for (const stored of ["{not json", "[1,2]", "42", "null", '{"text":"t","artifactIds":[]}', '{"text":"t","id":"i_1"}']) {
    const store2 = interventionDraft(new FakeStorage({ [`${KEY}c`]: stored }));
    assert.equal(store2.pending("c", "t"), null, stored);
  }
  assert.equal(interventionDraft(null).prepare("c", "r", "t").runId, "r");
});
