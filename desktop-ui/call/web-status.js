// The web sources of a call's answer, under the call hint: a closed list of at most five links
// whose addresses are plain http(s) without credentials. A click goes to the opener the page
// gives (the system browser), never into the call window.

import { text } from "../ui-locale.js";
import { collaborators } from "../page-utils.js";

const LIMIT = 5;

export function usableSource(source) {
  let url;
  try {
    url = new URL(String(source?.url ?? ""));
  } catch {
    return null;
  }
  if (url.protocol !== "http:" && url.protocol !== "https:") return null;
  if (url.username || url.password) return null;
  return url;
}

export function setupWebStatus(given) {
  const { openUrl, documentRef } = collaborators("setupWebStatus", given, {
    optional: { openUrl: null, documentRef: globalThis.document },
  });
  let list = null;

  function ensureList() {
    if (list) return list;
    list = documentRef.createElement("details");
    list.className = "web-sources";
    list.hidden = true;
    const hint = documentRef.getElementById("call-hint");
    if (hint) hint.after(list);
    else documentRef.body.append(list);
    return list;
  }

  function clear() {
    const node = ensureList();
    node.replaceChildren();
    node.hidden = true;
    node.open = false;
  }

  function show(value) {
    clear();
    const sources = Array.isArray(value?.sources) ? value.sources : [];
    const kept = [];
    for (const source of sources) {
      const url = usableSource(source);
      if (url) kept.push({ source, url });
      if (kept.length === LIMIT) break;
    }
    if (kept.length === 0) return;
    const node = ensureList();
    const summary = documentRef.createElement("summary");
    text(summary, "Источники · {0}", [kept.length]);
    const links = documentRef.createElement("ul");
    for (const { source, url } of kept) {
      const item = documentRef.createElement("li");
      const link = documentRef.createElement("a");
      link.href = url.href;
      link.target = "_blank";
      link.rel = "noopener noreferrer";
      link.textContent = typeof source.title === "string" && source.title ? source.title : url.hostname;
      if (openUrl) {
        link.addEventListener("click", (event) => {
          event.preventDefault();
          Promise.resolve()
            .then(() => openUrl(url.href))
            .catch(() => text(summary, "Не удалось открыть браузер"));
        });
      }
      item.append(link);
      links.append(item);
    }
    node.append(summary, links);
    node.hidden = false;
  }

  return { clear, show };
}
