// Helpers for driving the main window's page in the real client with the stand-in service:
// the stand-in's files in the fresh profile, waiting on page state, and the entry steps.
import { mkdirSync, writeFileSync, readFileSync, existsSync } from "node:fs";
import { join } from "node:path";
import { setTimeout as delay } from "node:timers/promises";
import { freshProfile, startClient } from "./client.mjs";

export const IDENTIFIER = "com.brunalvestokir.yuvoai.desktop";
export const DEV_ACCOUNT = { login: "dev@yuvoai.local", password: "correct horse 42", name: "Dev User" };

// A fresh profile whose stand-in signs in the development account above.
export function profileWithDevAccount(account = DEV_ACCOUNT) {
  const profile = freshProfile();
  const dir = join(profile.env.XDG_CONFIG_HOME, "yuvoai-desktop-daemon");
  mkdirSync(dir, { recursive: true, mode: 0o700 });
  writeFileSync(join(dir, "dev-account.json"), JSON.stringify(account), { mode: 0o600 });
  return profile;
}

export function runtimeDir(profile) {
  return join(profile.env.LOCALAPPDATA, "YuvoAI", "Desktop", "runtime");
}

export function preferencesFile(profile) {
  return join(profile.env.XDG_CONFIG_HOME, IDENTIFIER, "desktop-preferences-v1.json");
}

// The stand-in reads its control file on every request.
export function scriptStandIn(profile, control) {
  const dir = runtimeDir(profile);
  mkdirSync(dir, { recursive: true, mode: 0o700 });
  writeFileSync(join(dir, "stand-in-control.json"), JSON.stringify(control), { mode: 0o600 });
}

export function standInRequests(profile) {
  const file = join(runtimeDir(profile), "stand-in-requests.jsonl");
  if (!existsSync(file)) return [];
  // The stand-in may be halfway through writing its newest line: only whole lines are read.
  const text = readFileSync(file, "utf8");
  return text.slice(0, text.lastIndexOf("\n") + 1).split("\n").filter(Boolean).map((line) => JSON.parse(line));
}

// Waits until the stand-in has logged at least `count` requests that pass `test`; answers them.
export async function waitForRequests(profile, test, { count = 1, timeoutMs = 30_000, what = "the requests" } = {}) {
  const end = Date.now() + timeoutMs;
  for (;;) {
    const found = standInRequests(profile).filter(test);
    if (found.length >= count) return found;
    if (Date.now() >= end) throw new Error(`timed out waiting for ${what} (${found.length} of ${count})`);
    await delay(50);
  }
}

// The page half of `waitFor`: evaluates the expression on the page's own timers until its
// value, as the test would read it back, is truthy or the time is up. One evaluation stands for
// the whole wait instead of a control round trip per try.
const pollInPage = (expression, leftMs, every) => `(async () => {
  const probe = async () => (${expression}
  );
  const end = Date.now() + ${leftMs};
  let last;
  for (;;) {
    try {
      const text = JSON.stringify(await probe());
      last = text === undefined ? undefined : JSON.parse(text);
      if (last) return { held: true, value: last };
    } catch {
      // Not there yet: the page may still be building what the expression reads.
    }
    if (Date.now() >= end) return { held: false, last };
    await new Promise((resolve) => setTimeout(resolve, ${every}));
  }
})()`;

const POLL_SLICE_MS = 2_000;

// Waits until a page expression (in the window `label`) is truthy; answers its last value. The
// page polls it itself (every `every` ms); a reload ends that evaluation with the document, and
// the wait goes on in the next one.
export async function waitFor(client, expression,
                              { timeoutMs = 30_000, every = 50, what = expression, label = "main" } = {}) {
  const end = Date.now() + timeoutMs;
  let last;
  for (;;) {
    // A few seconds per evaluation: WebKit can lose the answer of one sent just as the page
    // reloads, and a lost one then costs only this much of the wait, not all of it.
    const slice = Math.min(POLL_SLICE_MS, Math.max(0, end - Date.now()));
    try {
      // The page answers by its deadline; the margin covers a busy machine's late answer.
      const answer = await client.eval(label, pollInPage(expression, slice, every), { timeout: slice + 5_000 });
      if (answer.held) return answer.value;
      if ("last" in answer) last = answer.last;
    } catch {
      // The page may be between documents while it reloads.
    }
    if (Date.now() >= end) break;
    await delay(every);
  }
  throw new Error(`timed out waiting for ${what} (last: ${JSON.stringify(last)})`);
}

// Asks the page's bridge for a command and waits for its answer, as a fence: the page's own
// earlier requests have reached the stand-in by then, and under a `delay_ms` rule the same
// request, asked once the held one is logged, is held as long and answers after it.
export const pageRoundTrip = (client, command = "desktop_workspaces", args = undefined) =>
  client.eval("main", `window.DesktopBridge.core.invoke(${JSON.stringify(command)}, ${JSON.stringify(args ?? null)})
    .then(() => true, () => true)`, { timeout: 60_000 });

// Types into the chat composer and presses Enter as the user would.
export const sendWithEnter = (client, text) => client.eval("main", `(() => {
  const field = document.getElementById("chat-input");
  field.value = ${JSON.stringify(text)};
  field.dispatchEvent(new Event("input"));
  field.dispatchEvent(new KeyboardEvent("keydown", { key: "Enter", bubbles: true, cancelable: true }));
  return true;
})()`);

// Arms the page to note its next visibility change; `nextVisibility` answers its state and time.
export const armVisibility = (client) => client.eval("main", `(window.__nextVisibility = new Promise((resolve) =>
  document.addEventListener("visibilitychange", () => resolve({ state: document.visibilityState, at: Date.now() }), { once: true })), null)`);
export const nextVisibility = (client) => client.eval("main", "window.__nextVisibility");

// Chooses the chat or the work view as the user does, through the mode selector.
export const switchView = (client, view) => client.eval("main", `(() => {
  const mode = document.getElementById("app-mode");
  mode.value = ${JSON.stringify(view)};
  mode.dispatchEvent(new Event("change"));
  return true;
})()`);
export const visible = (id) => `!!document.getElementById(${JSON.stringify(id)}) && !document.getElementById(${JSON.stringify(id)}).hidden`;
export const textOf = (id) => `document.getElementById(${JSON.stringify(id)}).textContent`;

// The web view under test reports an English system language; the expected texts are Russian.
export async function useLanguage(client, language) {
  await client.reload("main", `localStorage.setItem("yuvoai.language.v1", ${JSON.stringify(language)})`);
  await waitFor(client, `document.documentElement.lang === ${JSON.stringify(language)} && window.YuvoLocale !== undefined`,
    { what: `the page in ${language}` });
}

export async function completeOnboarding(client) {
  await waitFor(client, visible("onboarding-panel"), { what: "the onboarding panel" });
  await client.eval("main", `(document.getElementById("setup-continue").click(), true)`);
}

export async function signIn(client, { login, password }) {
  await waitFor(client, visible("login-panel"), { what: "the sign-in panel" });
  await client.eval("main", `(() => {
    document.getElementById("login").value = ${JSON.stringify(login)};
    document.getElementById("password").value = ${JSON.stringify(password)};
    document.getElementById("login-form").requestSubmit();
    return true;
  })()`);
}

// A client on a fresh profile with the development account, in Russian, signed in and showing
// the application frame. `prepare` may add to the profile before the client starts; `env` is
// added to the client's environment.
export async function startSignedIn({ prepare, env = {} } = {}) {
  const profile = profileWithDevAccount();
  prepare?.(profile);
  const client = await startClient({ profile, env });
  await useLanguage(client, "ru");
  await completeOnboarding(client);
  await signIn(client, DEV_ACCOUNT);
  await waitFor(client, visible("app-shell"), { what: "the application frame" });
  return { client, profile };
}
