// Presses the real pointer on a page element, as a user does: what a page may only do from a
// user's action (starting audio, for one) then follows from this click.
import { execFileSync } from "node:child_process";

// The one visible X window with exactly this title.
export function xWindow(title) {
  const ids = execFileSync("xdotool", ["search", "--onlyvisible", "--name", `^${title}$`]).toString().trim().split("\n");
  if (ids.length !== 1 || !ids[0]) throw new Error(`${ids.filter(Boolean).length} X windows titled ${title}`);
  return ids[0];
}

// Clicks the centre of element `id` of the page in window `label`, whose X window has `title`.
// The window is raised first: without a window manager nothing raises it on a click.
export async function pointerClick(client, label, title, id) {
  const box = await client.eval(label, `(() => { const r = document.getElementById(${JSON.stringify(id)}).getBoundingClientRect();
    return { x: Math.round(r.left + r.width / 2), y: Math.round(r.top + r.height / 2) }; })()`);
  const window = xWindow(title);
  execFileSync("xdotool", ["windowraise", window]);
  execFileSync("xdotool", ["mousemove", "--window", window, String(box.x), String(box.y), "click", "1"]);
}

export const MAIN_TITLE = "YuvoAI Desktop";
