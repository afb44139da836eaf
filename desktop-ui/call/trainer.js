// The call's screen-control coordinator: each narrated step of the conversation carries at most
// one input action, which this module asks the local service to perform on the shared screen.
// The service stays the authority over input; the page only asks, always with the session and a
// generation. Every interruption raises the generation and cancels on the service, and every
// later action waits for that cancel's answer, so no input of an older step lands after the
// user spoke.
import { collaborators } from "../page-utils.js";
import { tr as uiTr } from "../ui-locale.js";

const EXECUTED_LIMIT = 128;
const ERROR_LIMIT = 120;

const STATUS = {
  authorized: "Управление разрешено. Скажите, что показать или сделать.",
  failed: "Шаг не выполнен. Можно продолжить объяснение или уточнить просьбу.",
  paused: "Демонстрация приостановлена. Можно продолжить голосом.",
  finished: "Объяснение завершено. Продолжайте разговор.",
  next: "Показываю следующий шаг",
  series: "Сделана серия шагов. Скажите, что показать дальше.",
  stuck: "Не удалось продолжить демонстрацию. Скажите, что нужно сделать дальше.",
};

const copy = (value) => (value === undefined ? undefined : structuredClone(value));

function copyGrant(grant) {
  const taken = { session_id: grant.session_id, platform: grant.platform, source_type: grant.source_type };
  if (Array.isArray(grant.features) && grant.features.length > 0) taken.features = copy(grant.features);
  return taken;
}

export function sameGrant(a, b) {
  return Boolean(a) && Boolean(b) && typeof a === "object" && typeof b === "object" &&
    a.session_id === b.session_id && a.platform === b.platform && a.source_type === b.source_type;
}

// What goes back to the conversation of one receipt: ok only when the service said exactly so.
export function stepResult(receipt) {
  if (receipt?.ok === true) return { ok: true };
  const error = receipt?.error ? String(receipt.error) : "screen_action_failed";
  return { ok: false, error: Array.from(error).slice(0, ERROR_LIMIT).join("") };
}

export function createTrainer(given) {
  const { invoke, frames, continueStep, onStatus, tr, documentRef } = collaborators("createTrainer", given, {
    required: ["invoke", "frames", "continueStep", "onStatus"],
    optional: { tr: uiTr, documentRef: globalThis.document },
  });

  let permission = null;
  let epoch = 0;
  let pending = null;
  let executed = [];
  let cancelPending = Promise.resolve(null);
  let closed = false;
  let statusKey = null;

  // The failure of a call that may also throw before it answers.
  const attempt = (step) => new Promise((resolve) => resolve(step()));

  function show(key) {
    statusKey = key;
    onStatus(key ? tr(key) : "");
  }

  function narrate(text) {
    statusKey = null;
    onStatus(text);
  }

  const relabel = () => {
    if (statusKey) onStatus(tr(statusKey));
  };
  let following = false;
  function follow(on) {
    if (!documentRef || on === following) return;
    following = on;
    if (on) documentRef.addEventListener("language-changed", relabel);
    else documentRef.removeEventListener("language-changed", relabel);
  }
  follow(true);

  function interrupt() {
    epoch += 1;
    pending = null;
    if (!permission) return;
    const generation = epoch;
    const sessionId = permission.session_id;
    cancelPending = attempt(() => invoke("desktop_computer", { action: "call_cancel", sessionId, generation })).then(
      () => null,
      (error) => error ?? new Error("screen_control_cancel_failed"),
    );
  }

  function authorize(grant) {
    interrupt();
    closed = false;
    follow(true);
    permission = grant && typeof grant === "object" ? copyGrant(grant) : null;
    executed = [];
    show(permission ? STATUS.authorized : "");
  }

  function revoke() {
    interrupt();
    permission = null;
    executed = [];
    show("");
  }

  function close() {
    revoke();
    closed = true;
    follow(false);
  }

  async function perform(step, generation) {
    let receipt;
    const cancelFailure = await cancelPending;
    if (closed || generation !== epoch || !sameGrant(step.grant, permission)) {
      receipt = { ok: false, error: "screen_control_disabled" };
    } else if (cancelFailure) {
      receipt = { ok: false, error: "screen_control_cancel_failed" };
    } else {
      try {
        receipt = await invoke("desktop_computer", {
          action: "call_action",
          sessionId: permission.session_id,
          operationId: step.id,
          generation,
          args: step.action,
        });
      } catch {
        receipt = { ok: false, error: "screen_action_delivery_unknown" };
      }
    }
    // The conversation hears of every step it handed over, also one the user interrupted.
    await attempt(() =>
      continueStep({ trainer_receipt: { step_id: step.id, grant: copy(step.grant), result: stepResult(receipt) } }),
    ).catch(() => {});
    return receipt;
  }

  function step(value) {
    if (closed || !value || typeof value !== "object") return;
    if (!sameGrant(value.grant, permission) || executed.includes(value.id)) return;
    executed.push(value.id);
    if (executed.length > EXECUTED_LIMIT) executed.shift();
    const generation = epoch;
    if (value.done === true) {
      pending = null;
      if (value.status === "failed") show(STATUS.failed);
      else if (value.status === "paused" || value.status === "stopped") show(STATUS.paused);
      else show(STATUS.finished);
      return;
    }
    if (!value.action) return;
    const taken = { id: value.id, grant: copy(value.grant), action: copy(value.action) };
    const job = { step: taken, generation, receipt: null };
    pending = job;
    if (typeof value.narration === "string" && value.narration) narrate(value.narration);
    else show(STATUS.next);
    job.receipt = perform(taken, generation);
  }

  async function committed(result) {
    const job = pending;
    if (!job || !result || typeof result !== "object" || result.interrupted) return;
    if (result.trainer?.id !== job.step.id) return;
    const current = () =>
      !closed && pending === job && job.generation === epoch && sameGrant(job.step.grant, permission);
    const receipt = await job.receipt;
    if (!current()) return;
    try {
      const fresh = await frames();
      if (!current()) return;
      pending = null;
      const reply = await continueStep({
        trainer_next: { step_id: job.step.id, grant: copy(permission), result: stepResult(receipt) },
        frames: fresh,
      });
      if (job.generation === epoch && reply?.skipped) {
        show(reply.skipped === "step_limit" ? STATUS.series : STATUS.paused);
      }
    } catch {
      if (job.generation === epoch) show(STATUS.stuck);
    }
  }

  return {
    authorize,
    revoke,
    interrupt,
    step,
    committed,
    close,
    snapshot: () => (permission ? copy(permission) : null),
  };
}
