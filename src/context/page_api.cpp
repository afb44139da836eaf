/*
 * Holds the page API as script texts and hands them out in running order. The core script creates
 * the bridge with invoke and the event functions; each later script takes invoke from it and adds
 * one frozen object. Every call therefore travels one path: invoke serialises the arguments, waits
 * for the session key if it has not arrived, posts the message and settles from the text that
 * comes back. Events travel the other way, from deliver to dispatch, or into a bounded queue while
 * the document loads. A script that finds its own object already present changes nothing.
 */
#include "context/page_api.h"

namespace yuvo::context {

namespace {

// Creates DesktopBridge.core and DesktopBridge.event. It captures the message handler at
// document start, so a page that later replaces window.webkit cannot intercept calls. Every
// function is a plain closure: it works when called detached from its object.
constexpr const char* kCoreApi = R"js((() => {
  "use strict";
  if (Object.prototype.hasOwnProperty.call(window, "DesktopBridge")) return;
  const handlers = window.webkit && window.webkit.messageHandlers;
  const channel = handlers && handlers.yuvo;
  const post = channel ? channel.postMessage.bind(channel) : null;
  const errorText = (e) => (e && typeof e === "object" && "message" in e ? String(e.message) : String(e));

  // The host answers every message with text, {ok, value} or {ok: false, error}, carried as
  // the message promise's rejection (it never makes a JavaScript value of its own). A text
  // that is no answer is WebKit's own refusal and passes on as it is.
  const exchange = (message) =>
    Promise.resolve(post(message)).then(
      () => {
        throw "the desktop bridge sent no answer";
      },
      (e) => {
        const text = errorText(e);
        let answer;
        try {
          answer = JSON.parse(text);
        } catch (_) {
          throw text;
        }
        if (answer && answer.ok === true) return answer.value;
        throw answer && typeof answer.error === "string" ? answer.error : "unknown error";
      });

  // The session key of this document: asked for first thing, before any frame of the
  // document exists; the host hands it out once and refuses calls without it (other frames
  // of the page see window.webkit.messageHandlers too).
  let key = null;
  const session = post
    ? exchange('{"hello":true}').then((value) => {
        key = String(value);
      })
    : Promise.reject("the desktop bridge is not available");
  session.catch(() => {});

  function invoke(cmd, args) {
    return new Promise((resolve, reject) => {
      if (!post) {
        reject("the desktop bridge is not available");
        return;
      }
      // The arguments are serialised now, as they are at the call.
      let command, argsText;
      try {
        command = JSON.stringify(String(cmd));
        argsText = args === undefined ? "null" : JSON.stringify(args);
        if (argsText === undefined) argsText = "null";
      } catch (e) {
        reject(errorText(e));
        return;
      }
      const send = () => exchange('{"key":' + JSON.stringify(key) + ',"cmd":' + command + ',"args":' + argsText + "}");
      (key !== null ? send() : session.then(send)).then(resolve, (e) => reject(typeof e === "string" ? e : errorText(e)));
    });
  }

  const listeners = new Map();  // event name -> Map(id -> handler)
  let nextListener = 1;

  // Events that arrive while the document is still loading, for a name nobody listens to yet,
  // wait (a bounded few) for the first listener of that name: the page's scripts subscribe
  // while it boots, and an event sent as the window opened must not be lost. Once the load
  // is over they are dropped, as is any later event without a listener: a subscription made
  // afterwards must not hear stale news.
  const EARLY_LIMIT = 64;
  let early = [];  // {event, payloadJson}, oldest first
  let booting = true;
  window.addEventListener("load", () => setTimeout(() => {
    booting = false;
    early = [];
  }, 0), { once: true });

  function dispatch(event, payloadJson) {
    const set = listeners.get(event);
    if (!set) return;
    let payload = null;
    try {
      payload = JSON.parse(payloadJson);
    } catch (e) {
      console.error("desktop event " + event + ": unreadable payload");
      return;
    }
    for (const handler of Array.from(set.values())) {
      try {
        handler({ event, payload });
      } catch (e) {
        console.error(e);
      }
    }
  }

  function unlisten(event, id) {
    const set = listeners.get(event);
    if (!set || !set.delete(id)) return Promise.resolve();
    if (set.size === 0) listeners.delete(event);
    return invoke("plugin:event|unlisten", { event, eventId: id });
  }

  async function listen(event, handler) {
    if (typeof event !== "string" || event === "") throw "listen: the event name must be a non-empty string";
    if (typeof handler !== "function") throw "listen: the handler must be a function";
    const id = nextListener++;
    let set = listeners.get(event);
    if (!set) listeners.set(event, (set = new Map()));
    set.set(id, handler);
    const held = early.filter((e) => e.event === event);
    if (held.length > 0) {
      early = early.filter((e) => e.event !== event);
      // Before any later delivery, which comes as a task of its own.
      queueMicrotask(() => held.forEach((e) => dispatch(event, e.payloadJson)));
    }
    try {
      await invoke("plugin:event|listen", { event, handler: id });
    } catch (e) {
      set.delete(id);
      if (set.size === 0) listeners.delete(event);
      throw e;
    }
    return () => unlisten(event, id);
  }

  function emit(event, payload) {
    return invoke("plugin:event|emit", { event, payload: payload === undefined ? null : payload });
  }

  function emitTo(target, event, payload) {
    return invoke("plugin:event|emit_to", { target, event, payload: payload === undefined ? null : payload });
  }

  // Native -> page. The payload arrives as JSON text and is parsed here.
  function deliver(event, payloadJson) {
    if (listeners.has(event)) {
      dispatch(event, payloadJson);
    } else if (booting) {
      early.push({ event, payloadJson: String(payloadJson) });
      if (early.length > EARLY_LIMIT) early.shift();
    }
  }

  const fixed = (value) => ({ value, writable: false, configurable: false, enumerable: true });
  const bridge = {};
  Object.defineProperty(bridge, "core", fixed(Object.freeze({ invoke })));
  Object.defineProperty(bridge, "event", fixed(Object.freeze({ listen, unlisten, emit, emitTo })));
  Object.defineProperty(window, "DesktopBridge", fixed(bridge));
  Object.defineProperty(window, "__yuvoBridge", {
    value: Object.freeze({ deliver }), writable: false, configurable: false, enumerable: false,
  });
})();
)js";

// The plugin APIs of the framework. This client opens none of them to its pages: each
// function goes through invoke so that the native gate answers, naming the operation.
constexpr const char* kAutostartApi = R"js((() => {
  "use strict";
  const bridge = window.DesktopBridge;
  if (!bridge || bridge.autostart) return;
  const { invoke } = bridge.core;
  Object.defineProperty(bridge, "autostart", {
    value: Object.freeze({
      isEnabled: () => invoke("plugin:autostart|is_enabled", {}),
      enable: () => invoke("plugin:autostart|enable", {}),
      disable: () => invoke("plugin:autostart|disable", {}),
    }),
    writable: false, configurable: false, enumerable: true,
  });
})();
)js";

// Adds the dialog object; this works because the core script leaves the bridge object itself
// extensible and freezes only its members. The first three functions turn the message into a
// string and lay the options beside it, so ask("Quit?", {title: "T"}) sends
// {"message":"Quit?","title":"T"}. The file choosers nest theirs instead: open() sends
// {"options":{}}. The opts helper makes this hold for missing options, null or a bare string, each
// of which becomes an empty object, so the native side sees an object in the options place
// whatever the page passed.
constexpr const char* kDialogApi = R"js((() => {
  "use strict";
  const bridge = window.DesktopBridge;
  if (!bridge || bridge.dialog) return;
  const { invoke } = bridge.core;
  const opts = (o) => (o && typeof o === "object" ? o : {});
  Object.defineProperty(bridge, "dialog", {
    value: Object.freeze({
      message: (message, options) => invoke("plugin:dialog|message", { message: String(message), ...opts(options) }),
      ask: (message, options) => invoke("plugin:dialog|ask", { message: String(message), ...opts(options) }),
      confirm: (message, options) => invoke("plugin:dialog|confirm", { message: String(message), ...opts(options) }),
      open: (options) => invoke("plugin:dialog|open", { options: opts(options) }),
      save: (options) => invoke("plugin:dialog|save", { options: opts(options) }),
    }),
    writable: false, configurable: false, enumerable: true,
  });
})();
)js";

// Adds the shell object. The list helper makes args an array: execute("p", "-l") sends ["-l"], and
// a call without arguments sends []. In open, a missing openWith is turned into null because
// JSON.stringify drops undefined properties, and the "with" key would otherwise vanish from the
// message; a missing pid or buffer has no such substitute and is dropped. The "cmd" inside kill's
// arguments is separate from the command name: invoke places the arguments under their own "args"
// key, so "killChild" cannot replace "plugin:shell|kill" in the outer message.
constexpr const char* kShellApi = R"js((() => {
  "use strict";
  const bridge = window.DesktopBridge;
  if (!bridge || bridge.shell) return;
  const { invoke } = bridge.core;
  const list = (a) => (Array.isArray(a) ? a : a === undefined ? [] : [a]);
  Object.defineProperty(bridge, "shell", {
    value: Object.freeze({
      execute: (program, args, options) => invoke("plugin:shell|execute", { program, args: list(args), options: options || {} }),
      spawn: (program, args, options) => invoke("plugin:shell|spawn", { program, args: list(args), options: options || {} }),
      kill: (pid) => invoke("plugin:shell|kill", { cmd: "killChild", pid }),
      write: (pid, buffer) => invoke("plugin:shell|stdin_write", { pid, buffer }),
      open: (path, openWith) => invoke("plugin:shell|open", { path, with: openWith === undefined ? null : openWith }),
    }),
    writable: false, configurable: false, enumerable: true,
  });
})();
)js";

// Adds the updater object. Here check passes its options as the whole argument object, without the
// "options" wrapper that the dialog's open and save use: check({timeout: 5}) sends {"timeout":5},
// and check() sends {}. The rid is forwarded exactly as the page gave it, so leaving it out sends
// an empty object. downloadAndInstall is one call under an operation name of its own, not download
// followed by install, so a refusal names the combined operation.
constexpr const char* kUpdaterApi = R"js((() => {
  "use strict";
  const bridge = window.DesktopBridge;
  if (!bridge || bridge.updater) return;
  const { invoke } = bridge.core;
  Object.defineProperty(bridge, "updater", {
    value: Object.freeze({
      check: (options) => invoke("plugin:updater|check", options || {}),
      download: (rid) => invoke("plugin:updater|download", { rid }),
      install: (rid) => invoke("plugin:updater|install", { rid }),
      downloadAndInstall: (rid) => invoke("plugin:updater|download_and_install", { rid }),
    }),
    writable: false, configurable: false, enumerable: true,
  });
})();
)js";

}  // namespace

// The core script has to come first. The others read window.DesktopBridge as they start and return
// quietly when it is missing, so one placed ahead of the core would leave its API absent without
// any error. Among themselves the later four could run in any order, since each uses nothing but
// bridge.core.
std::vector<std::string> page_api_scripts() {
    // Each call copies the constants into a new vector, so a caller may append scripts of its own,
    // as build_application_context does under the test hooks, without changing what the next call
    // returns. Appended scripts run after the bridge is complete.
    return {kCoreApi, kAutostartApi, kDialogApi, kShellApi, kUpdaterApi};
}

}  // namespace yuvo::context
