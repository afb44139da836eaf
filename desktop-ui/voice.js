// The composer's voice entry: the video and voice call buttons, which open the call window or
// bring it forward, and dictation, which records the microphone here, has it transcribed and
// appends the text to the message field. While a call window is open or a dictation runs the
// composer does not send. This module alone owns that state, the capture and its timer.
import { collaborators, writeAttribute, writeProperty } from "./page-utils.js";
import { createDictationEncoder } from "./dictation-wav.js";
import { NOTHING_HEARD, dictationFailure, dictationNote, voiceButtons } from "./voice-rules.js";

const BLOCK = 4096;
const LONGEST_MS = 30000;

export function installVoice(given) {
  const {
    invoke,
    tr,
    errorText,
    computer,
    canCall,
    getChat,
    ensureChat,
    hasRun,
    busyChanged,
    transcript,
    refresh,
    listen,
    media,
    timers,
    windowRef,
    element,
  } = collaborators("installVoice", given, {
    required: [
      "invoke", "tr", "errorText", "computer", "canCall", "getChat", "ensureChat", "hasRun", "busyChanged",
      "transcript", "refresh", "element", "listen", "media", "timers", "windowRef",
    ],
  });

  let callOpen = false;
  let opening = false;
  let dictation = false;
  let phase = "idle";
  let epoch = 0;
  let capture = null;
  let timer = null;

  const buttons = { mic: element("chat-mic"), omni: element("chat-omni"), video: element("chat-video") };

  function sync() {
    const rules = voiceButtons({
      canCall: Boolean(canCall()),
      hasRun: Boolean(hasRun()),
      callOpen,
      opening,
      dictation,
      phase,
    });
    for (const [name, rule] of Object.entries(rules)) {
      const button = buttons[name];
      if (!button) continue;
      writeProperty(button, "disabled", rule.disabled);
      writeProperty(button, "hidden", rule.hidden);
      if (name === "mic") writeAttribute(button, "aria-pressed", rule.pressed ? "true" : "false");
      // The call button's label and the others' titles stay as the markup has them.
      if (name === "omni") {
        const title = tr(rule.title);
        if (button.title !== title) button.title = title;
      }
    }
  }

  function changed() {
    sync();
    busyChanged();
  }

  function setPhase(next) {
    phase = next;
    const note = element("chat-model-note");
    if (note) note.textContent = dictationNote(dictation, phase);
    changed();
  }

  function say(key) {
    const line = element("chat-error");
    if (line) line.textContent = tr(key);
  }

  function showError(error) {
    const own = dictationFailure(error);
    if (own) {
      say(own);
      return;
    }
    const line = element("chat-error");
    if (line) line.textContent = errorText(error);
  }

  // ---- Calls

  async function openCall(mode) {
    if (!canCall() || opening || dictation || (!callOpen && hasRun())) return;
    opening = true;
    changed();
    const line = element("chat-error");
    if (line) line.textContent = "";
    try {
      const chatId = await ensureChat();
      if (canCall()) {
        await invoke("desktop_open_call", { chatId, mode });
        callOpen = true;
      }
    } catch (error) {
      showError(error);
    } finally {
      opening = false;
      changed();
    }
  }

  async function readCallStatus() {
    try {
      const answer = await invoke("desktop_call_status");
      const active = Boolean(answer?.active);
      if (active === callOpen) return;
      callOpen = active;
      changed();
    } catch {
      // The next focus asks again.
    }
  }

  function refreshQuietly(chatId) {
    Promise.resolve()
      .then(() => refresh(chatId))
      .catch(() => {});
  }

  function callEnded(payload) {
    callOpen = false;
    changed();
    refreshQuietly(payload?.chat_id || getChat());
  }

  // The clean-up after a call gives the chat its model back only after "yuvo-call-ended"; the
  // refresh of that event can read the call's model still, so the chat is read once more.
  function callUpdated(payload) {
    const chatId = payload?.chat_id;
    if (callOpen || !chatId || chatId !== getChat()) return;
    refreshQuietly(chatId);
  }

  // ---- Dictation

  function stopCapture({ beforeSend = false } = {}) {
    if (timer !== null) {
      timers.clearTimeout(timer);
      timer = null;
    }
    const taken = capture;
    capture = null;
    if (!taken) return null;
    taken.processor.onaudioprocess = null;
    for (const node of [taken.source, taken.processor, taken.gain]) {
      try {
        node.disconnect();
      } catch {
        // Already disconnected.
      }
    }
    for (const track of taken.stream.getTracks()) track.stop();
    const close = () => {
      Promise.resolve()
        .then(() => taken.context.close())
        .catch(() => {});
    };
    // Finishing sends the recording from this very task, and a page's message to the host
    // leaves only once its task has ended: the context, whose close keeps the page busy for
    // several milliseconds, is closed in the next task, not awaited either way.
    if (beforeSend) timers.setTimeout(close, 0);
    else close();
    return taken;
  }

  async function startDictation() {
    const turn = ++epoch;
    dictation = true;
    setPhase("loading");
    let stream = null;
    let context = null;
    try {
      stream = await media.getUserMedia({
        audio: { channelCount: 1, echoCancellation: true, noiseSuppression: true },
      });
      if (turn !== epoch) {
        for (const track of stream.getTracks()) track.stop();
        return;
      }
      context = new media.AudioContext();
      await context.resume();
      if (turn !== epoch) {
        for (const track of stream.getTracks()) track.stop();
        context.close().catch(() => {});
        return;
      }
      const source = context.createMediaStreamSource(stream);
      const processor = context.createScriptProcessor(BLOCK, 1, 1);
      const gain = context.createGain();
      gain.gain.value = 0;
      // The blocks are encoded as they arrive, a small share of each block's time, so that the
      // second click, which the user waits on, has only the last samples and the header left.
      // Sized for the longest recording and the block the stop may find on its way.
      const recording = createDictationEncoder(context.sampleRate, { seconds: LONGEST_MS / 1000 + 1 });
      processor.onaudioprocess = (event) => {
        recording.push(new Float32Array(event.inputBuffer.getChannelData(0)));
      };
      source.connect(processor);
      processor.connect(gain);
      gain.connect(context.destination);
      capture = { stream, context, source, processor, gain, recording };
      timer = timers.setTimeout(() => {
        timer = null;
        finishDictation();
      }, LONGEST_MS);
      setPhase("recording");
    } catch (error) {
      if (stream) for (const track of stream.getTracks()) track.stop();
      if (context) Promise.resolve().then(() => context.close()).catch(() => {});
      if (turn !== epoch) return;
      dictation = false;
      setPhase("idle");
      showError(error);
    }
  }

  async function finishDictation() {
    const taken = stopCapture({ beforeSend: true });
    if (!taken) return;
    const turn = epoch;
    setPhase("waiting");
    try {
      const audio = taken.recording.finish();
      const answer = await invoke("desktop_transcribe_voice", { audio });
      const text = answer?.text === undefined || answer?.text === null ? "" : String(answer.text);
      // A dictation ends in its text or in a reason: nothing heard is said as such.
      if (turn === epoch && text.trim()) transcript(text);
      else if (turn === epoch) say(NOTHING_HEARD);
    } catch (error) {
      if (turn === epoch) showError(error);
    }
    if (turn !== epoch) return;
    dictation = false;
    setPhase("idle");
  }

  function clickMic() {
    if (dictation && phase === "recording") {
      finishDictation();
      return;
    }
    if (hasRun() || callOpen || phase !== "idle") return;
    startDictation();
  }

  function close() {
    epoch += 1;
    stopCapture();
    if (!dictation && phase === "idle") return;
    dictation = false;
    setPhase("idle");
  }

  // ---- Wiring

  buttons.omni?.addEventListener("click", () => openCall("voice"));
  buttons.video?.addEventListener("click", () => openCall("video"));
  buttons.mic?.addEventListener("click", clickMic);
  windowRef.addEventListener("focus", readCallStatus);
  windowRef.addEventListener("beforeunload", () => {
    epoch += 1;
    stopCapture();
  });
  if (typeof listen === "function") {
    for (const [name, handler] of [
      ["yuvo-call-ended", callEnded],
      ["yuvo-call-updated", callUpdated],
    ]) {
      Promise.resolve()
        .then(() => listen(name, (event) => handler(event?.payload)))
        .catch(() => {});
    }
  }
  sync();
  readCallStatus();

  return {
    get busy() {
      return opening || callOpen || phase !== "idle";
    },
    sync,
    close,
    changedChat() {
      computer.changedChat();
    },
  };
}
