// A scripted native side for the page, injected before any page script: it defines
// window.__JUCE__ and its initialisation data exactly as the plug-in's web view does, and answers
// relay events and native-function calls as the plug-in's attachments and functions do. Everything
// the page sends is recorded in window.__native for the tests to inspect.

import { readFileSync } from "node:fs";
import { createRequire } from "node:module";
import { dirname, join } from "node:path";
import {
  addedNativeFunctionNames,
  addedParameters,
  engineParameter,
  hostOrder,
  nativeFunctionNames,
  newNativeFunctionNames,
  relayedParameters,
} from "./parameters.mjs";

const require = createRequire(import.meta.url);

/** The library's own integration script, which the web view injects in the same form. */
export function integrationScript() {
  const libraryDir = dirname(require.resolve("juce-framework-frontend-mirror/package.json"));
  return readFileSync(join(libraryDir, "check_native_interop.js"), "utf8");
}

/**
 * @param {object} [options]
 * @param {string[]} [options.omitRelays] relays the plug-in does not announce
 * @param {string[]} [options.extraSliders] slider relays announced beyond the real ones
 * @param {string[]} [options.functions] native functions announced (default: the eight and the new ones)
 * @param {{name: string, values?: Record<string, number|boolean>, factory?: boolean}[]} [options.presets] presets in listing order
 * @param {string} [options.currentPreset] the current preset name at start
 * @param {Record<string, number|boolean>} [options.values] parameter values at start
 * @param {Record<string, unknown>} [options.answers] fixed answers of native functions, by name
 * @param {number[]} [options.heldNotes] MIDI notes held at start
 * @param {{width: number, height: number}} [options.editorSize] what resizeEditor starts from
 * @param {boolean} [options.onlyWithoutJuce] install only when no real native side exists (dev server)
 * @param {boolean} [options.added] announce the parameters appended after Engine and their functions
 * @param {boolean} [options.readOnly] the preset folder cannot be written: save, delete and restore fail
 * @param {{name: string, description: string, noteCount: number}} [options.tuningInfo] the Scala scale loaded at start
 * @param {string[]} [options.scales] the scales in the Tunings folder (default: the one loaded)
 */
export function nativeSideScript(options = {}) {
  const omit = new Set(options.omitRelays ?? []);
  const parameters = [...relayedParameters(), engineParameter(), ...(options.added ? addedParameters() : [])].filter(
    (p) => !omit.has(p.id),
  );
  const config = {
    added: options.added === true,
    readOnly: options.readOnly === true,
    tuningInfo: options.tuningInfo ?? { name: "", description: "", noteCount: 0 },
    scales: options.scales ?? (options.tuningInfo?.name ? [options.tuningInfo.name] : []),
    parameters: parameters.map((p) => ({ ...p, index: hostOrder.indexOf(p.id), name: p.id.replace(/^Pan(\d)$/, "Pan $1") })),
    extraSliders: options.extraSliders ?? [],
    functions: options.functions ?? [...nativeFunctionNames, ...newNativeFunctionNames, ...(options.added ? addedNativeFunctionNames : [])],
    heldNotes: options.heldNotes ?? [],
    presets: options.presets ?? [],
    currentPreset: options.currentPreset ?? "",
    values: options.values ?? {},
    answers: options.answers ?? {},
  };

  const sliders = [...config.parameters.filter((p) => p.kind === "slider").map((p) => p.id), ...config.extraSliders];
  const toggles = config.parameters.filter((p) => p.kind === "toggle").map((p) => p.id);
  const listenerIds = [...sliders.map((s) => "__juce__slider" + s), ...toggles.map((t) => "__juce__toggle" + t), "__juce__invoke"];

  const init = (key, values) => `window.__JUCE__.initialisationData.${key} = [${values.map((v) => JSON.stringify(v)).join(",")}];`;

  const script = [
    `(${installNativeSide.toString()})(${JSON.stringify(config)});`,
    integrationScript(),
    init("__juce__platform", ["linux"]),
    init("__juce__functions", config.functions),
    init("__juce__sliders", sliders),
    init("__juce__toggles", toggles),
    init("__juce__registeredGlobalEventIds", listenerIds),
  ].join("\n");

  return options.onlyWithoutJuce ? `if (typeof window.__JUCE__ === "undefined") {\n${script}\n}` : script;
}

// Runs inside the page. Plain browser JavaScript: it is turned into text by nativeSideScript.
function installNativeSide(config) {
  const parameterById = new Map(config.parameters.map((p) => [p.id, p]));
  const values = new Map();
  const snapParameter = (p, v) => {
    if (p.kind === "toggle") return v === true || v === 1 || v === "true";
    const x = Math.min(p.max, Math.max(p.min, Number(v)));
    if (!Number.isFinite(x)) return p.min;
    // The parameter keeps its value on the grid of its step, as the plug-in's ranges do.
    const snapped = p.min + p.interval * Math.round((x - p.min) / p.interval);
    return Math.min(p.max, Math.max(p.min, Number(snapped.toFixed(10))));
  };
  for (const p of config.parameters) values.set(p.id, snapParameter(p, p.id in config.values ? config.values[p.id] : p.defaultValue));

  const native = {
    /** Every message of the page, parsed: {eventId, payload}. */
    messages: [],
    /** Messages that were not valid JSON. */
    badMessages: [],
    /** Parameter changes made from the page: {id, value, inGesture}. */
    changes: [],
    /** Gesture begin/end per relay: {id, type}. */
    gestures: [],
    /** Native-function calls: {name, params}. */
    calls: [],
    presets: config.presets.map((p) => ({ name: p.name, values: p.values ?? {}, factory: p.factory === true })),
    /** Notes held on the MIDI keyboard. */
    heldNotes: [...config.heldNotes],
    /** Sizes asked for with resizeEditor, as the plug-in received them. */
    resizes: [],
    currentPreset: config.currentPreset,
    /** The preset folder cannot be written. */
    readOnly: config.readOnly,
    /** The factory presets as the plug-in carries them, for restoreFactoryPresets. */
    factoryCopies: config.presets.filter((p) => p.factory === true).map((p) => ({ name: p.name, values: p.values ?? {}, factory: true })),
    /** What the next importScala does: {answer, info?} (info: the scale then loaded). */
    nextImport: { answer: "importScala cancelled" },
    tuningInfo: { ...config.tuningInfo },
    /** The scales in the Tunings folder. */
    scales: [...config.scales],
    /** Another instance (or the user's file manager) adds or removes a preset file. */
    addPresetOutside(name, values = {}) {
      native.presets.push({ name, values, factory: false });
    },
    removePresetOutside(name) {
      native.presets = native.presets.filter((p) => p.name !== name);
    },
    /** Open gestures per relay. */
    depth: new Map(),
    value: (id) => values.get(id),
    /** Host automation: sets a parameter and tells the page. */
    setParameter(id, v) {
      const p = parameterById.get(id);
      if (p === undefined) return;
      const snapped = snapParameter(p, v);
      values.set(id, snapped);
      emit(relayEventId(p), { eventType: "valueChanged", value: snapped });
    },
    /** Holds these notes on the MIDI keyboard (replacing what was held). */
    holdNotes(notes) {
      native.heldNotes = [...notes];
    },
    /**
     * One tick of live string states, as the plug-in sends it: `strings` as given (missing ones
     * silent), the held notes lowest first, and the engine's name from its parameter.
     */
    sendStringStates(strings = [], extra = {}) {
      const all = Array.from({ length: 7 }, (_, i) => ({ sounding: false, level: 0, frequency: 0, ...(strings[i] ?? {}) }));
      const engine = values.has("Engine") ? (values.get("Engine") >= 0.5 ? "Refined" : "Classic") : "Refined";
      emit("stringStates", { strings: all, heldNotes: [...native.heldNotes].sort((a, b) => a - b), engine, ...extra });
    },
    /** Sends the page any event, as it is: for tests of malformed native traffic. */
    emitRaw(eventId, payload) {
      emit(eventId, payload);
    },
    /** Messages for one relay, without the relay event id prefix. */
    relayEvents(id) {
      const p = parameterById.get(id);
      const eventId = p ? relayEventId(p) : "__juce__slider" + id;
      return native.messages.filter((m) => m.eventId === eventId).map((m) => m.payload);
    },
    clear() {
      native.messages.length = 0;
      native.changes.length = 0;
      native.gestures.length = 0;
      native.calls.length = 0;
      native.resizes.length = 0;
    },
  };
  window.__native = native;

  function relayEventId(p) {
    return (p.kind === "toggle" ? "__juce__toggle" : "__juce__slider") + p.id;
  }

  // Events to the page go out one by one after the current task, as script evaluations do.
  const outbox = [];
  let flushing = false;
  function emit(eventId, payload) {
    outbox.push([eventId, JSON.stringify(payload)]);
    if (!flushing) {
      flushing = true;
      setTimeout(() => {
        flushing = false;
        for (const [id, text] of outbox.splice(0)) window.__JUCE__.backend.emitByBackend(id, text);
      }, 0);
    }
  }

  function setFromPage(p, v) {
    const before = values.get(p.id);
    const after = snapParameter(p, v);
    if (after === before) return;
    values.set(p.id, after);
    native.changes.push({ id: p.id, value: after, inGesture: (native.depth.get(p.id) ?? 0) > 0 });
    // The attachment hears its parameter change and sends the value back.
    emit(relayEventId(p), { eventType: "valueChanged", value: after });
  }

  function initialUpdate(p) {
    if (p.kind === "toggle") {
      emit(relayEventId(p), { eventType: "propertiesChanged", name: p.name, parameterIndex: p.index });
    } else {
      emit(relayEventId(p), {
        eventType: "propertiesChanged",
        start: p.min,
        end: p.max,
        skew: p.skew ?? 1,
        name: p.name,
        label: "",
        numSteps: Math.trunc((p.max - p.min) / p.interval) + 1,
        interval: p.interval,
        parameterIndex: p.index,
      });
    }
    emit(relayEventId(p), { eventType: "valueChanged", value: values.get(p.id) });
  }

  // The page's slider relays hold the last value they passed on and ignore the same value again.
  const relayValues = new Map();

  function handleRelay(p, payload) {
    if (payload === null || typeof payload !== "object") return;
    switch (payload.eventType) {
      case "requestInitialUpdate":
        initialUpdate(p);
        break;
      case "valueChanged":
        if (p.kind === "slider") {
          const v = Number(payload.value);
          if (!Number.isFinite(v) || relayValues.get(p.id) === v) return;
          relayValues.set(p.id, v);
        }
        setFromPage(p, payload.value);
        break;
      case "sliderDragStarted":
        native.depth.set(p.id, (native.depth.get(p.id) ?? 0) + 1);
        native.gestures.push({ id: p.id, type: "begin" });
        break;
      case "sliderDragEnded":
        native.depth.set(p.id, Math.max(0, (native.depth.get(p.id) ?? 0) - 1));
        native.gestures.push({ id: p.id, type: "end" });
        break;
    }
  }

  const textArgument = (params) => {
    const a = Array.isArray(params) ? params[0] : undefined;
    return a === undefined || a === null ? "" : typeof a === "string" ? a : String(a);
  };
  // The plug-in's preset store: a name loses its surrounding blanks and is cut to 64 characters;
  // path separators, "," and the names "." and ".." are refused.
  const storedName = (name) => name.trim().slice(0, 64).trim();
  const refusal = (name) => {
    const n = name.trim();
    if (n.length === 0) return "the name is empty";
    if (/[\\/,]/.test(n)) return "a name cannot contain / \\ or ,";
    if (n === "." || n === "..") return "that name is not allowed";
    return null;
  };
  const validName = (name) => refusal(name) === null;
  const findPreset = (name) => native.presets.find((p) => p.name === name);
  const unwritable = "the preset folder cannot be written";

  function loadPreset(name) {
    const preset = findPreset(name);
    if (preset === undefined) return false;
    for (const [id, v] of Object.entries(preset.values)) native.setParameter(id, v);
    native.currentPreset = name;
    return true;
  }

  const functions = {
    getAllPresets: () => native.presets.map((p) => p.name).join(","),
    savePreset: (params) => {
      const typed = textArgument(params);
      const why = refusal(typed);
      if (why !== null) return `savePreset failed: ${why}`;
      if (native.readOnly) return `savePreset failed: ${unwritable}`;
      const name = storedName(typed);
      const snapshot = Object.fromEntries(values);
      const existing = findPreset(name);
      if (existing) existing.values = snapshot;
      else native.presets.push({ name, values: snapshot });
      native.currentPreset = name;
      return "savePreset done";
    },
    loadPreset: (params) => {
      const name = textArgument(params);
      if (!validName(name) || !loadPreset(name)) return "loadPreset failed: the preset is no longer in the preset folder";
      return "loadPreset done";
    },
    restoreFactoryPresets: () => {
      if (native.readOnly) return `restoreFactoryPresets failed: ${unwritable}`;
      for (const copy of native.factoryCopies) {
        const existing = findPreset(copy.name);
        if (existing) existing.values = { ...copy.values };
        else native.presets.push({ ...copy, values: { ...copy.values } });
      }
      return "restoreFactoryPresets done";
    },
    loadNextPreset: () => {
      const names = native.presets.map((p) => p.name);
      if (names.length > 0) {
        const i = names.indexOf(native.currentPreset);
        loadPreset(i >= 0 && i < names.length - 1 ? names[i + 1] : names[0]);
      }
      return "loadNextPreset done";
    },
    loadPreviousPreset: () => {
      const names = native.presets.map((p) => p.name);
      if (names.length > 0) {
        const i = names.indexOf(native.currentPreset);
        loadPreset(i >= 1 ? names[i - 1] : names[names.length - 1]);
      }
      return "loadPreviousPreset done";
    },
    importScala: () => {
      const { answer, info } = native.nextImport;
      if (info !== undefined) {
        native.tuningInfo = { ...info };
        if (!native.scales.includes(info.name)) native.scales.push(info.name);
        emit("tuningChanged", native.tuningInfo);
      }
      return answer;
    },
    getTuningInfo: () => native.tuningInfo,
    getTunings: () => [...native.scales],
    loadTuning: (params) => {
      const name = textArgument(params);
      if (!native.scales.includes(name)) return "loadTuning failed: no such scale in the Tunings folder";
      native.tuningInfo = { name, description: "", noteCount: 12 };
      emit("tuningChanged", native.tuningInfo);
      return "loadTuning done";
    },
    getFactoryPresetNames: () => native.presets.filter((p) => p.factory).map((p) => p.name),
    getCurrentPresetName: () => native.currentPreset,
    // Stores the held notes into a slot as base note and per-string offsets, lowest note on
    // string 1, and recalls it when it is the selected slot: the notes brought into reach by octaves.
    captureChord: (params) => {
      const requested = Array.isArray(params) ? Number(params[0]) : Number.NaN;
      const slot = Number.isInteger(requested) && requested >= 1 && requested <= 8 ? requested : values.get("Chord");
      const notes = [...new Set(native.heldNotes)].sort((a, b) => a - b).slice(0, 7);
      // Today's plug-in answers an empty capture with no notes; the next one answers a failure.
      if (notes.length === 0) return config.added ? "captureChord failed: no notes held" : { slot, notes: [] };
      let base = notes[0];
      while (base < 24) base += 12;
      while (base > 72) base -= 12;
      const stored = notes.map((n) => {
        let offset = n - base;
        while (offset > 24) offset -= 12;
        while (offset < -24) offset += 12;
        return base + offset;
      });
      native.captured = { slot, notes: stored };
      if (slot === values.get("Chord")) {
        native.setParameter("NoteNumber", base);
        for (let i = 1; i <= 7; ++i) {
          native.setParameter(`Enabled${i}`, i <= stored.length);
          if (i <= stored.length) native.setParameter(`Pitch${i}`, stored[i - 1] - base);
        }
      }
      return { slot, notes: stored };
    },
    // Answers with the size it applied: kept at 3:2 and within 600x400 to 1800x1200, as the
    // editor's constrainer does.
    resizeEditor: (params) => {
      const w = Number(Array.isArray(params) ? params[0] : Number.NaN);
      const h = Number(Array.isArray(params) ? params[1] : Number.NaN);
      native.resizes.push([w, h]);
      if (!Number.isFinite(w) || !Number.isFinite(h)) return null;
      const width = Math.round(Math.min(1800, Math.max(600, Math.max(w, h * 1.5))));
      return [width, Math.round(width / 1.5)];
    },
    deletePreset: (params) => {
      const name = textArgument(params);
      const preset = findPreset(name);
      if (!validName(name) || preset === undefined) return "deletePreset failed: the preset is no longer in the preset folder";
      if (native.readOnly) return `deletePreset failed: ${unwritable}`;
      native.presets.splice(native.presets.indexOf(preset), 1);
      native.currentPreset = "";
      return "deletePreset done";
    },
    // Never answers.
    dbgForJs: () => undefined,
    getParameterDefaultValue: (params) => {
      const p = parameterById.get(textArgument(params));
      if (p === undefined) return 0;
      if (p.kind === "toggle") return p.defaultValue ? 1 : 0;
      const snapped = snapParameter(p, p.defaultValue);
      return (snapped - p.min) / (p.max - p.min);
    },
  };

  function handleInvoke(payload) {
    if (payload === null || typeof payload !== "object") return;
    const { name, params: args, resultId } = payload;
    native.calls.push({ name, params: Array.isArray(args) ? args : [] });
    if (!config.functions.includes(name) || !(name in functions)) return;
    const computed = functions[name](args);
    if (name === "dbgForJs") return;
    const result = name in config.answers ? config.answers[name] : computed;
    emit("__juce__complete", { promiseId: resultId, result });
  }

  function receive(text) {
    let message;
    try {
      message = JSON.parse(text);
    } catch {
      native.badMessages.push(String(text));
      return;
    }
    if (message === null || typeof message !== "object" || typeof message.eventId !== "string") {
      native.badMessages.push(String(text));
      return;
    }
    native.messages.push({ eventId: message.eventId, payload: message.payload });
    if (message.eventId === "__juce__invoke") return handleInvoke(message.payload);
    for (const p of config.parameters) if (message.eventId === relayEventId(p)) return handleRelay(p, message.payload);
  }

  window.__JUCE__ = { postMessage: (text) => receive(text) };
}
