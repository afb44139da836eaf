// The call window's event stream of a duplex voice session: a ticket from the native side, then
// server-sent events read straight from the local service. The stream is never left to
// reconnect by itself: a break ends it, and the conversation decides what happens next.
import { serviceOrigin } from "../build-config.js";

export const duplexEvents = [
  "session",
  "input_started",
  "input_processed",
  "speech_started",
  "audio_chunk",
  "phrase_boundary",
  "speech_done",
  "transcript",
  "turn_committed",
  "input_rejected",
  "turn_error",
  "input_consumed",
  "dialogue_action",
  "web",
  "phase",
  "closed",
  "error",
];

const STREAM_PATH = "/omni/duplex/stream";

function abortError() {
  return new DOMException("Aborted", "AbortError");
}

// Data that is no JSON is a fault of the stream, named as one rather than by the parser.
function parseEvent(data) {
  try {
    return JSON.parse(data);
  } catch {
    throw new Error("omni_stream_invalid");
  }
}

export async function desktopDuplex(
  invoke,
  chatId,
  { signal, event, callId = "", EventSourceClass = globalThis.EventSource } = {},
) {
  const args = { chatId };
  if (callId) args.callId = callId;
  const ticket = await invoke("desktop_omni_duplex_ticket", args);
  if (signal?.aborted) throw abortError();
  const url = new URL(ticket?.url);
  if (url.origin !== serviceOrigin || !url.pathname.endsWith(STREAM_PATH)) {
    throw new Error("omni_stream_invalid");
  }
  return new Promise((resolve, reject) => {
    const source = new EventSourceClass(url.href);
    let settled = false;
    const finish = (error) => {
      if (settled) return;
      settled = true;
      source.close();
      signal?.removeEventListener("abort", onAbort);
      if (error) reject(error);
      else resolve();
    };
    const onAbort = () => finish();
    signal?.addEventListener("abort", onAbort);
    // A broken connection reaches the "error" listener without data, and so ends as incomplete.
    for (const name of duplexEvents) {
      source.addEventListener(name, (message) => {
        if (settled) return;
        try {
          const data = message?.data;
          if (typeof data !== "string" || data === "") throw new Error("native_omni_stream_incomplete");
          event(name, parseEvent(data));
          if (name === "closed" || name === "error") finish();
        } catch (error) {
          finish(error);
        }
      });
    }
  });
}
