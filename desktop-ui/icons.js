// Line icons of the main window: 24 × 24 outlines stroked in the current text colour.
// Built as SVG nodes, so no markup string ever reaches the page.

const SVG_NS = "http://www.w3.org/2000/svg";

export const icons = Object.freeze({
  chat: ["M5 4.5h14a2 2 0 0 1 2 2v8.5a2 2 0 0 1-2 2h-7.5L7 20.5V17H5a2 2 0 0 1-2-2V6.5a2 2 0 0 1 2-2z"],
  play: ["M8 5.5v13l10.5-6.5z"],
  shield: ["M12 3l7 3v5.6c0 4.2-2.9 7.8-7 9.4-4.1-1.6-7-5.2-7-9.4V6z", "M9.2 12l2 2 3.8-4"],
  mic: ["M12 3a3 3 0 0 1 3 3v5a3 3 0 0 1-6 0V6a3 3 0 0 1 3-3z", "M5.5 11a6.5 6.5 0 0 0 13 0", "M12 17.5V21", "M9 21h6"],
  audio: ["M4 9.5h3.5L12 5.5v13l-4.5-4H4z", "M15.5 9.2a4 4 0 0 1 0 5.6", "M18.2 6.5a7.8 7.8 0 0 1 0 11"],
  video: ["M4.5 6.5h9a2 2 0 0 1 2 2v7a2 2 0 0 1-2 2h-9a2 2 0 0 1-2-2v-7a2 2 0 0 1 2-2z", "M15.5 10.5l6-3.5v10l-6-3.5"],
  monitor: ["M4.5 4h15a1.5 1.5 0 0 1 1.5 1.5v9.5a1.5 1.5 0 0 1-1.5 1.5h-15A1.5 1.5 0 0 1 3 15V5.5A1.5 1.5 0 0 1 4.5 4z", "M12 16.5V20", "M8.5 20h7"],
  panel: ["M5 4h14a2 2 0 0 1 2 2v12a2 2 0 0 1-2 2H5a2 2 0 0 1-2-2V6a2 2 0 0 1 2-2z", "M9.5 4v16"],
  edit: ["M4 20h4L19.3 8.7a2.1 2.1 0 0 0-3-3L5 17v3z", "M14.5 7.5l2 2"],
  search: ["M10.5 4a6.5 6.5 0 1 1 0 13 6.5 6.5 0 0 1 0-13z", "M20 20l-4.9-4.9"],
  plus: ["M12 5v14", "M5 12h14"],
  close: ["M6.5 6.5l11 11", "M17.5 6.5l-11 11"],
  folder: ["M3.5 7a2 2 0 0 1 2-2h3.8l2.2 2.5h7a2 2 0 0 1 2 2V17a2 2 0 0 1-2 2h-13a2 2 0 0 1-2-2z"],
  settings: [
    "M18.9 10.1L21 9.9v4.2l-2.1-.2-.6 1.6 1.5 1.4-2.9 2.9-1.4-1.5-1.6.6.2 2.1H9.9l.2-2.1-1.6-.6-1.4 1.5-2.9-2.9 1.5-1.4-.6-1.6-2.1.2V9.9l2.1.2.6-1.6-1.5-1.4 2.9-2.9 1.4 1.5 1.6-.6L9.9 3h4.2l-.2 2.1 1.6.6 1.4-1.5 2.9 2.9-1.5 1.4z",
    "M12 9a3 3 0 1 1 0 6 3 3 0 0 1 0-6z",
  ],
  chevrons: ["M8 9.5l4-4 4 4", "M8 14.5l4 4 4-4"],
  more: ["M5.5 12h.01", "M12 12h.01", "M18.5 12h.01"],
  refresh: ["M19.5 12a7.5 7.5 0 1 1-2.2-5.3L20 9.4", "M20 4.5v4.9h-4.9"],
  trash: ["M4 7h16", "M9.5 7V4.5h5V7", "M6.5 7l1 13h9l1-13", "M10 11v5.5", "M14 11v5.5"],
  "arrow-left": ["M19 12H5", "M11 6l-6 6 6 6"],
  "arrow-up": ["M12 19V5", "M6 11l6-6 6 6"],
  stop: ["M8 6.5h8a1.5 1.5 0 0 1 1.5 1.5v8a1.5 1.5 0 0 1-1.5 1.5H8A1.5 1.5 0 0 1 6.5 16V8A1.5 1.5 0 0 1 8 6.5z"],
  terminal: ["M4.5 4.5h15A1.5 1.5 0 0 1 21 6v12a1.5 1.5 0 0 1-1.5 1.5h-15A1.5 1.5 0 0 1 3 18V6a1.5 1.5 0 0 1 1.5-1.5z", "M7 9.5l3 2.5-3 2.5", "M12.5 15H17"],
  plug: ["M9 3.5v4", "M15 3.5v4", "M6.5 7.5h11v3a5.5 5.5 0 0 1-11 0z", "M12 16v4.5"],
  user: ["M12 4a4 4 0 1 1 0 8 4 4 0 0 1 0-8z", "M4.5 20.5a7.5 7.5 0 0 1 15 0"],
  info: ["M12 3a9 9 0 1 1 0 18 9 9 0 0 1 0-18z", "M12 11v5.5", "M12 7.6h.01"],
});

export function iconPaths(name) {
  return Object.hasOwn(icons, name) ? icons[name] : icons.folder;
}

// A drawing of the given path data; modules with icons of their own use it directly.
export function lineIcon(paths, strokeWidth = "1.6") {
  const svg = document.createElementNS(SVG_NS, "svg");
  svg.setAttribute("class", "icon");
  svg.setAttribute("viewBox", "0 0 24 24");
  svg.setAttribute("fill", "none");
  svg.setAttribute("stroke", "currentColor");
  svg.setAttribute("stroke-width", strokeWidth);
  svg.setAttribute("stroke-linecap", "round");
  svg.setAttribute("stroke-linejoin", "round");
  svg.setAttribute("aria-hidden", "true");
  svg.setAttribute("focusable", "false");
  for (const d of paths) {
    const path = document.createElementNS(SVG_NS, "path");
    path.setAttribute("d", d);
    svg.appendChild(path);
  }
  return svg;
}

export function icon(name) {
  return lineIcon(iconPaths(name), name === "more" ? "3" : "1.6");
}

// The markup names its icons with empty placeholders; the id and extra classes move over to
// the drawing so that code can still find and style it.
export function replaceIconPlaceholders(root = document) {
  for (const holder of root.querySelectorAll("[data-icon]")) {
    const drawing = icon(holder.getAttribute("data-icon"));
    if (holder.id) drawing.id = holder.id;
    for (const name of holder.classList) drawing.classList.add(name);
    holder.replaceWith(drawing);
  }
}

// Swaps the drawing of an element in place, keeping its id and classes.
export function setIcon(element, name) {
  if (!element) return null;
  const drawing = icon(name);
  if (element.id) drawing.id = element.id;
  for (const cls of element.classList) drawing.classList.add(cls);
  element.replaceWith(drawing);
  return drawing;
}
