// The main window's entry: onboarding on a fresh profile, sign-in with the stand-in's
// development account, a refused sign-in, and sign-out (refused and accepted).
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { existsSync, readFileSync } from "node:fs";
import { startClient } from "./lib/client.mjs";
import {
  DEV_ACCOUNT, completeOnboarding, preferencesFile, profileWithDevAccount, scriptStandIn,
  signIn, textOf, useLanguage, visible, waitFor,
} from "./lib/main-page.mjs";

let client;
let profile;
before(async () => {
  profile = profileWithDevAccount();
  client = await startClient({ profile });
  await useLanguage(client, "ru");
});
after(async () => { await client?.stop(); });

const panels = () => client.eval("main", `({
  onboarding: ${visible("onboarding-panel")}, login: ${visible("login-panel")},
  app: ${visible("app-shell")}, language: ${visible("entry-language")} })`);

test("a fresh profile shows onboarding; finishing it is stored and leads to sign-in", async () => {
  await waitFor(client, visible("onboarding-panel"));
  assert.deepEqual(await panels(), { onboarding: true, login: false, app: false, language: true });
  const before = existsSync(preferencesFile(profile))
    ? JSON.parse(readFileSync(preferencesFile(profile), "utf8")).onboarding_complete : false;
  assert.equal(before, false);

  await completeOnboarding(client);
  await waitFor(client, visible("login-panel"), { what: "the sign-in panel" });
  assert.deepEqual(await panels(), { onboarding: false, login: true, app: false, language: true });
  assert.equal(JSON.parse(readFileSync(preferencesFile(profile), "utf8")).onboarding_complete, true);
  assert.equal(await client.eval("main", textOf("login-error")), "");
});

test("a wrong password reads the credentials text and empties the password field", async () => {
  await signIn(client, { login: DEV_ACCOUNT.login, password: "not the password" });
  const error = await waitFor(client, textOf("login-error"), { what: "the sign-in error" });
  assert.equal(error, "Неверный логин или пароль.");
  assert.deepEqual(await client.eval("main", `({
    password: document.getElementById("password").value,
    login: document.getElementById("login").value,
    submit: document.getElementById("login-submit").disabled })`),
  { password: "", login: DEV_ACCOUNT.login, submit: false });
  assert.equal((await panels()).app, false);
});

test("the development account opens the frame with its name and initials", async () => {
  await signIn(client, DEV_ACCOUNT);
  await waitFor(client, visible("app-shell"), { what: "the application frame" });
  assert.deepEqual(await panels(), { onboarding: false, login: false, app: true, language: false });
  assert.deepEqual(await client.eval("main", `({
    name: ${textOf("profile-name")}, avatar: ${textOf("profile-avatar")},
    cardName: ${textOf("settings-account-name")}, cardLogin: ${textOf("settings-account-login")},
    password: document.getElementById("password").value })`),
  { name: DEV_ACCOUNT.name, avatar: "DU", cardName: DEV_ACCOUNT.name, cardLogin: DEV_ACCOUNT.login, password: "" });
});

test("a refused sign-out keeps the frame and shows why; an accepted one returns to sign-in", async () => {
  scriptStandIn(profile, { rules: [{ method: "POST", path: "/v1/auth/logout", status: 503,
    body: JSON.stringify({ detail: "upstream_unavailable" }) }] });
  await client.eval("main", `(document.getElementById("account-menu").click(), document.getElementById("logout").click(), true)`);
  const error = await waitFor(client, textOf("settings-error"), { what: "the sign-out error" });
  assert.equal(error, "Не удалось подключиться. Попробуйте ещё раз чуть позже.");
  assert.deepEqual(await client.eval("main", `({
    app: ${visible("app-shell")}, login: ${visible("login-panel")},
    dialog: document.getElementById("settings-dialog").open,
    button: document.getElementById("logout").disabled })`),
  { app: true, login: false, dialog: true, button: false });
  const status = await client.eval("main", `DesktopBridge.core.invoke("desktop_auth_status")`);
  assert.equal(status.authenticated, true);

  scriptStandIn(profile, { rules: [] });
  await client.eval("main", `(document.getElementById("logout").click(), true)`);
  await waitFor(client, visible("login-panel"), { what: "the sign-in panel after sign-out" });
  assert.deepEqual(await client.eval("main", `({
    app: ${visible("app-shell")}, dialog: document.getElementById("settings-dialog").open,
    message: ${textOf("login-error")} })`),
  { app: false, dialog: false, message: "" });
  assert.equal((await client.eval("main", `DesktopBridge.core.invoke("desktop_auth_status")`)).authenticated, false);
});
