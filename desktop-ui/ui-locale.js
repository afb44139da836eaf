// Translation helpers for modules of the child pages and for modules shared with the main
// page. They delegate to the page global `YuvoLocale`, looked up at call time, and still give
// a usable text when the localisation script is not on the page.

function pageLocale() {
  return globalThis.YuvoLocale;
}

function fill(text, values) {
  const list = Array.isArray(values) ? values : [];
  return text.replace(/\{(\d+)\}/g, (whole, index) =>
    Number(index) < list.length ? String(list[Number(index)]) : whole);
}

export function tr(key, values = []) {
  const locale = pageLocale();
  if (locale && typeof locale.uiTr === "function") return locale.uiTr(key, values);
  if (locale && typeof locale.tr === "function") return locale.tr(key, values);
  return fill(key === undefined || key === null ? "" : String(key), values);
}

export function text(element, key, values = []) {
  const locale = pageLocale();
  if (locale && typeof locale.text === "function") {
    locale.text(element, key, values);
    return;
  }
  element.textContent = typeof key === "function" ? key() : tr(key, values);
}

export function attr(element, name, key) {
  const locale = pageLocale();
  if (locale && typeof locale.attr === "function") {
    locale.attr(element, name, key);
    return;
  }
  element.setAttribute(name, tr(key));
}
