// The main window's shell (app.js) run on the real page with the bridge refusing every command,
// from a copy whose imports name desktop-ui/, so a test can change the copy first.
import { mkdtempSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { pathToFileURL } from "node:url";
import { installDom } from "./dom.mjs";

const uiDir = new URL("../../desktop-ui/", import.meta.url);
const html = readFileSync(new URL("index.html", uiDir), "utf8");
export const original = readFileSync(new URL("app.js", uiDir), "utf8");

// Runs `source` as app.js would run, from a file of its own whose imports name desktop-ui/, and
// `inspect({ page, timers })` while its page is still up. Answers what stopped it, or null.
// `invoke` answers the page's commands (all refused by default); `timers` (fakeTimers of
// chat-fakes.mjs) stand in for the window's timers and frames, so the page's cadences run by hand.
export async function runShell(source, { planted = false, inspect = () => {}, invoke, timers } = {}) {
  const page = installDom({ html });
  if (timers) {
    for (const name of ["setTimeout", "clearTimeout", "setInterval", "clearInterval"]) page.window[name] = timers[name];
    page.window.requestAnimationFrame = (step) => timers.setTimeout(() => step(timers.now()), 16);
    page.window.cancelAnimationFrame = (id) => timers.clearTimeout(id);
  }
  const dir = mkdtempSync(join(tmpdir(), "app-wiring-"));
  const file = join(dir, "app.mjs");
  writeFileSync(file, source.replaceAll('from "./', `from "${uiDir.href}`));
  const refused = () => Promise.reject(new Error("desktop_daemon_unavailable"));
  page.window.DesktopBridge = { core: { invoke: invoke ?? refused } };
  page.window.YuvoLocale = {
    locale: "ru",
    ready: Promise.resolve(),
    tr: (text) => text,
    status: (text) => text,
  };
  page.window.confirm = () => false;
  // In the web view the page's global is its window: the installers' defaults read it so.
  const globals = ["addEventListener", "removeEventListener", "dispatchEvent", "sessionStorage", "requestAnimationFrame"];
  const saved = globals.map((name) => [name, Object.getOwnPropertyDescriptor(globalThis, name)]);
  for (const name of globals) {
    const value = page.window[name];
    globalThis[name] = typeof value === "function" ? value.bind(page.window) : value;
  }
  try {
    await import(`${pathToFileURL(file).href}${planted ? "?planted" : ""}`);
    await inspect({ page, timers });
    return null;
  } catch (error) {
    return error;
  } finally {
    // A boot that started reads the refusals to its end, on the sign-in panel, before the page goes.
    if (timers) await timers.advance(100);
    else await new Promise((resolve) => setTimeout(resolve, 100));
    // The shell's pollers and listeners end with the page.
    page.window.dispatchEvent(new page.window.Event("pagehide"));
    for (const [name, descriptor] of saved) {
      if (descriptor) Object.defineProperty(globalThis, name, descriptor);
      else delete globalThis[name];
    }
    page.close();
    rmSync(dir, { recursive: true, force: true });
  }
}
