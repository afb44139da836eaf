// The audio half of the call's settings panel: where the assistant's voice plays and how loud,
// which microphone listens and whether it hears anything, and two short tests that play a tone
// or the user's own words back. The preferences live in one object that both players read on
// every request, so a change reaches the next playback without re-creating anything.

import { text, tr } from "../ui-locale.js";
import { collaborators } from "../page-utils.js";
import { NativeAudioPlayer, audioOutputs, audioPreferences } from "./native-audio.js";
import { encodeDictationWav, encodeWave } from "../dictation-wav.js";

const STORAGE_KEY = "yuvo.call.audio";
const VOLUME_DELAY_MS = 80;
const FFT_SIZE = 512;
const HEARD_RMS = 0.008;
const TONE_RATE = 16000;
const TONE_SAMPLES = 12800;
const RECORD_SECONDS = 3;
const RECORD_LIMIT_MS = 3300;
const PROCESSOR_BLOCK = 2048;
const SILENT_PEAK = 0.001;
const DEFAULT_NOTE = "Этот выход используется для голоса Dad и проверки звука.";
const MISSING_NOTE = "Подключите устройство или выберите другой выход.";
const MUTED_NOTE = "Звук выключен. Увеличьте громкость.";
const METER_OFF = "Микрофон выключен";
// While a test holds the call, its microphone is not "off" in a way the user could change.
const METER_HELD = "Разговор продолжится после проверки";

// The speaker test's sound: 0.8 s at 16 kHz, 440 Hz then 554.37 Hz, with a short linear rise
// and fall so the speaker does not click.
export function speakerTone() {
  const samples = new Float32Array(TONE_SAMPLES);
  for (let i = 0; i < TONE_SAMPLES; i += 1) {
    const t = i / TONE_RATE;
    const frequency = t < 0.4 ? 440 : 554.37;
    const envelope = Math.max(0, Math.min(1, t / 0.03, (0.8 - t) / 0.06));
    samples[i] = 0.12 * envelope * Math.sin(2 * Math.PI * frequency * t);
  }
  return samples;
}

export function volumePercent(volume) {
  return `${Math.round(volume * 100)}%`;
}

function aborted() {
  return new DOMException("Aborted", "AbortError");
}

export function setupAudioSettings(given) {
  const {
    invoke, player, live, isClosing, onError, documentRef, storage, timers, requestFrame, cancelFrame,
    mediaDevices, AudioContextClass, createPlayer, navigatorRef, onTesting,
  } = collaborators("setupAudioSettings", given, {
    required: ["invoke", "player", "live", "isClosing", "onError"],
    optional: {
      onTesting: () => {},
      documentRef: globalThis.document,
      storage: globalThis.localStorage,
      timers: globalThis,
      requestFrame: (callback) => globalThis.requestAnimationFrame(callback),
      cancelFrame: (handle) => globalThis.cancelAnimationFrame(handle),
      mediaDevices: globalThis.navigator?.mediaDevices,
      AudioContextClass: globalThis.AudioContext,
      createPlayer: (options) => new NativeAudioPlayer(options),
      navigatorRef: globalThis.navigator,
    },
  });
  const byId = (id) => documentRef.getElementById(id);
  const el = {
    speaker: byId("speaker"),
    volume: byId("volume"),
    volumeValue: byId("volume-value"),
    note: byId("output-note"),
    testSpeaker: byId("test-speaker"),
    microphone: byId("microphone"),
    level: byId("mic-level"),
    levelText: byId("mic-level-text"),
    testMicrophone: byId("test-microphone"),
    status: byId("audio-test-status"),
    micToggle: byId("mic-toggle"),
    replay: byId("replay"),
  };

  let preferences = { outputId: "", volume: 1, microphoneId: "" };
  try {
    preferences = audioPreferences(storage);
  } catch {
    // Unreadable storage keeps the defaults for this call.
  }
  const prefs = () => ({ ...preferences });
  const testPlayer = createPlayer({ invoke, preferences: prefs });
  let testing = false;
  let abortTest = null;
  let disconnected = false;
  let stopMeter = null;
  let volumeTimer = null;
  let closed = false;
  let meterOwnContext = null;

  function save() {
    try {
      storage.setItem(STORAGE_KEY, JSON.stringify(preferences));
    } catch {
      // A full or refused storage keeps the choice for this call only.
    }
  }

  function showNote() {
    text(el.note, disconnected ? MISSING_NOTE : preferences.volume === 0 ? MUTED_NOTE : DEFAULT_NOTE);
  }

  el.volume.value = String(preferences.volume);
  el.volumeValue.textContent = volumePercent(preferences.volume);

  function option(value, label) {
    const node = documentRef.createElement("option");
    node.value = value;
    node.textContent = label;
    return node;
  }

  async function outputs() {
    let answer;
    try {
      answer = await audioOutputs(invoke, { navigatorRef });
    } catch (error) {
      text(el.status, "Не удалось получить устройства звука.");
      onError(error);
      return;
    }
    const list = Array.isArray(answer?.outputs) ? answer.outputs : [];
    const defaultLabel = typeof answer?.default_label === "string" ? answer.default_label : "";
    const system = documentRef.createElement("option");
    system.value = "";
    text(system, () => (defaultLabel ? `${tr("Как в системе")} · ${defaultLabel}` : tr("Как в системе")));
    const nodes = [system];
    for (const output of list) nodes.push(option(String(output?.id ?? ""), String(output?.label ?? "")));
    const saved = preferences.outputId;
    disconnected = Boolean(saved) && !list.some((output) => String(output?.id ?? "") === saved);
    if (disconnected) {
      const gone = documentRef.createElement("option");
      gone.value = saved;
      text(gone, "Выбранное устройство отключено");
      nodes.push(gone);
    }
    el.speaker.replaceChildren(...nodes);
    el.speaker.value = saved;
    showNote();
  }

  function changeOutput() {
    preferences = { ...preferences, outputId: el.speaker.value };
    save();
    player.pause()?.catch?.(() => {});
    testPlayer.pause()?.catch?.(() => {});
    outputs();
    text(el.status, "Выход изменён. Нажмите «Проверить звук».");
  }

  function changeVolume() {
    const volume = Math.min(1, Math.max(0, Number(el.volume.value) || 0));
    preferences = { ...preferences, volume };
    save();
    el.volumeValue.textContent = volumePercent(volume);
    text(el.note, volume === 0 ? MUTED_NOTE : DEFAULT_NOTE);
    if (volumeTimer !== null) timers.clearTimeout(volumeTimer);
    volumeTimer = timers.setTimeout(() => {
      volumeTimer = null;
      for (const target of [player, testPlayer]) {
        Promise.resolve()
          .then(() => target.setVolume(volume))
          .catch((error) => onError(error));
      }
    }, VOLUME_DELAY_MS);
  }

  function setMicrophone(id) {
    preferences = { ...preferences, microphoneId: String(id ?? "") };
    save();
  }

  // ---- level meter ----

  // The meter is part of the settings panel: a call spends most of its time with the panel
  // closed, and an analyser fed on every animation frame would then redraw nothing at 60 Hz
  // and keep a second capture pipeline running beside the detector's. So the meter follows
  // the stream for the whole call but reads it only while the panel is open (and while the
  // microphone test records, which shows its level). Its analyser is made on the first
  // opening and kept for the stream: the engine ends a stream source's pipeline only when
  // the node is collected, not when it is disconnected, so one per opening would pile up.
  // While the panel is closed the source is disconnected from its analyser: an analyser with
  // an input is pulled on every render quantum whether or not anything reads it.
  let panelOpen = false;
  let recording = false;
  let showMeter = null;
  const metering = () => panelOpen || recording;

  function stopped() {
    const stop = stopMeter;
    stopMeter = null;
    showMeter = null;
    stop?.();
  }

  // The conversation hands over its stream alone; the meter then listens through a context of
  // its own, made once.
  function meterContext() {
    meterOwnContext ??= new AudioContextClass();
    return meterOwnContext;
  }

  function watchStream(stream, context) {
    stopped();
    const samples = new Float32Array(FFT_SIZE);
    let reader = null;
    let frame = null;
    let heard = null;
    const tracks = stream.getTracks?.() ?? [];
    const onEnded = () => {
      if (stopMeter === stop) stopped();
    };
    function connect() {
      const audio = context ?? meterContext();
      const analyser = audio.createAnalyser();
      analyser.fftSize = FFT_SIZE;
      const source = audio.createMediaStreamSource(stream);
      source.connect(analyser);
      return { analyser, source };
    }
    const draw = () => {
      frame = requestFrame(draw);
      reader.analyser.getFloatTimeDomainData(samples);
      let sum = 0;
      for (const value of samples) sum += value * value;
      const rms = Math.sqrt(sum / samples.length);
      el.level.value = Math.min(1, 5 * rms);
      const now = rms > HEARD_RMS;
      if (now !== heard) {
        heard = now;
        text(el.levelText, now ? "Микрофон слышит вас" : "Ожидаю звук");
      }
    };
    function show(on) {
      if (on && frame === null) {
        if (reader) reader.source.connect(reader.analyser);
        else reader = connect();
        heard = null;
        frame = requestFrame(draw);
      } else if (!on && frame !== null) {
        cancelFrame(frame);
        frame = null;
        disconnect();
      }
    }
    function disconnect() {
      try {
        reader?.source.disconnect();
      } catch {
        // Already disconnected with its context.
      }
    }
    function stop() {
      const reading = frame !== null;
      show(false);
      for (const track of tracks) track.removeEventListener?.("ended", onEnded);
      if (!reading) disconnect();
      el.level.value = 0;
      text(el.levelText, testing ? METER_HELD : METER_OFF);
    }
    for (const track of tracks) track.addEventListener?.("ended", onEnded);
    stopMeter = stop;
    showMeter = show;
    show(metering());
  }

  // The call page tells when the panel opens and closes.
  function setOpen(open) {
    panelOpen = Boolean(open);
    showMeter?.(metering());
  }

  // ---- tests ----

  const controls = () => [el.testSpeaker, el.testMicrophone, el.speaker, el.microphone, el.micToggle, el.replay];

  async function record(signal) {
    text(el.status, "Скажите несколько слов — затем услышите запись.");
    const audio = { channelCount: 1, echoCancellation: true, noiseSuppression: true };
    if (preferences.microphoneId) audio.deviceId = { exact: preferences.microphoneId };
    let stream = null;
    let context = null;
    let processor = null;
    let source = null;
    let limit = null;
    try {
      stream = await mediaDevices.getUserMedia({ audio });
      if (signal.aborted) throw aborted();
      context = new AudioContextClass();
      await context.resume?.();
      const wanted = RECORD_SECONDS * context.sampleRate;
      const blocks = [];
      let recorded = 0;
      source = context.createMediaStreamSource(stream);
      processor = context.createScriptProcessor(PROCESSOR_BLOCK, 1, 1);
      const silence = context.createGain();
      silence.gain.value = 0;
      recording = true;
      watchStream(stream, context);
      await new Promise((resolve, reject) => {
        const finish = () => {
          signal.removeEventListener("abort", onAbort);
          resolve();
        };
        const onAbort = () => {
          signal.removeEventListener("abort", onAbort);
          reject(aborted());
        };
        signal.addEventListener("abort", onAbort);
        limit = timers.setTimeout(finish, RECORD_LIMIT_MS);
        processor.onaudioprocess = (event) => {
          if (recorded >= wanted) return;
          const block = event.inputBuffer.getChannelData(0);
          const take = Math.min(block.length, wanted - recorded);
          blocks.push(Float32Array.from(block.subarray(0, take)));
          recorded += take;
          const seconds = Math.min(RECORD_SECONDS, Math.ceil(recorded / context.sampleRate));
          text(el.status, "Запись: {0} из 3 секунд…", [seconds]);
          if (recorded >= wanted) finish();
        };
        source.connect(processor);
        processor.connect(silence);
        silence.connect(context.destination);
      });
      let peak = 0;
      for (const block of blocks) for (const value of block) peak = Math.max(peak, Math.abs(value));
      if (peak < SILENT_PEAK) throw new Error("microphone_silent");
      return encodeDictationWav(blocks, context.sampleRate);
    } finally {
      if (limit !== null) timers.clearTimeout(limit);
      if (processor) processor.onaudioprocess = null;
      for (const node of [source, processor]) {
        try {
          node?.disconnect();
        } catch {
          // Never connected.
        }
      }
      stream?.getTracks().forEach((track) => track.stop());
      recording = false;
      stopped();
      context?.close?.()?.catch?.(() => {});
    }
  }

  function playedToEnd(signal) {
    return new Promise((resolve, reject) => {
      const done = (error) => {
        testPlayer.removeEventListener("ended", onEnded);
        testPlayer.removeEventListener("error", onFailed);
        signal.removeEventListener("abort", onAbort);
        if (error) reject(error);
        else resolve();
      };
      const onEnded = () => done();
      const onFailed = (event) => done(event?.detail?.error ?? new Error("audio_playback_failed"));
      const onAbort = () => done(aborted());
      testPlayer.addEventListener("ended", onEnded);
      testPlayer.addEventListener("error", onFailed);
      signal.addEventListener("abort", onAbort);
    });
  }

  async function runTest(kind, button, label) {
    if (testing) {
      abortTest?.abort();
      testPlayer.pause()?.catch?.(() => {});
      return;
    }
    if (isClosing()) return;
    testing = true;
    const controller = new AbortController();
    abortTest = controller;
    const { signal } = controller;
    const conversation = live();
    const wasRunning = Boolean(conversation) && !conversation.paused;
    for (const control of controls()) control.disabled = control !== button;
    text(button, "Остановить проверку");
    onTesting(true);
    try {
      await conversation?.pause({ preserveVisual: true });
      await player.pause();
      if (signal.aborted) throw aborted();
      const wav = kind === "speaker" ? encodeWave(speakerTone()) : await record(signal);
      if (signal.aborted) throw aborted();
      testPlayer.setRecording({ audio: { data: wav } });
      const ended = playedToEnd(signal);
      ended.catch(() => {});
      await testPlayer.play();
      text(el.status, () =>
        tr("Воспроизведение · {0}", [testPlayer.outputLabel || tr("выбранный выход")]));
      await ended;
      if (!signal.aborted) {
        text(
          el.status,
          kind === "microphone"
            ? "Запись воспроизведена. Если себя не слышно, проверьте выход и громкость."
            : "Проверка завершена. Если звука нет, выберите другой выход или проверьте громкость устройства.",
        );
      }
    } catch (error) {
      if (!signal.aborted) {
        const silent = String(error?.message ?? error) === "microphone_silent";
        text(
          el.status,
          silent
            ? "Сигнал микрофона не найден. Проверьте выбранный вход и его уровень."
            : "Проверка не удалась. Проверьте устройство вывода.",
        );
        onError(error);
      }
    } finally {
      testPlayer.pause()?.catch?.(() => {});
      if (signal.aborted && !closed) text(el.status, "Проверка остановлена.");
      testing = false;
      if (abortTest === controller) abortTest = null;
      text(button, label);
      for (const control of controls()) control.disabled = false;
      testPlayer.src = null;
      if (wasRunning && !isClosing() && live() === conversation) {
        // Told once the call listens again, so that no "muted" shows in between.
        conversation
          .resume()
          .catch((error) => onError(error))
          .finally(() => onTesting(false));
      } else {
        if (!stopMeter) text(el.levelText, METER_OFF);
        onTesting(false);
      }
    }
  }

  const listeners = [
    [el.speaker, "change", changeOutput],
    [el.volume, "input", changeVolume],
    [el.testSpeaker, "click", () => runTest("speaker", el.testSpeaker, "Проверить звук")],
    [el.testMicrophone, "click", () => runTest("microphone", el.testMicrophone, "Записать и прослушать")],
  ];
  for (const [node, name, handler] of listeners) node.addEventListener(name, handler);

  function close() {
    closed = true;
    abortTest?.abort();
    stopped();
    if (volumeTimer !== null) timers.clearTimeout(volumeTimer);
    volumeTimer = null;
    for (const [node, name, handler] of listeners) node.removeEventListener(name, handler);
    Promise.resolve()
      .then(() => meterOwnContext?.close())
      .catch(() => {});
    return Promise.allSettled([
      Promise.resolve().then(() => testPlayer.pause()),
      Promise.resolve().then(() => player.pause()),
    ]);
  }

  return {
    preferences: prefs,
    outputs,
    watchStream,
    stopped,
    setOpen,
    get testing() {
      return testing;
    },
    setMicrophone,
    close,
  };
}
