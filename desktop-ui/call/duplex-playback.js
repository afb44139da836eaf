// The reply the duplex call is playing: its audio handed to the player (paced in the adaptive
// dialogue, where the service may cut it at a phrase's end), the acknowledgements of how much
// the user really heard, and the stop of a reply the user or the service cut short.
import { collaborators } from "../page-utils.js";
import { bytesToBase64 } from "../dictation-wav.js";
import { base64ToBytes } from "./live-voice.js";
import { PCM_RATE, base64Length } from "./native-audio.js";

const ACK_MS = 250;
const PACE_MS = 50;
const AHEAD = 12000;
const PIECE = 4800;
const ADAPTIVE_BUFFER = 288000;
const BOUNDARY_SLACK = 240;
const IGNORE_LIMIT = 128;

const fail = (code) => new Error(code);

// Ids whose later events are dropped; the oldest go first.
export function boundedSet() {
  const ids = new Set();
  return {
    add(id) {
      if (!id) return;
      ids.delete(id);
      ids.add(id);
      while (ids.size > IGNORE_LIMIT) ids.delete(ids.values().next().value);
    },
    has: (id) => ids.has(id),
  };
}

// The page gives: the `player`; the `session` (its `post`, `adaptive`, `id`); `timers`; getters
// of the call's `closed` and `failed`; `failWith(error)`; `showSpeaking()` (the phase, unless
// the user is speaking or the call paused) and `restingPhase()`; `answered(event)`, told as a
// reply begins; and the call's hooks `onDelta`, `onPointer`, `onTrainerStep`, `onVisualError`,
// `onNotice` and `onInterrupt`.
export function createDuplexPlayback(given) {
  const {
    player, session, timers, closed, failed, failWith, showSpeaking, restingPhase, answered,
    onDelta, onPointer, onTrainerStep, onVisualError, onNotice, onInterrupt,
  } = collaborators("createDuplexPlayback", given, {
    required: [
      "player", "session", "timers", "closed", "failed", "failWith", "showSpeaking", "restingPhase", "answered",
      "onDelta", "onPointer", "onTrainerStep", "onVisualError", "onNotice", "onInterrupt",
    ],
  });

  let active = null;
  let playbackChain = Promise.resolve();
  const ignored = boundedSet();
  const timer = { ack: null, pace: null };

  const stopped = () => closed() || failed();

  function stopTimer(name) {
    if (timer[name] === null) return;
    timers.clearInterval(timer[name]);
    timer[name] = null;
  }

  async function started(v) {
    if (active) {
      // The answer to the last acknowledgement may still be on its way behind these events.
      await playbackChain;
      if (active) throw fail("native_omni_generation_order");
    }
    answered(v);
    const generation = {
      id: v.generation_id,
      requestId: v.request_id || "",
      progress: v.progress === true,
      samples: 0,
      chunks: 0,
      acked: 0,
      synthesized: false,
      buffers: [],
      sentSamples: 0,
      playChunks: 0,
      boundaries: [],
      cutAt: null,
      cutRequest: null,
      finished: false,
      pumping: false,
      acking: null,
      finalAck: false,
    };
    active = generation;
    follow();
    await player.beginGeneration(v.generation_id);
    if (active !== generation) {
      await player.pause();
      return;
    }
    if (v.trainer) {
      Promise.resolve()
        .then(() => onTrainerStep(v.trainer))
        .catch((error) => onVisualError(error));
    }
    onDelta(v.text || "");
    for (const pointer of v.pointers || []) onPointer(pointer);
  }

  async function chunk(v) {
    const g = active;
    if (!g || v.generation_id !== g.id) throw fail("native_omni_generation_order");
    const bytes = base64Length(v.data);
    if (v.sequence !== g.chunks || v.sample_offset !== g.samples || !bytes || bytes % 2 !== 0) {
      throw fail("voice_audio_invalid");
    }
    const samples = bytes / 2;
    if (session.adaptive) {
      if (g.samples + samples - g.sentSamples > ADAPTIVE_BUFFER) throw fail("audio_queue_overflow");
      g.buffers.push({ bytes: base64ToBytes(v.data), samples, offset: 0, chunk: v });
    }
    g.samples += samples;
    g.chunks += 1;
    showSpeaking();
    if (session.adaptive) await pace();
    else await player.appendPCM(v);
  }

  async function boundary(v) {
    const g = active;
    if (!g || v.generation_id !== g.id) return;
    const end = v.sample_end;
    if (!Number.isSafeInteger(end) || end <= 0 || end > g.samples + BOUNDARY_SLACK) {
      throw fail("voice_audio_invalid");
    }
    if (!session.adaptive) return;
    g.boundaries.push(end);
    chooseCut(g);
    await pace();
  }

  async function done(v) {
    const g = active;
    if (!g || v.generation_id !== g.id) return;
    if (v.samples !== g.samples || v.chunks !== g.chunks) throw fail("voice_audio_invalid");
    g.synthesized = true;
    if (session.adaptive) {
      await pace();
    } else if (!g.finished) {
      g.finished = true;
      await player.finishStream();
    }
  }

  async function dialogueAction(v) {
    const g = active;
    if ((v.action === "yield" || v.action === "revise") && g && v.generation_id === g.id) {
      g.cutRequest = v;
      chooseCut(g);
      onNotice(v.action === "revise" ? "updating-answer" : "yielding");
      await pace();
    } else if (v.action === "queue" && g) {
      onNotice("question-queued");
    }
  }

  function committed(v) {
    if (v.audio && (!active || v.generation_id === active.id)) player.setRecording(v);
  }

  function playedPosition(g) {
    const heard = Math.floor(Math.max(0, Number(player.currentTime) || 0) * PCM_RATE);
    return Math.min(heard, g.samples);
  }

  function chooseCut(g) {
    if (!g.cutRequest || g.cutAt !== null) return;
    const later = g.boundaries.filter((end) => end >= g.sentSamples);
    if (later.length) g.cutAt = Math.min(...later);
  }

  async function pace() {
    const g = active;
    if (!g || !session.adaptive || g.pumping) return;
    g.pumping = true;
    try {
      chooseCut(g);
      const horizon = playedPosition(g) + AHEAD;
      const below = () => g.sentSamples < horizon && (g.cutAt === null || g.sentSamples < g.cutAt);
      while (active === g && g.buffers.length && below()) {
        const buffer = g.buffers[0];
        let count = Math.min(buffer.samples - buffer.offset, PIECE, horizon - g.sentSamples);
        if (g.cutAt !== null) count = Math.min(count, g.cutAt - g.sentSamples);
        const piece = buffer.bytes.subarray(buffer.offset * 2, (buffer.offset + count) * 2);
        const packet = {
          ...buffer.chunk,
          data: bytesToBase64(piece),
          sequence: g.playChunks,
          sample_offset: g.sentSamples,
        };
        // Reserved before the player is awaited, so a decision meanwhile never cuts earlier.
        g.playChunks += 1;
        g.sentSamples += count;
        buffer.offset += count;
        if (buffer.offset >= buffer.samples) g.buffers.shift();
        await player.appendPCM(packet);
        showSpeaking();
      }
      const atCut = g.cutAt !== null && g.sentSamples >= g.cutAt;
      const allGiven = g.synthesized && g.sentSamples >= g.samples;
      if (active === g && !g.finished && (atCut || allGiven)) {
        g.finished = true;
        await player.finishStream();
      }
    } finally {
      g.pumping = false;
    }
  }

  function acknowledge(final) {
    const g = active;
    if (!g || stopped()) return g?.acking || Promise.resolve();
    if (final) g.finalAck = true;
    if (g.acking) return g.acking;
    // Decided before any await, so that a skipped round leaves no request in flight behind.
    if (!g.finalAck && playedPosition(g) <= g.acked) return Promise.resolve();
    const run = (async () => {
      try {
        do {
          const isFinal = g.finalAck;
          g.finalAck = false;
          const played = isFinal && g.synthesized ? g.samples : playedPosition(g);
          const value = Math.max(g.acked, played);
          g.acked = value;
          const answer = await session.post("ack", { generation_id: g.id, played_samples: value });
          if (answer?.completed === true && active === g) {
            active = null;
            restingPhase();
          }
        } while (g.finalAck && active === g && !stopped());
      } finally {
        g.acking = null;
      }
    })();
    g.acking = run;
    playbackChain = run.catch((error) => failWith(error));
    return run;
  }

  // Acknowledgements and pacing follow a reply: they start with one and stop at their first
  // round without one, so that a call that only listens keeps no timer of theirs running.
  function follow() {
    if (stopped() || timer.ack !== null) return;
    const idle = () => {
      if (active) return false;
      stopTimer("ack");
      stopTimer("pace");
      return true;
    };
    timer.ack = timers.setInterval(() => {
      if (!idle()) acknowledge(false);
    }, ACK_MS);
    timer.pace = timers.setInterval(() => {
      if (!idle()) pace().catch((error) => failWith(error));
    }, PACE_MS);
  }

  function onPlayerEnded() {
    const g = active;
    if (!g) return;
    if (session.adaptive && g.cutRequest && g.cutAt !== null) stopOutput().catch((error) => failWith(error));
    else acknowledge(true);
  }

  function onPlayerError() {
    failWith(player.error || fail("audio_playback_failed"));
  }

  async function settleAcks(g) {
    await g?.acking?.catch(() => {});
  }

  // The reply the service cut at a phrase's end has played to that end: the rest is dropped.
  async function stopOutput() {
    const g = active;
    if (!g) return;
    ignored.add(g.id);
    const played = Math.max(g.acked, g.cutAt ?? playedPosition(g));
    active = null;
    onInterrupt();
    await player.pause().catch(() => {});
    await settleAcks(g);
    if (session.id && !stopped()) {
      const body = { generation_id: g.id, played_samples: played };
      if (g.cutRequest?.action === "revise" && g.cutRequest.request_id) {
        body.continue_request_id = g.cutRequest.request_id;
      }
      await session.post("interrupt", body);
    }
    restingPhase();
  }

  // Takes the reply off the player's hands: its later events are dropped. Answers what the
  // service must hear of it (`id`, `played`) and `settle()`, which waits out its acknowledgement.
  function take() {
    const g = active;
    if (!g) return null;
    ignored.add(g.id);
    const played = Math.max(g.acked, playedPosition(g));
    active = null;
    return { id: g.id, played, settle: () => settleAcks(g) };
  }

  return {
    started,
    chunk,
    boundary,
    done,
    dialogueAction,
    committed,
    take,
    pause: () => player.pause().catch(() => {}),
    ignores: (id) => ignored.has(id),
    listen() {
      player.addEventListener("ended", onPlayerEnded);
      player.addEventListener("error", onPlayerError);
    },
    unlisten() {
      player.removeEventListener("ended", onPlayerEnded);
      player.removeEventListener("error", onPlayerError);
    },
    stopTimers() {
      stopTimer("ack");
      stopTimer("pace");
    },
    restart() {
      playbackChain = Promise.resolve();
    },
    get playing() {
      return active !== null;
    },
    get requestId() {
      return active?.requestId ?? "";
    },
  };
}
