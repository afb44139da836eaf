// The connections pane and the MCP servers pane in the real client against the seeded
// stand-in; and a gallery of the settings panes in both languages and themes (written only
// when YUVO_GALLERY_DIR names a folder).
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { join } from "node:path";
import { setTimeout as delay } from "node:timers/promises";
import { pageRoundTrip, scriptStandIn, startSignedIn, textOf, useLanguage, waitFor, waitForRequests } from "./lib/main-page.mjs";

let client;
let profile;
before(async () => {
  ({ client, profile } = await startSignedIn());
});
after(async () => { await client?.stop(); });

const logged = (method, path) => client.requestLog().filter((r) => r.method === method && r.path === path);
const run = (script) => client.eval("main", `(() => { ${script}; return true; })()`);
const texts = (selector) => client.eval("main", `[...document.querySelectorAll(${JSON.stringify(selector)})].map((n) => n.textContent)`);
const chooseProject = (id) =>
  run(`const s = document.getElementById("integration-workspace"); s.value = ${JSON.stringify(id)}; s.dispatchEvent(new Event("change"))`);
const openPane = (name) => run(`document.querySelector('.settings-tab[data-settings="${name}"]').click()`);
const DEMO = "/v1/workspaces/ws-demo/integrations";

test("without a project the note asks for one and the forms send nothing", async () => {
  await openPane("integrations");
  await waitFor(client, `document.getElementById("integration-workspace").options.length === 5`, { what: "the project list" });
  assert.equal(await client.eval("main", textOf("integrations-note")), "Выберите уже разрешённый проект в списке.");
  await run(`document.getElementById("integration-mcp-http-name").value = "tools";
    document.getElementById("integration-mcp-http-url").value = "https://tools.example.com/mcp";
    document.getElementById("integration-mcp-http-form").requestSubmit();
    document.getElementById("windows-origin-url").value = "https://a.example.com";
    document.getElementById("windows-origin-form").requestSubmit()`);
  await delay(500);
  assert.equal(client.requestLog().filter((r) => r.method === "POST" && r.path.startsWith("/v1/workspaces/")).length, 0);
});

test("the seeded project shows its two sites and two servers, and a server's tools", async () => {
  await chooseProject("ws-demo");
  await waitFor(client, `document.querySelectorAll("#integration-mcp-list .integration-item").length === 2`, { what: "the servers" });
  assert.deepEqual(await texts("#windows-origin-list .integration-item .mono"), ["https://docs.example.com", "http://localhost:5173"]);
  assert.deepEqual(await texts("#integration-mcp-list .integration-item .mono"), ["issues", "preview"]);
  assert.equal(await client.eval("main", textOf("integrations-note")),
    "Подключённые инструменты доступны Инженеру. Подтверждения выбираются в чате.");
  await run(`[...document.querySelectorAll("#integration-mcp-list .integration-item")][0].querySelector("button").click()`);
  await waitFor(client, `${textOf("integration-mcp-tools")}.startsWith("list_issues\\nСписок открытых задач проекта\\n\\n")`,
    { what: "the tools of issues" });
});

test("a site typed with spaces around it is sent trimmed", async () => {
  await run(`document.getElementById("windows-origin-url").value = "  https://wiki.example.org  ";
    document.getElementById("windows-origin-form").requestSubmit()`);
  await waitFor(client, `document.querySelectorAll("#windows-origin-list .integration-item").length === 3`, { what: "the third site" });
  assert.equal(logged("POST", `${DEMO}/origin`).at(-1).body.origin, "https://wiki.example.org");
});

test("an answer for a project no longer chosen is dropped", async () => {
  scriptStandIn(profile, { rules: [{ method: "GET", path: DEMO, delay_ms: 3000 }] });
  // Each choice is left once its read has reached the stand-in.
  const chooseAndAsk = async (id) => {
    const path = `/v1/workspaces/${id}/integrations`;
    const count = logged("GET", path).length + 1;
    await chooseProject(id);
    await waitForRequests(profile, (r) => r.method === "GET" && r.path === path, { count, what: `the read of ${id}` });
  };
  await chooseAndAsk("ws-notes");
  await chooseAndAsk("ws-demo");
  await chooseProject("ws-site");
  await waitFor(client, `document.querySelector("#integration-mcp-list > *")?.textContent === "Подключений пока нет."`,
    { what: "the answer for ws-site" });
  // The same read, asked now, is held as long as the pane's and comes back after it.
  await pageRoundTrip(client, "desktop_workspace_integrations", { workspaceId: "ws-demo" });
  assert.deepEqual(await texts("#windows-origin-list .integration-item"), []);
  assert.deepEqual(await texts("#integration-mcp-list > *"), ["Подключений пока нет."]);
  scriptStandIn(profile, {});
});

test("a local program is added only once the user agrees, with its non-blank argument lines", async () => {
  await chooseProject("ws-demo");
  await waitFor(client, `document.querySelectorAll("#integration-mcp-list .integration-item").length === 2`);
  await run(`document.getElementById("integration-stdio-card").hidden = false`);
  assert.equal((await client.ctl("dialog-answer", JSON.stringify(["/usr/bin/true"]))).code, 0);
  await run(`document.getElementById("integration-mcp-pick").click()`);
  await waitFor(client, `${textOf("integration-mcp-picked")} === "true"`, { what: "the picked program" });
  await run(`document.getElementById("integration-mcp-stdio-name").value = "local_tools";
    document.getElementById("integration-mcp-args").value = "--stdio\\n\\n  \\n --root . "`);
  const STDIO = `${DEMO}/mcp/stdio`;
  assert.equal((await client.ctl("dialog-answer", "false")).code, 0);
  await run(`document.getElementById("integration-mcp-stdio-form").requestSubmit()`);
  await delay(700);
  assert.equal(logged("POST", STDIO).length, 0);
  assert.equal(await client.eval("main", textOf("integration-mcp-picked")), "true");

  assert.equal((await client.ctl("dialog-answer", "true")).code, 0);
  await run(`document.getElementById("integration-mcp-stdio-form").requestSubmit()`);
  await waitFor(client, `document.querySelectorAll("#integration-mcp-list .integration-item").length === 3`, { what: "the program server" });
  const [sent] = logged("POST", STDIO);
  assert.deepEqual(sent.body, { args: ["--stdio", " --root . "], program: "/usr/bin/true", server_id: "local_tools" });
  assert.equal(await client.eval("main", textOf("integration-mcp-picked")), "Не выбран");
});

test("an MCP connection saved with a token keeps it out of the page and the log", async () => {
  await openPane("mcp");
  await waitFor(client, `document.querySelectorAll("#mcp-connections .integration-card").length === 2`, { what: "the seeded connections" });
  await run(`document.getElementById("mcp-name").value = "Мои инструменты";
    document.getElementById("mcp-url").value = "https://tools.example.com/mcp";
    document.getElementById("mcp-token").value = "tok-123456";
    document.getElementById("mcp-connection-form").requestSubmit()`);
  await waitFor(client, `document.querySelectorAll("#mcp-connections .integration-card").length === 3`, { what: "the new card" });
  assert.equal(await client.eval("main", `document.getElementById("mcp-token").value`), "");
  const [save] = logged("POST", "/v1/mcp/connections/save");
  assert.equal(save.body.token, "[redacted]");
  assert.doesNotMatch(JSON.stringify(client.requestLog()), /tok-123456/);
  assert.equal(await client.eval("main", `JSON.stringify({ ...localStorage }) + JSON.stringify({ ...sessionStorage }) + document.body.innerText`)
    .then((all) => all.includes("tok-123456")), false);
});

test("testing the seeded connection counts its tools; a refused address reads as the pane's text", async () => {
  await run(`[...document.querySelectorAll("#mcp-connections .integration-card")]
    .find((c) => c.querySelector("h3").textContent === "Трекер задач").querySelector("button").click()`);
  await waitFor(client, `${textOf("mcp-status")} === "Соединение установлено. Инструментов: 2"`, { what: "the test status" });

  scriptStandIn(profile, { rules: [{ method: "POST", path: "/v1/mcp/connections/save", status: 400,
    body: '{"detail":"desktop_mcp_https_required"}' }] });
  await run(`document.getElementById("mcp-name").value = "Plain";
    document.getElementById("mcp-url").value = "http://tools.example.com/mcp";
    document.getElementById("mcp-connection-form").requestSubmit()`);
  await waitFor(client, `${textOf("mcp-error")} === "Используйте HTTPS. Для localhost включите локальное подключение."`,
    { what: "the HTTPS message" });
  assert.equal(await client.eval("main", `document.getElementById("mcp-name").value`), "Plain");
  scriptStandIn(profile, {});
});

test("a gallery of the settings panes and the access menu in both languages and themes", async () => {
  const dir = process.env.YUVO_GALLERY_DIR;
  for (const language of ["ru", "en"]) {
    await useLanguage(client, language);
    await waitFor(client, `!document.getElementById("app-shell").hidden`, { what: "the frame" });
    for (const theme of ["light", "dark"]) {
      await client.eval("main", `(window.YuvoAppearance.set(${JSON.stringify(theme)}), true)`);
      await waitFor(client, `document.documentElement.dataset.theme === ${JSON.stringify(theme)}`);
      for (const pane of ["projects", "access", "integrations", "mcp"]) {
        await openPane(pane === "access" ? "projects" : pane);
        if (pane === "access") await run(`document.getElementById("access-menu").open = true`);
        if (pane === "integrations") await chooseProject("ws-demo");
        await delay(800);
        if (!dir) continue;
        const r = await client.ctl("snapshot", "main", join(dir, `settings-${pane}-${language}-${theme}.png`));
        assert.equal(r.code, 0, r.stderr);
        // The lists sit below the forms: a second picture from the bottom of the pane.
        await run(`const body = document.getElementById("settings-body"); body.scrollTop = body.scrollHeight`);
        await delay(300);
        const lower = await client.ctl("snapshot", "main", join(dir, `settings-${pane}-lower-${language}-${theme}.png`));
        assert.equal(lower.code, 0, lower.stderr);
      }
      await run(`document.getElementById("access-menu").open = false; document.getElementById("settings-dialog").close()`);
    }
  }
  // The English page names the panes in English where the catalog has them.
  await openPane("mcp");
  assert.equal(await client.eval("main", textOf("mcp-editor-title")), "New connection");
});
