// The transport under both run followers (the chat's live answer and the Engineer's task run):
// a fresh ticket for every connection, only the local service's run streams opened, events of
// the current connection alone passed on, each event taken once by id and type within a bound,
// the cursor a reconnect resumes after, and one pending reconnect at a time. What a break
// means, how long to wait and what to draw stay with each follower.
import { serviceOrigin } from "./build-config.js";

const STREAM_PATH = "/v1/chat/runs/";
const SIGNED_OUT = /unauthorized|not_authenticated|401/i;

// The run stream address a ticket names, or "" when it names another host, port or path: an
// answer of the service must not be able to point the page anywhere else.
export function runStreamUrl(url) {
  if (typeof url !== "string") return "";
  try {
    const parsed = new URL(url);
    return parsed.origin === serviceOrigin && parsed.pathname.startsWith(STREAM_PATH) ? url : "";
  } catch {
    return "";
  }
}

export const signedOutError = (error) => SIGNED_OUT.test(String(error?.message ?? error ?? ""));

// Whether the sign-in is gone: an expired session is not a broken connection, and retrying it
// would only fetch refused tickets. A failed read counts as gone.
export async function sessionLost(refreshAuth) {
  try {
    const state = await refreshAuth();
    return !(state && state.authenticated === true);
  } catch {
    return true;
  }
}

export function openRunStream({
  invoke,
  Source,
  timers,
  events,
  seenLimit,
  seenKeep,
  onOpen,
  onEvent,
  onBroken,
}) {
  let source = null;
  let runId = "";
  let cursor = "";
  let seen = new Set();
  let retryTimer = null;

  function close() {
    if (source) {
      try {
        source.close();
      } catch {
        // A source that cannot be closed is dropped all the same.
      }
    }
    source = null;
    runId = "";
  }

  // Asks a ticket after the cursor and opens it. Answers false when `stillWanted` says the run
  // was left while the ticket was on its way; throws on a refused ticket or a foreign address.
  async function open(run, stillWanted = () => true) {
    close();
    const ticket = await invoke("desktop_chat_stream_ticket", { runId: run, afterId: cursor });
    if (!stillWanted()) return false;
    const url = runStreamUrl(ticket && typeof ticket === "object" ? ticket.url : "");
    if (!url) throw new Error("desktop stream URL invalid");
    const opened = new Source(url);
    source = opened;
    runId = run;
    opened.onopen = () => {
      if (source === opened) onOpen();
    };
    const route = (event) => {
      if (source === opened) onEvent(event);
    };
    for (const name of events) opened.addEventListener(name, route);
    opened.addEventListener("message", route);
    opened.onerror = () => {
      if (source !== opened) return;
      close();
      onBroken();
    };
    return true;
  }

  // The key of an event not taken before (or true for one without an id), false for a replay.
  function remember(event, type) {
    const id = String(event.lastEventId ?? "").trim();
    if (!id) return true;
    const key = `${id}:${type}`;
    if (seen.has(key)) return false;
    seen.add(key);
    cursor = id;
    if (seen.size > seenLimit) seen = new Set([...seen].slice(seen.size - seenKeep));
    return key;
  }

  function cancelRetry() {
    if (retryTimer !== null) timers.clearTimeout(retryTimer);
    retryTimer = null;
  }

  // One reconnect at a time: a second request while one waits is ignored.
  function retry(step, ms) {
    if (retryTimer !== null) return;
    retryTimer = timers.setTimeout(() => {
      retryTimer = null;
      step();
    }, ms);
  }

  return {
    get connected() {
      return source !== null;
    },
    get runId() {
      return runId;
    },
    get cursor() {
      return cursor;
    },
    get retrying() {
      return retryTimer !== null;
    },
    open,
    close,
    remember,
    // A new run starts from its first event.
    forget() {
      cursor = "";
      seen = new Set();
    },
    retry,
    cancelRetry,
  };
}
