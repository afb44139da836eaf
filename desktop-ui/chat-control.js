// Run control of the chat: when a run has ended, when the user may clarify a running answer,
// and a stop that waits, within bounds, until the local service confirms it.

const TERMINAL = new Set(["done", "error", "cancelled", "interrupted", "completed", "failed", "stopped"]);

export function terminalRun(status) {
  return TERMINAL.has(String(status ?? "").toLowerCase());
}

const CLOSING = new Set([
  "run.started", "trace.clear", "token", "assistant_delta", "output.delta", "final", "run.final",
  "error", "done", "assistant_done",
]);

// Only an explicit start of reasoning opens the gate, so reasoning pieces replayed after a
// reconnect cannot reopen a gate the run has already closed.
export function thinkingGate(gate, type, data = {}) {
  const name = String(type ?? "");
  if (name === "thinking_start" || name === "thinking.started") return true;
  if (/^(?:thinking|analysis)[._](?:end|ended|done)$/.test(name)) return false;
  if (/^(?:tool|activity)[._]/.test(name)) return false;
  if (CLOSING.has(name)) return false;
  if (/^run[._](?:completed|cancelled|interrupted|error)$/.test(name)) return false;
  if (name === "run.phase") {
    const event = data && typeof data === "object" ? data : {};
    const phase = event.phase ?? event.stage ?? event.status;
    return String(phase ?? "") === "thinking" ? gate : false;
  }
  return gate;
}

export const RUN_CONTROL_TIMEOUT = "run_control_timeout";
const CANCEL_BOUND_MS = 15000;
const READ_BOUND_MS = 10000;

// Races a started command against a timer. The command is not withdrawn when the timer wins.
function bounded(start, ms, timers) {
  return new Promise((resolve, reject) => {
    const timer = timers.setTimeout(() => reject(new Error(RUN_CONTROL_TIMEOUT)), Math.max(0, ms));
    Promise.resolve()
      .then(start)
      .then(
        (answer) => {
          timers.clearTimeout(timer);
          resolve(answer);
        },
        (error) => {
          timers.clearTimeout(timer);
          reject(error);
        },
      );
  });
}

const pause = (ms, timers) => new Promise((resolve) => timers.setTimeout(resolve, Math.max(0, ms)));

export async function stopAndWait({
  cancel,
  read,
  isCurrent = () => true,
  timeoutMs = 30000,
  pollMs = 400,
  timers = globalThis,
  now = () => Date.now(),
}) {
  const deadline = now() + timeoutMs;
  let answer = await bounded(cancel, Math.min(CANCEL_BOUND_MS, timeoutMs), timers);
  const settled = () => !isCurrent() || terminalRun(answer && answer.status);
  while (!settled()) {
    if (now() >= deadline) throw new Error(RUN_CONTROL_TIMEOUT);
    answer = await bounded(read, Math.min(READ_BOUND_MS, deadline - now()), timers);
    if (!settled()) await pause(Math.min(pollMs, deadline - now()), timers);
  }
  return answer;
}
