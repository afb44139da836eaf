// Answers the client's real GTK file chooser with the keyboard, as a person would.
// - There is no window manager under Xvfb: nothing focuses a new window by itself, and a window
//   found before it is mapped cannot take the focus, so keys sent too early land in the main
//   window. The chooser is looked for among mapped windows and focused with the X server's
//   confirmation before any key.
// - GTK drops a Return that reaches the location field while it is still acting on the text
//   just typed (it re-reads the typed folder shortly after the last key, cancelling the check
//   that Return started). Return is therefore repeated until the chooser has gone, each time
//   sent to the chooser's own window, so a repeat can never reach another window.
import { execFile } from "node:child_process";
import { promisify } from "node:util";
import { setTimeout as delay } from "node:timers/promises";

const run = promisify(execFile);

// xdotool matches names as extended regular expressions.
const exactName = (title) => `^${title.replace(/[\\^$.*+?()[\]{}|]/g, "\\$&")}$`;

async function mapped(title) {
  try {
    const { stdout } = await run("xdotool", ["search", "--onlyvisible", "--name", exactName(title)]);
    return stdout.trim().split("\n").filter(Boolean);
  } catch {
    return [];  // xdotool exits 1 when nothing matches
  }
}

async function until(probe, what, timeoutMs) {
  const end = Date.now() + timeoutMs;
  for (;;) {
    const value = await probe();
    if (value) return value;
    if (Date.now() > end) throw new Error(`timed out waiting for ${what}`);
    await delay(50);
  }
}

// The one mapped window titled `title`, holding the keyboard focus.
async function focusChooser(title, timeoutMs) {
  const [id] = await until(async () => {
    const ids = await mapped(title);
    return ids.length === 1 && ids;
  }, `one window titled "${title}"`, timeoutMs);
  await run("xdotool", ["windowfocus", "--sync", id], { timeout: timeoutMs });
  return id;
}

const gone = async (title) => (await mapped(title)).length === 0;

// Sends each xdotool command of `keys` (e.g. ["type", "/tmp/x"]) through XTEST to the focused
// chooser, then presses Return until it closes.
export async function submitChooser(title, keys, { timeoutMs = 30_000 } = {}) {
  const id = await focusChooser(title, timeoutMs);
  for (const k of keys) await run("xdotool", k, { timeout: timeoutMs });
  const end = Date.now() + timeoutMs;
  for (;;) {
    // Fails harmlessly when the window was destroyed in the meantime.
    await run("xdotool", ["key", "--window", id, "Return"]).catch(() => {});
    const settle = Date.now() + 1_000;
    while (Date.now() < settle) {
      if (await gone(title)) return;
      await delay(50);
    }
    if (Date.now() > end) throw new Error(`"${title}" did not close`);
  }
}

// Escape in the focused chooser; waits until it has gone.
export async function dismissChooser(title, { timeoutMs = 30_000 } = {}) {
  await focusChooser(title, timeoutMs);
  await run("xdotool", ["key", "Escape"], { timeout: timeoutMs });
  await until(() => gone(title), `"${title}" to close`, timeoutMs);
}

// The keys that put `path` into the open chooser: the location field (a save dialog's name
// field), all of what it holds selected so that the typed path replaces it (a save dialog
// selects only the offered name's stem), then the path.
export const typePath = (path) => [["key", "ctrl+l"], ["key", "ctrl+a"], ["type", "--delay", "15", path]];
