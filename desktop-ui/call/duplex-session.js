// The duplex call's session with the service: the stream of its events, the control requests
// that go back, the order of the user's inputs and the bound on events not yet handled. One
// session per connection; a reconnection opens the next on the same object.
import { collaborators } from "../page-utils.js";

const MIB = 1024 * 1024;
const ID = /^[0-9a-f]{32}$/;
// Failures worth another try: the request may not have reached the service, or the service
// was briefly away. Matched anywhere in the failure's text.
const TRANSIENT =
  /duplex_control_timeout|Failed to fetch|desktop_bff_unavailable|NetworkError|desktop_bff_http_50[234]/;
// Actions that still go out once the call is closing: they end or settle what the service holds.
const CLOSING_ACTIONS = new Set(["close", "interrupt", "cancel", "ack"]);
const RETRY_WAITS_MS = [150, 300];

const fail = (code) => new Error(code);

// The page gives: `connect({signal, event})` (the event stream, settling when it ends) and
// `control(action, body)` (one control request); `makeId`; `timers`; getters of the call's
// `closed` and `failed`; `failWith(error)`, the call's end on a failure; `handle(name, value)`,
// which handles one event in order; and `reopened()`, told as a connection starts afresh.
export function createDuplexSession(given) {
  const { connect, control, makeId, timers, closed, failed, failWith, handle, reopened } = collaborators(
    "createDuplexSession",
    given,
    { required: ["connect", "control", "makeId", "timers", "closed", "failed", "failWith", "handle", "reopened"] },
  );

  let session = "";
  let sequence = 0;
  let adaptive = false;
  let teacher = false;
  let ready = false;
  let transport = null;
  let transportRun = Promise.resolve();
  let connectionEpoch = 0;
  let inputChain = Promise.resolve();
  let eventChain = Promise.resolve();
  let eventBytes = 0;
  let opening = null;

  const stopped = () => closed() || failed();

  function delay(ms) {
    return new Promise((resolve) => timers.setTimeout(resolve, ms));
  }

  async function post(action, body = {}) {
    if (!session) throw fail("omni_call_not_ready");
    const request = { ...body, session_id: session, command_id: makeId() };
    for (let attempt = 0; ; attempt += 1) {
      try {
        return await control(action, request);
      } catch (error) {
        if (attempt >= RETRY_WAITS_MS.length || !isTransient(error)) throw error;
        await delay(RETRY_WAITS_MS[attempt]);
        if (closed() && !CLOSING_ACTIONS.has(action)) throw fail("voice_closed");
      }
    }
  }

  // `next(prior)` runs after the inputs queued so far (it is handed their chain); what it
  // answers is the chain's new end, and its failure fails the call.
  function chainInput(next) {
    const run = next(inputChain);
    inputChain = run.catch((error) => failWith(error));
    return run;
  }

  function appendInput(step) {
    return chainInput((prior) => prior.then(step));
  }

  function sendInput(content) {
    return appendInput(async () => {
      if (stopped()) return;
      const body = typeof content === "function" ? await content() : content;
      if (!body || stopped()) return;
      const sent = sequence;
      const answer = await post("input", { ...body, sequence: sent });
      if (answer?.accepted_sequence !== sent || answer?.next_sequence !== sent + 1) {
        throw fail("duplex_sequence_conflict");
      }
      sequence = sent + 1;
    });
  }

  function discard(id) {
    appendInput(async () => {
      if (!session || stopped()) return;
      await post("discard", { request_id: id });
    });
  }

  function receive(name, value) {
    if (stopped()) return;
    const size = JSON.stringify(value ?? null).length;
    const limit = (teacher ? 4 : 2) * MIB;
    // One event larger than the whole queue is no playback falling behind: the stream is faulty.
    if (size > limit) {
      failWith(fail("omni_stream_invalid"));
      return;
    }
    if (eventBytes + size > limit) {
      failWith(fail("audio_queue_overflow"));
      return;
    }
    const epoch = connectionEpoch;
    eventBytes += size;
    const run = eventChain.then(() => handle(name, value));
    eventChain = run.then(
      () => {
        if (epoch === connectionEpoch) eventBytes -= size;
      },
      (error) => {
        if (epoch === connectionEpoch) eventBytes -= size;
        failWith(error);
      },
    );
  }

  function accept(v) {
    const sound =
      !session &&
      typeof v.session_id === "string" &&
      ID.test(v.session_id) &&
      v.full_duplex === true &&
      v.playback_ack_required === true &&
      Number.isSafeInteger(v.next_sequence) &&
      v.next_sequence >= 0;
    if (!sound) throw fail("omni_stream_invalid");
    session = v.session_id;
    sequence = v.next_sequence;
    adaptive = v.dialogue_policy === 1;
    teacher = v.backend === "teacher";
    ready = true;
    opening?.resolve();
  }

  async function open(limitMs) {
    if (closed()) return;
    connectionEpoch += 1;
    const epoch = connectionEpoch;
    session = "";
    sequence = 0;
    reopened();
    ready = false;
    transport = new AbortController();
    const { signal } = transport;
    const waiting = new Promise((resolve, reject) => {
      opening = { resolve, reject };
    });
    waiting.catch(() => {});
    const timeout = timers.setTimeout(() => failWith(fail("native_omni_voice_timeout")), limitMs);
    const event = (name, value) => {
      if (epoch === connectionEpoch) receive(name, value);
    };
    transportRun = Promise.resolve()
      .then(() => connect({ signal, event }))
      .then(
        async () => {
          await eventChain;
          if (epoch === connectionEpoch && !stopped()) {
            failWith(fail("native_omni_stream_incomplete"));
          }
        },
        (error) => {
          if (epoch === connectionEpoch) failWith(error);
        },
      );
    try {
      await waiting;
    } finally {
      timers.clearTimeout(timeout);
      opening = null;
    }
  }

  // The connection's events are dropped from here on; the next `open` starts a new one.
  function retire() {
    connectionEpoch += 1;
  }

  // Ends the stream and waits until it and the events it brought have settled, then starts the
  // next connection's inputs and events from nothing.
  async function drain() {
    transport?.abort();
    await transportRun.catch(() => {});
    await eventChain.catch(() => {});
  }

  function restart() {
    inputChain = Promise.resolve();
    eventChain = Promise.resolve();
    eventBytes = 0;
  }

  return {
    post,
    chainInput,
    appendInput,
    sendInput,
    discard,
    accept,
    open,
    retire,
    drain,
    restart,
    // The call failed or closed: no capture until the next session is ready.
    down() {
      ready = false;
    },
    // A connection still being opened fails with `error`.
    refuse: (error) => opening?.reject(error),
    abort: () => transport?.abort(),
    get id() {
      return session;
    },
    get ready() {
      return ready;
    },
    get adaptive() {
      return adaptive;
    },
    get teacher() {
      return teacher;
    },
    // The end of the inputs queued so far.
    get inputs() {
      return inputChain;
    },
  };
}

// Settles as `promise` does, or fails with `code` after `ms`.
export function race(timers, promise, ms, code = "duplex_race_timeout") {
  let handle;
  const limit = new Promise((_, reject) => {
    handle = timers.setTimeout(() => reject(fail(code)), ms);
  });
  return Promise.race([Promise.resolve().then(() => promise), limit]).finally(() => timers.clearTimeout(handle));
}

function isTransient(error) {
  return TRANSIENT.test(String(error?.message ?? error ?? ""));
}
