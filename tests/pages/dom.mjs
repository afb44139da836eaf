// A jsdom window installed as the page's globals, for modules that build nodes. jsdom lacks a
// few things the web view has; the stubs below stand in for them and record what they were
// asked, so tests can make them fail.
import { JSDOM } from "jsdom";

export function installDom({ html = "<!doctype html><html><body></body></html>" } = {}) {
  const dom = new JSDOM(html, { url: "https://page.test/index.html", pretendToBeVisual: true });
  const { window } = dom;
  const clipboard = { written: [], fail: false };
  Object.defineProperty(window.navigator, "clipboard", {
    configurable: true,
    value: {
      writeText(text) {
        if (clipboard.fail) return Promise.reject(new Error("NotAllowedError"));
        clipboard.written.push(text);
        return Promise.resolve();
      },
    },
  });
  const commands = { copies: [], result: true, selected: [] };
  window.document.execCommand = (name) => {
    if (name !== "copy") return false;
    const active = window.document.activeElement;
    commands.selected.push(active && "value" in active ? active.value : null);
    commands.copies.push(name);
    if (commands.result instanceof Error) throw commands.result;
    return commands.result;
  };
  window.HTMLDialogElement.prototype.showModal = function showModal() {
    this.setAttribute("open", "");
  };
  window.HTMLDialogElement.prototype.show = function show() {
    this.setAttribute("open", "");
  };
  window.HTMLDialogElement.prototype.close = function close() {
    this.removeAttribute("open");
    this.dispatchEvent(new window.Event("close"));
  };
  const names = ["window", "document", "navigator", "Node", "HTMLElement", "Event", "getComputedStyle"];
  const saved = new Map(names.map((name) => [name, Object.getOwnPropertyDescriptor(globalThis, name)]));
  for (const name of names) {
    const value = name === "window" ? window : window[name];
    Object.defineProperty(globalThis, name, {
      configurable: true,
      writable: true,
      value: typeof value === "function" && name === "getComputedStyle" ? value.bind(window) : value,
    });
  }
  return {
    window,
    document: window.document,
    clipboard,
    commands,
    close() {
      for (const [name, descriptor] of saved) {
        if (descriptor) Object.defineProperty(globalThis, name, descriptor);
        else delete globalThis[name];
      }
      window.close();
    },
  };
}

// Tags that may appear in a rendered message.
export const MESSAGE_TAGS = new Set(
  "p h1 h2 h3 h4 h5 h6 strong em del blockquote br hr code pre div span button ol ul li input table thead tbody tr th td a"
    .split(" "),
);

export function foreignTags(root) {
  const seen = new Set();
  for (const node of root.querySelectorAll("*")) {
    const tag = node.tagName.toLowerCase();
    if (!MESSAGE_TAGS.has(tag)) seen.add(tag);
  }
  return [...seen];
}
