// Runs the pages' classic scripts (locale.js, appearance.js) in a fresh global of their own,
// with a fake document, storage, bridge and location, the way a web view would run them.

import { readFileSync } from "node:fs";
import { fileURLToPath } from "node:url";
import vm from "node:vm";
import { FakeDocument } from "./fake-dom.mjs";

const uiDir = new URL("../../desktop-ui/", import.meta.url);
const sources = new Map();

function source(name) {
  if (!sources.has(name)) sources.set(name, readFileSync(fileURLToPath(new URL(name, uiDir)), "utf8"));
  return sources.get(name);
}

export class FakeStorage {
  constructor(entries = {}, { failRead = false, failWrite = false } = {}) {
    this.entries = new Map(Object.entries(entries));
    this.failRead = failRead;
    this.failWrite = failWrite;
  }

  getItem(key) {
    if (this.failRead) throw new Error("SecurityError");
    return this.entries.has(key) ? this.entries.get(key) : null;
  }

  setItem(key, value) {
    if (this.failWrite) throw new Error("QuotaExceededError");
    this.entries.set(key, String(value));
  }

  removeItem(key) {
    if (this.failWrite) throw new Error("SecurityError");
    this.entries.delete(key);
  }
}

// A bridge that records every call. `answer(name, args)` decides each command's outcome:
// return a value to resolve, throw to reject.
export function fakeBridge(answer = (name, args) => args) {
  const calls = [];
  const listeners = new Map();
  return {
    calls,
    listeners,
    emit(name, payload) {
      for (const handler of listeners.get(name) || []) handler({ event: name, payload });
    },
    core: {
      invoke(name, args) {
        calls.push({ name, args });
        try {
          return Promise.resolve(answer(name, args));
        } catch (error) {
          return Promise.reject(error);
        }
      },
    },
    event: {
      listen(name, handler) {
        if (!listeners.has(name)) listeners.set(name, []);
        listeners.get(name).push(handler);
        return Promise.resolve(() => {});
      },
    },
  };
}

function newGlobal({ document, storage, navigator, search = "", bridge, matchMedia }) {
  const page = {
    document,
    navigator,
    localStorage: storage,
    location: {
      search,
      reloads: 0,
      reload() {
        this.reloads += 1;
      },
    },
    DesktopBridge: bridge,
    alerts: [],
    alert(message) {
      page.alerts.push(message);
    },
    matchMedia,
    Event,
    CustomEvent,
    URLSearchParams,
  };
  page.window = page;
  return vm.createContext(page);
}

// Loads locale.js (or a page's cut of it) into a page whose <head> and <body> hold the given
// nodes.
export function loadLocalePage({
  language = "ru-RU",
  languages,
  storage = new FakeStorage(),
  child = false,
  search = "",
  bridge = fakeBridge(),
  head = [],
  body = [],
  script = source("locale.js"),
} = {}) {
  const document = new FakeDocument();
  document.head.append(...head);
  document.body.append(...body);
  if (child) document.body.setAttribute("data-locale-child", "");
  const navigator = { language, languages: languages ?? (language ? [language] : []) };
  const page = newGlobal({ document, storage, navigator, search, bridge });
  vm.runInContext(script, page, { filename: "locale.js" });
  return { page, document, bridge, storage, locale: page.YuvoLocale };
}

// The catalog object itself, in its written order.
export function loadCatalog() {
  const { page } = loadLocalePage();
  return vm.runInContext("english", page);
}

// A media query list whose `matches` the test can flip.
export function fakeMediaQuery(matches) {
  const query = new EventTarget();
  query.matches = matches;
  query.flip = (value) => {
    query.matches = value;
    query.dispatchEvent(new Event("change"));
  };
  return query;
}

export function loadAppearancePage({ storage = new FakeStorage(), media = fakeMediaQuery(false) } = {}) {
  const document = new FakeDocument();
  const events = [];
  document.addEventListener("appearance-change", (event) => events.push(event.detail));
  const page = newGlobal({
    document,
    storage,
    navigator: {},
    matchMedia: (query) => {
      if (query !== "(prefers-color-scheme: dark)") throw new Error(`unexpected query ${query}`);
      return media;
    },
  });
  vm.runInContext(source("appearance.js"), page, { filename: "appearance.js" });
  return { page, document, root: document.documentElement, storage, media, events, appearance: page.YuvoAppearance };
}
