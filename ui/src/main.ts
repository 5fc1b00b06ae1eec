// Builds the editor page from the control table and binds each control to its relay. Controls of
// the parameters added after Engine appear only when the plug-in announces their relays; the
// layout reads the same way with or without them.

import "./style.css";
import { installAutomation } from "./automation";
import { callNative, debugLog, hasNativeFunction, hasRelay, onNativeEvent, sliderRelay, toggleRelay } from "./bridge";
import { h, overlayLayer } from "./dom";
import { captureLines, type CaptureOutcome } from "./lib/capture";
import { chordReadout } from "./lib/chord";
import { notesOnStrings, parseLiveState, stringStatesEvent } from "./lib/live";
import { noteName } from "./lib/notes";
import { ReductionReadout } from "./lib/reduction";
import {
  addedControls,
  decayModeNames,
  engineNames,
  globalControls,
  stringControls,
  stringNumbers,
  tuningNames,
  type SliderControl,
  type ToggleControl,
} from "./lib/params";
import { captureButton } from "./widgets/capture";
import { liveStringsDriver, liveStringView, setMeterSteps, type LiveStringView } from "./widgets/liveStrings";
import { presetBar } from "./widgets/presetBar";
import { resizeGrip } from "./widgets/resizeGrip";
import { currentScale, fitToWindow } from "./widgets/scale";
import { bindSlider, type DragMode, type SliderBinding } from "./widgets/slider";
import { bindToggle, type ToggleBinding } from "./widgets/toggle";
import { installTooltips } from "./widgets/tooltip";
import { tuningPanel } from "./widgets/tuning";
import { onAnyValueChanged } from "./widgets/valueEvents";
import { choiceStepper, choiceSwitch, knob, segmentRow, valueBar } from "./widgets/views";
import type { SliderView } from "./widgets/slider";

// What the chord readout and the string strips are drawn from, kept up to date by the bindings
// and by the plug-in's live string states (the held notes).
const chord = {
  midiMode: false,
  noteNumber: Number.NaN,
  strings: stringNumbers.map(() => ({ enabled: false, pitch: 0 })),
  heldNotes: [] as number[],
};
const page = {
  on: true,
  /** DecayMode: the ring is set in seconds (Decay acts) rather than by Feedback. */
  decayInSeconds: false,
  /** Engine: the Refined strings play (Classic ignores the controls added for them). */
  refined: false,
  pedalHeld: [] as number[],
  capture: null as CaptureOutcome | null,
};
const liveViews: LiveStringView[] = [];
const updaters: (() => void)[] = [];
const sliderBindings = new Map<string, SliderBinding>();
const toggleBindings = new Map<string, ToggleBinding>();
const update = () => updaters.forEach((f) => f());

/** Builds one control; a failure leaves that control out and the rest of the page working. */
function guarded<T>(what: string, build: () => T, fallback: () => T): T {
  try {
    return build();
  } catch (error) {
    debugLog(`control ${what} failed: ${String(error)}`);
    return fallback();
  }
}

function sliderControl(
  control: SliderControl,
  make: () => { element: HTMLElement; view: SliderView },
  drag: DragMode,
  onValue?: (value: number) => void,
): HTMLElement {
  return guarded<HTMLElement>(
    control.id,
    () => {
      const { element, view } = make();
      sliderBindings.set(control.id, bindSlider(element, control, sliderRelay(control.id), view, { drag, onValue }));
      return element;
    },
    () => h("div", { class: "unavailable" }),
  );
}

function toggleControl(
  control: ToggleControl,
  label: string,
  className: string,
  tip: string,
  onValue?: (on: boolean) => void,
): HTMLElement {
  return guarded<HTMLElement>(
    control.id,
    () => {
      const text = h("span", { class: "toggle-label" }, [label]);
      const button = h("button", { class: `toggle ${className}`, "aria-label": control.caption, "data-tip": tip }, [
        h("span", { class: "led", "aria-hidden": "true" }),
        text,
      ]);
      toggleBindings.set(control.id, bindToggle(button, control, toggleRelay(control.id), onValue));
      return button;
    },
    () => h("div", { class: "unavailable" }),
  );
}

/** Controls of the added parameters: built only when the plug-in has the relay. */
const added = (control: SliderControl | ToggleControl, build: () => HTMLElement): HTMLElement[] =>
  hasRelay(control.id, control.kind === "toggle") ? [build()] : [];

const knobDrag: DragMode = { kind: "relative", pixelsForFullRange: 160 };
const barDrag: DragMode = { kind: "relative", pixelsForFullRange: 180 };
const plainKnob = (control: SliderControl, size: "large" | "small" = "large") =>
  sliderControl(control, () => knob(control.caption, "start", size), knobDrag);

function panel(kind: string, title: string, head: HTMLElement[], body: HTMLElement[]): HTMLElement {
  return h("div", { class: `panel ${kind}`, "data-panel": kind }, [
    h("div", { class: "panel-head" }, [h("div", { class: "panel-title" }, [title]), ...head]),
    h("div", { class: "panel-body" }, body),
  ]);
}

/** Why a control does nothing: the first of its reasons that holds is shown. */
type IdleReason = readonly [idle: () => boolean, why: string];
const idleReasons = new Map<HTMLElement, IdleReason[]>();

/**
 * A control that does nothing in the present setting: dimmed, and its name and tip say why. A
 * control may be marked for several reasons (say, an engine that ignores it and a mode that does
 * not use it); the one marked first is named while it holds.
 */
function markIdle(element: HTMLElement, label: string, idle: () => boolean, why: string): void {
  const known = idleReasons.get(element);
  if (known !== undefined) {
    known.push([idle, why]);
    return;
  }
  const reasons: IdleReason[] = [[idle, why]];
  idleReasons.set(element, reasons);
  const tip = element.dataset.tip;
  const name = element.getAttribute("aria-label") ?? label;
  updaters.push(() => {
    const reason = reasons.find(([holds]) => holds())?.[1];
    element.classList.toggle("idle", reason !== undefined);
    element.setAttribute("aria-label", reason !== undefined ? `${name} (${reason})` : name);
    if (reason !== undefined) element.dataset.tip = `${label}: ${reason}`;
    else if (tip !== undefined) element.dataset.tip = tip;
    else delete element.dataset.tip;
  });
}

/** The engine that ignores the controls of the Refined strings. */
const classicIgnores = () => !page.refined;
const refinedOnly = "Refined engine only";

function stringsPanel(): HTMLElement {
  const g = globalControls;
  const a = addedControls;
  const engine = sliderControl(
    g.engine,
    () => {
      const made = choiceSwitch(engineNames);
      made.element.dataset.tip = "String engine: Classic or Refined";
      return made;
    },
    { kind: "cells", cells: engineNames.length },
    (v) => {
      page.refined = Math.round(v) === 1;
      update();
    },
  );
  const feedback = plainKnob(g.feedback);
  const decay = added(a.decay, () => plainKnob(a.decay));
  const decayMode = added(a.decayMode, () =>
    sliderControl(
      a.decayMode,
      () => {
        const made = choiceSwitch(decayModeNames);
        made.element.dataset.tip = "Set the ring's length by Feedback, or as the seconds it takes to fall by 60 dB (Decay)";
        return made;
      },
      { kind: "cells", cells: decayModeNames.length },
      (v) => {
        page.decayInSeconds = Math.round(v) === 1;
        update();
      },
    ),
  );
  const coupling = added(a.coupling, () => plainKnob(a.coupling));
  // Classic's strings ring by Feedback whatever DecayMode says.
  for (const d of decay) markIdle(d, a.decay.label, classicIgnores, refinedOnly);
  for (const m of decayMode) markIdle(m, a.decayMode.label, classicIgnores, refinedOnly);
  for (const c of coupling) markIdle(c, a.coupling.label, classicIgnores, refinedOnly);
  if (decayMode.length > 0) {
    markIdle(feedback, g.feedback.label, () => page.refined && page.decayInSeconds, "not used: the decay is set in seconds");
    for (const d of decay) markIdle(d, a.decay.label, () => !page.decayInSeconds, "not used: Feedback sets the decay");
  }
  const square = toggleControl(g.squareMode, "Square", "mode", "Square mode: hollow, odd harmonics only");
  return panel(
    "strings-panel",
    "Strings",
    [engine],
    [
      h("div", { class: "knob-row" }, [feedback, ...decay, plainKnob(g.color), ...coupling]),
      h("div", { class: "side" }, [square, ...decayMode]),
    ],
  );
}

function outputPanel(): HTMLElement {
  const g = globalControls;
  const limiter = added(addedControls.limiter, () => {
    const button = toggleControl(addedControls.limiter, "Limiter", "mode", "Output limiter: keeps the output below full scale");
    markIdle(button, addedControls.limiter.caption, classicIgnores, `${refinedOnly}: Classic's output is never limited`);
    const led = h("span", { class: "gr-led", "aria-hidden": "true" });
    const text = h("span", { class: "gr-text" }, ["0.0 dB"]);
    const light = h(
      "div",
      {
        class: "gr",
        id: "gain-reduction",
        role: "meter",
        "aria-label": "Limiter gain reduction",
        "data-tip": "What the limiter takes off the output now",
      },
      [led, h("span", { class: "gr-label" }, ["GR"]), text],
    );
    light.hidden = true;
    const readout = new ReductionReadout();
    onNativeEvent(stringStatesEvent, (payload) => {
      const before = readout.current;
      const shown = readout.update(parseLiveState(payload).gainReductionDb, performance.now());
      // Only what the light shows differently touches the page.
      if (shown === null) return;
      if (shown.hidden !== before.hidden) light.hidden = shown.hidden;
      if (shown.hidden) return;
      if (shown.text !== text.textContent) text.textContent = shown.text;
      if (shown.level !== light.dataset.level) light.dataset.level = shown.level;
      if (shown.tenths !== before.tenths) light.setAttribute("aria-valuenow", shown.tenths);
    });
    return h("div", { class: "limiter" }, [button, light]);
  });
  return panel(
    "output-panel",
    limiter.length > 0 ? "Mix and output" : "Mix",
    [],
    [
      h("div", { class: "knob-row" }, [plainKnob(g.dryGain), plainKnob(g.wetGain)]),
      ...limiter.map((l) => h("div", { class: "side" }, [l])),
    ],
  );
}

function chordPanel(): HTMLElement {
  const g = globalControls;
  const readout = h("div", { class: "chord-readout", id: "chord-readout", "aria-live": "polite" });
  const notes = h("div", { class: "chord-notes", id: "chord-notes" });
  const box = h("div", { class: "chord-text" }, [readout, notes]);
  updaters.push(() => {
    const sounding = notesOnStrings(chord.heldNotes, page.pedalHeld);
    const result = chordReadout({ ...chord, heldNotes: sounding });
    let big = result.text;
    let small = chord.midiMode ? "Root and slots not used" : result.notes.join("  ");
    let state = chord.midiMode ? (result.notes.length > 0 ? "held" : "silent") : result.notes.length > 0 ? "chord" : "silent";
    if (chord.midiMode && page.pedalHeld.length > 0) small = `Pedal holds ${page.pedalHeld.map(noteName).join(" ")}`;
    // In MIDI mode the held notes play whatever On says: only chord mode is switched off.
    if (!page.on && !chord.midiMode) {
      big = "Strings off";
      small = "The input passes through dry";
      state = "off";
    }
    if (page.capture !== null) {
      [big, small] = captureLines(page.capture);
      state = `capture-${page.capture.kind}`;
    }
    if (readout.textContent !== big) readout.textContent = big;
    if (notes.textContent !== small) notes.textContent = small;
    box.dataset.state = state;
    box.dataset.tip = `${big}: ${small}`;
    readout.classList.toggle("long", big.length > 14 && big.length <= 22);
    readout.classList.toggle("longer", big.length > 22);
  });

  const slots = sliderControl(g.chord, () => segmentRow(8), { kind: "cells", cells: 8 });
  const root = sliderControl(
    g.noteNumber,
    () => knob(g.noteNumber.caption, "start", "small"),
    knobDrag,
    (v) => {
      chord.noteNumber = v;
      update();
    },
  );
  markIdle(slots, g.chord.label, () => chord.midiMode, "not used in MIDI mode");
  markIdle(root, g.noteNumber.label, () => chord.midiMode, "not used in MIDI mode");
  const midi = toggleControl(g.midiMode, "MIDI mode", "mode", "Play the notes held on MIDI", (on) => {
    // A capture's news gives way to what the other mode plays.
    if (on !== chord.midiMode) page.capture = null;
    chord.midiMode = on;
    update();
  });
  const capture = guarded<HTMLElement>(
    "capture",
    () =>
      captureButton(
        () => sliderBindings.get(g.chord.id)?.value() ?? Number.NaN,
        (outcome) => {
          page.capture = outcome;
          update();
        },
      ),
    () => h("span"),
  );
  return panel(
    "chord",
    "Chord",
    [midi, h("span", { class: "head-gap" }), capture],
    [root, h("div", { class: "chord-main" }, [slots, box])],
  );
}

function midiPanel(): HTMLElement | null {
  const a = addedControls;
  const knobs = [a.velocity, a.bendRange, a.glide].flatMap((control) =>
    added(control, () => {
      const k = plainKnob(control);
      // They shape the notes the Refined strings play as an instrument; Classic's held notes just
      // sound, and chord mode plays no notes.
      markIdle(k, control.label, classicIgnores, refinedOnly);
      markIdle(k, control.label, () => !chord.midiMode, "used in MIDI mode only");
      return k;
    }),
  );
  if (knobs.length === 0) return null;
  const pedal = h(
    "div",
    {
      class: "pedal",
      id: "pedal",
      role: "status",
      "aria-label": "Sustain pedal up",
      "data-down": "false",
      "data-tip": "The sustain pedal",
    },
    [h("span", { class: "led", "aria-hidden": "true" }), h("span", {}, ["Pedal"])],
  );
  pedal.hidden = true;
  onNativeEvent(stringStatesEvent, (payload) => {
    const down = parseLiveState(payload).pedalDown;
    const text = down === null ? "" : down ? "true" : "false";
    if (pedal.dataset.down === text && pedal.hidden === (down === null)) return;
    pedal.hidden = down === null;
    pedal.dataset.down = text;
    pedal.setAttribute("aria-label", down ? "Sustain pedal down" : "Sustain pedal up");
  });
  return panel("midi", "MIDI", [pedal], [h("div", { class: "knob-row" }, knobs)]);
}

function tuningStepper(): HTMLElement {
  const control = addedControls.tuning;
  const stepper = sliderControl(
    control,
    () =>
      choiceStepper(tuningNames, (delta) => {
        const b = sliderBindings.get(control.id);
        if (b !== undefined) b.set(b.value() + delta);
      }),
    { kind: "relative", pixelsForFullRange: 120 },
  );
  markIdle(stepper, control.label, classicIgnores, `${refinedOnly}: Classic plays equal temperament`);
  return stepper;
}

function stringStrip(n: number): HTMLElement {
  const c = stringControls(n);
  const state = chord.strings[n - 1];
  const strip = h("div", { class: "strip", "data-string": n });
  const note = h("span", { class: "strip-note", "data-string-note": n });

  updaters.push(() => {
    strip.classList.toggle("active", state.enabled);
    const sounding = notesOnStrings(chord.heldNotes, page.pedalHeld)[n - 1];
    const byPedal = chord.midiMode && sounding !== undefined && page.pedalHeld.includes(sounding);
    const text = chord.midiMode ? (sounding === undefined ? "MIDI" : noteName(sounding)) : noteName(chord.noteNumber + state.pitch);
    if (note.textContent !== text) note.textContent = text;
    note.classList.toggle("dim", chord.midiMode && sounding === undefined);
    note.classList.toggle("pedal", byPedal);
    if (byPedal) note.dataset.tip = `${text} is held by the pedal`;
    else delete note.dataset.tip;
  });

  const enable = toggleControl(c.enabled, String(n), "string-enable", `String ${n} on or off`, (on) => {
    state.enabled = on;
    update();
  });
  enable.setAttribute("aria-label", `String ${n}`);

  const live = liveStringView(n);
  liveViews.push(live);
  const pitch = sliderControl(
    c.pitch,
    () => valueBar(c.pitch.caption, "zero"),
    barDrag,
    (v) => {
      state.pitch = v;
      update();
    },
  );
  markIdle(pitch, c.pitch.label, () => chord.midiMode, "not used in MIDI mode");

  strip.append(
    h("div", { class: "strip-head" }, [enable, note]),
    live.element,
    pitch,
    sliderControl(c.fine, () => valueBar(c.fine.caption, "zero"), barDrag),
    sliderControl(c.pan, () => valueBar(c.pan.caption, "zero"), barDrag),
    sliderControl(c.gain, () => valueBar(c.gain.caption, "start"), barDrag),
  );
  return strip;
}

/** Every control's value as one text, to tell whether anything changed. */
function allValues(): string {
  const values: (number | boolean)[] = [];
  for (const b of sliderBindings.values()) values.push(b.value());
  for (const b of toggleBindings.values()) values.push(b.value());
  return JSON.stringify(values);
}

function listenToLiveStates(): void {
  // The meters are drawn in steps of a pixel of the window (measured again on every resize).
  const fitMeters = () => {
    const meter = document.querySelector<HTMLElement>(".meter");
    if (meter !== null) setMeterSteps(meter.offsetWidth * currentScale() * (window.devicePixelRatio || 1));
  };
  window.addEventListener("resize", fitMeters);
  fitMeters();
  const feed = liveStringsDriver(liveViews);
  onNativeEvent(stringStatesEvent, (payload) => {
    const live = parseLiveState(payload);
    feed(live);
    if (live.heldNotes.join() !== chord.heldNotes.join() || live.pedalHeld.join() !== page.pedalHeld.join()) {
      chord.heldNotes = live.heldNotes;
      page.pedalHeld = live.pedalHeld;
      update();
    }
  });
}

function build(): void {
  const app = document.getElementById("app") ?? document.body.appendChild(h("div", { id: "app" }));
  app.replaceChildren();
  const watch = { read: allValues, subscribe: onAnyValueChanged };
  let powerLabel: Element | null = null;
  const showPower = () => {
    if (powerLabel !== null) powerLabel.textContent = page.on ? "On" : "Off";
    app.classList.toggle("power-off", !page.on && !chord.midiMode);
  };
  updaters.push(showPower);
  const power = toggleControl(globalControls.on, "On", "power", "Power: off passes the input through dry", (on) => {
    // Switching says what it did in place of any earlier news.
    if (on !== page.on) page.capture = null;
    page.on = on;
    showPower();
    update();
  });
  powerLabel = power.querySelector(".toggle-label");
  markIdle(power, "Power", () => chord.midiMode, "not used in MIDI mode: the held notes play");
  showPower();
  const top = h("header", { class: "topbar" }, [
    power,
    h("div", { class: "brand" }, [h("span", { class: "logo" }, ["VIRELUNE"]), h("span", { class: "maker" }, ["Zelvane Audio"])]),
  ]);
  app.append(top);
  top.append(
    guarded<HTMLElement>(
      "presets",
      () => presetBar(watch, app),
      () => h("div", { class: "preset-bar unavailable" }),
    ),
  );

  const tuning = guarded<HTMLElement | null>(
    "tuning",
    () =>
      hasRelay(addedControls.tuning.id) || hasNativeFunction("importScala")
        ? tuningPanel(app, {
            stepper: hasRelay(addedControls.tuning.id) ? tuningStepper() : null,
            tuningIndex: () => sliderBindings.get("Tuning")?.value() ?? Number.NaN,
            call: callNative,
            has: hasNativeFunction,
            listen: onNativeEvent,
          })
        : null,
    () => null,
  );
  const rowA = h("div", { class: "row" }, [stringsPanel(), outputPanel()]);
  const rowB = h("div", { class: "row" }, [chordPanel(), ...[midiPanel(), tuning].filter((p): p is HTMLElement => p !== null)]);
  const globals = h("section", { class: "globals" }, [rowA, rowB]);
  const strings = h("section", { class: "strings" }, stringNumbers.map(stringStrip));
  // Notices and the preset list are drawn over the rest, after it in the focus order.
  app.append(globals, strings, overlayLayer(app));
  app.classList.toggle("has-added", rowB.children.length > 1 || hasRelay(addedControls.decay.id));
  update();
  fitToWindow(app);
  installTooltips(app);
  const grip = guarded<HTMLElement | null>("resize grip", resizeGrip, () => null);
  if (grip !== null) document.body.append(grip);
  listenToLiveStates();
  installAutomation(sliderBindings, toggleBindings, chord);
  debugLog("page ready");
}

build();
