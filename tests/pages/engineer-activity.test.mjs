import { test } from "node:test";
import assert from "node:assert/strict";
import { installDom } from "./dom.mjs";
import { FakeStorage } from "./page-harness.mjs";
import { settle } from "./chat-fakes.mjs";

installDom();
const { createEngineerActivity, openableSource } = await import("../../desktop-ui/engineer-activity.js");

const SCHEMA = "yuvo.engineer.activity.v1";

function mount(storage = new FakeStorage()) {
  const host = document.createElement("section");
  document.body.append(host);
  const opened = [];
  const card = createEngineerActivity(host, { storage, openSource: (url) => opened.push(url) });
  const $ = (selector) => host.querySelector(selector);
  const $$ = (selector) => [...host.querySelectorAll(selector)];
  return { host, card, opened, storage, $, $$ };
}

test("jobs and sources: count, hint, rows and which sources open", () => {
  const view = mount();
  assert.equal(view.host.hidden, true);
  view.card.update(
    {
      schema: SCHEMA,
      jobs: [
        { id: "j1", title: "Тесты", status: "running", started: true },
        { id: "j2", status: "integrated", started: 1 },
        { id: "j3", status: "queued" },
        { id: 4, title: "no string id", started: true },
      ],
      sources: [
        { kind: "web", label: "Документация", url: "https://example.test/docs" },
        { kind: "web", label: "С паролем", url: "https://user@example.test/x" },
        { kind: "web", label: "Скрипт", url: "javascript:alert(1)" },
        { kind: "document", label: "README.md", resource: "r1" },
        { kind: "other", label: "<b>tool</b>" },
        { kind: "web", label: 5 },
      ],
    },
    "t1",
  );
  assert.equal(view.host.hidden, false);
  assert.equal(view.$(".engineer-activity-count").textContent, "2");
  assert.equal(view.$(".engineer-activity-hint").textContent, "1 работает");
  assert.equal(view.$("summary").getAttribute("aria-label"), "Субагенты: 2. Источники: 5");
  assert.deepEqual(view.$$(".engineer-agent-row").map((row) => [row.dataset.status, row.textContent]), [
    ["running", "ТестыРаботает"],
    ["integrated", "СубагентПринят"],
    ["queued", "СубагентВ очереди"],
  ]);
  assert.deepEqual(view.$$(".engineer-source-link").map((link) => link.textContent), ["Документация"]);
  assert.deepEqual(view.$$(".engineer-source-row").map((row) => row.textContent), [
    "↗Документация", "↗С паролем", "↗Скрипт", "▤README.md", "⌘<b>tool</b>",
  ]);
  assert.equal(view.$$(".engineer-source-row b").length, 0, "labels are text, never markup");
  view.$(".engineer-source-link").click();
  assert.deepEqual(view.opened, ["https://example.test/docs"]);

  const urls = [["http://a.test/", true], ["https://a.test:8443/p?q", true], ["ftp://a.test/", false],
    ["https://u:p@a.test/", false], ["/relative", false], ["", false]];
  for (const [url, ok] of urls) assert.equal(openableSource({ kind: "web", url, label: "x" }) !== "", ok, url);
  assert.equal(openableSource({ kind: "document", url: "https://a.test/" }), "");
});

test("additions merge, a replacement or a new task starts over, another schema changes nothing", () => {
  const view = mount();
  view.card.update({ schema: SCHEMA, jobs: [{ id: "j1", status: "running", started: true }] }, "t1");
  view.card.update({ schema: SCHEMA, jobs: [{ id: "j2", status: "ready", started: true }] }, "t1");
  assert.equal(view.$(".engineer-activity-count").textContent, "2");
  view.card.update({ schema: SCHEMA, jobs: [{ id: "j1", status: "integrated" }] }, "t1");
  assert.equal(view.$(".engineer-activity-count").textContent, "1", "a later report replaces the whole row");
  view.card.update({ schema: "other", jobs: [{ id: "j9", started: true }] }, "t1");
  assert.equal(view.$$(".engineer-agent-row").length, 2);
  view.card.update({ schema: SCHEMA, jobs: [{ id: "j3", started: true }] }, "t1", { replace: true });
  assert.equal(view.$$(".engineer-agent-row").length, 1);
  view.card.update({ schema: "other" }, "t2");
  assert.equal(view.$(".engineer-activity-hint").textContent, "", "no zeros shown as content");
  assert.equal(view.$(".engineer-activity-count").hidden, true);
  assert.equal(view.$(".engineer-activity-empty").textContent, "Инженер работает самостоятельно");
  view.card.update({ schema: SCHEMA }, "");
  assert.equal(view.host.hidden, false, "an update without a task is ignored");
  view.card.reset();
  assert.equal(view.host.hidden, true);
});

test("the open state is kept per task in session storage; storage failures leave it closed", async () => {
  const storage = new FakeStorage({ "engineer-activity:t1": "1" });
  const view = mount(storage);
  view.card.update({ schema: SCHEMA }, "t1");
  await settle();
  assert.equal(view.$("details").open, true);
  view.card.update({ schema: SCHEMA }, "t2");
  await settle();
  assert.equal(view.$("details").open, false);
  // The element reports its toggle in a later task; wait for it rather than for a guess of time.
  const toggled = new Promise((resolve) => view.$("details").addEventListener("toggle", resolve, { once: true }));
  view.$("summary").click();
  await toggled;
  assert.equal(storage.getItem("engineer-activity:t2"), "1");
  assert.equal(storage.getItem("engineer-activity:t1"), "1");

  const broken = mount(new FakeStorage({ "engineer-activity:t1": "1" }, { failRead: true, failWrite: true }));
  broken.card.update({ schema: SCHEMA }, "t1");
  assert.equal(broken.$("details").open, false);
  broken.$("summary").click();
  await settle();
  assert.equal(broken.$("details").open, true, "a failing write is ignored");
});

// A status read replaces the card every few seconds; what reads the same is left as drawn, and
// whatever it left must equal a card drawn from nothing.
test("a replacement that reads the same keeps the card's rows; any shown change redraws", () => {
  const report = (jobs, sources = []) => ({ schema: SCHEMA, jobs, sources });
  const base = report([{ id: "j1", title: "Тесты", status: "running", started: true }], [{ kind: "web", label: "Док", url: "https://a.test/" }]);
  let language = "ru";
  const host = document.createElement("section");
  document.body.append(host);
  const card = createEngineerActivity(host, { storage: new FakeStorage(), tr: (text) => (language === "en" && text === "Субагенты" ? "Subagents" : text) });
  card.update(base, "t1");
  const row = host.querySelector(".engineer-agent-row");
  card.update(structuredClone(base), "t1", { replace: true });
  assert.equal(host.querySelector(".engineer-agent-row"), row, "kept");

  const changes = [
    ["status", report([{ id: "j1", title: "Тесты", status: "ready", started: true }], base.sources)],
    ["title", report([{ id: "j1", title: "Сборка", status: "ready", started: true }], base.sources)],
    ["started", report([{ id: "j1", title: "Сборка", status: "ready" }], base.sources)],
    ["source address", report([{ id: "j1", title: "Сборка", status: "ready" }], [{ kind: "web", label: "Док", url: "ftp://a.test/" }])],
    ["language", report([{ id: "j1", title: "Сборка", status: "ready" }], [{ kind: "web", label: "Док", url: "ftp://a.test/" }]), "en"],
  ];
  for (const [what, next, nextLanguage] of changes) {
    language = nextLanguage ?? language;
    card.update(next, "t1", { replace: true });
    const fresh = mount();
    fresh.card.update(next, "t1");
    assert.equal(host.querySelector(".engineer-activity-body").outerHTML, fresh.$(".engineer-activity-body").outerHTML, what);
    if (what !== "language") assert.equal(host.querySelector("summary").textContent, fresh.$("summary").textContent, what);
  }
  assert.equal(host.querySelector(".engineer-activity-label").textContent, "Subagents");
});
