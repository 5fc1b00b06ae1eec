// Builds the editor page from the control table and binds each control to its relay.

import "./style.css";
import { installAutomation } from "./automation";
import { debugLog, onNativeEvent, sliderRelay, toggleRelay } from "./bridge";
import { h } from "./dom";
import { chordReadout } from "./lib/chord";
import { notesOnStrings, parseLiveState, stringStatesEvent } from "./lib/live";
import { noteName } from "./lib/notes";
import { engineNames, globalControls, stringControls, stringNumbers, type SliderControl, type ToggleControl } from "./lib/params";
import { captureButton } from "./widgets/capture";
import { liveStringsDriver, liveStringView, setMeterSteps, type LiveStringView } from "./widgets/liveStrings";
import { presetBar } from "./widgets/presetBar";
import { resizeGrip } from "./widgets/resizeGrip";
import { currentScale, fitToWindow } from "./widgets/scale";
import { bindSlider, type DragMode, type SliderBinding } from "./widgets/slider";
import { bindToggle, type ToggleBinding } from "./widgets/toggle";
import { installTooltips } from "./widgets/tooltip";
import { onAnyValueChanged } from "./widgets/valueEvents";
import { choiceSwitch, knob, segmentRow, valueBar } from "./widgets/views";
import type { SliderView } from "./widgets/slider";

// What the chord readout and the string strips are drawn from, kept up to date by the bindings
// and by the plug-in's live string states (the held notes).
const chord = {
  midiMode: false,
  noteNumber: Number.NaN,
  strings: stringNumbers.map(() => ({ enabled: false, pitch: 0 })),
  heldNotes: [] as number[],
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
      const button = h("button", { class: `toggle ${className}`, "aria-label": control.caption, "data-tip": tip }, [
        h("span", { class: "led", "aria-hidden": "true" }),
        h("span", { class: "toggle-label" }, [label]),
      ]);
      toggleBindings.set(control.id, bindToggle(button, control, toggleRelay(control.id), onValue));
      return button;
    },
    () => h("div", { class: "unavailable" }),
  );
}

const knobDrag: DragMode = { kind: "relative", pixelsForFullRange: 160 };
const barDrag: DragMode = { kind: "relative", pixelsForFullRange: 180 };

function globalsSection(): HTMLElement {
  const g = globalControls;
  const switches = h("div", { class: "panel switches" }, [
    h("div", { class: "panel-title" }, ["Engine"]),
    toggleControl(g.on, "On", "power", "Strings on; off passes the input through dry"),
    toggleControl(g.midiMode, "MIDI", "mode", "MIDI mode: the strings play the held MIDI notes", (on) => {
      chord.midiMode = on;
      update();
    }),
    toggleControl(g.squareMode, "Square", "mode", "Square mode: a hollow tone, an octave lower"),
    sliderControl(
      g.engine,
      () => {
        const made = choiceSwitch(engineNames);
        made.element.dataset.tip = "String engine: Classic or Refined";
        return made;
      },
      { kind: "cells", cells: engineNames.length },
    ),
  ]);

  const strings = h("div", { class: "panel knobs" }, [
    h("div", { class: "panel-title" }, ["Strings"]),
    h("div", { class: "knob-row" }, [
      sliderControl(g.feedback, () => knob(g.feedback.caption, "start"), knobDrag),
      sliderControl(g.color, () => knob(g.color.caption, "start"), knobDrag),
    ]),
  ]);

  const mix = h("div", { class: "panel knobs" }, [
    h("div", { class: "panel-title" }, ["Mix"]),
    h("div", { class: "knob-row" }, [
      sliderControl(g.dryGain, () => knob(g.dryGain.caption, "start"), knobDrag),
      sliderControl(g.wetGain, () => knob(g.wetGain.caption, "start"), knobDrag),
    ]),
  ]);

  const readout = h("div", { class: "chord-readout", id: "chord-readout", "aria-live": "polite" });
  const notes = h("div", { class: "chord-notes", id: "chord-notes" });
  const readoutTitle = h("div", { class: "panel-title" }, ["Playing"]);
  const captured = h("div", { class: "capture-result", id: "capture-result", role: "status", "aria-live": "polite" });
  const chordText = h("div", { class: "chord-text" }, [readoutTitle, readout, notes, captured]);
  const showCapture = () => {
    const shown = captured.textContent !== "";
    chordText.classList.toggle("has-capture", shown);
    update();
  };
  updaters.push(() => {
    const result = chordReadout(chord);
    readout.textContent = result.text;
    readout.classList.toggle("midi", chord.midiMode);
    readout.classList.toggle("held", chord.midiMode && result.notes.length > 0);
    readout.classList.toggle("silent", result.notes.length === 0);
    readout.classList.toggle("long", result.text.length > 11);
    notes.classList.toggle("long", result.notes.length > 5);
    const slot = captured.dataset.slot;
    readoutTitle.textContent = chordText.classList.contains("has-capture")
      ? slot === undefined
        ? "Capture"
        : `Captured into slot ${slot}`
      : chord.midiMode
        ? "Held on MIDI input"
        : "Playing";
    notes.textContent = chord.midiMode ? "Root and slot not used" : result.notes.join("  ");
    notes.classList.toggle("hint", chord.midiMode);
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
  markUnusedInMidiMode(slots, g.chord.label);
  markUnusedInMidiMode(root, g.noteNumber.label);

  const chordPanel = h("div", { class: "panel chord" }, [
    h("div", { class: "panel-title chord-title" }, ["Chord"]),
    guarded<HTMLElement>(
      "capture",
      () => captureButton(() => sliderBindings.get(g.chord.id)?.value() ?? Number.NaN, captured, showCapture),
      () => h("span"),
    ),
    slots,
    h("div", { class: "chord-body" }, [root, chordText]),
  ]);

  return h("section", { class: "globals" }, [switches, strings, mix, chordPanel]);
}

/** In MIDI mode a control that does not apply is dimmed and says so, and stays readable. */
function markUnusedInMidiMode(element: HTMLElement, label: string): void {
  element.dataset.unusedLabel = "MIDI";
  updaters.push(() => {
    element.classList.toggle("not-used", chord.midiMode);
    if (element.getAttribute("role") === "slider")
      element.setAttribute("aria-label", chord.midiMode ? `${label} (not used in MIDI mode)` : label);
  });
}

function stringStrip(n: number): HTMLElement {
  const c = stringControls(n);
  const state = chord.strings[n - 1];
  const strip = h("div", { class: "strip", "data-string": n });
  const note = h("span", { class: "strip-note", "data-string-note": n });

  updaters.push(() => {
    strip.classList.toggle("active", state.enabled);
    const held = notesOnStrings(chord.heldNotes)[n - 1];
    note.textContent = chord.midiMode ? (held === undefined ? "MIDI" : noteName(held)) : noteName(chord.noteNumber + state.pitch);
    note.classList.toggle("dim", chord.midiMode && held === undefined);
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
  markUnusedInMidiMode(pitch, c.pitch.label);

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
    if (live.heldNotes.join() !== chord.heldNotes.join()) {
      chord.heldNotes = live.heldNotes;
      update();
    }
  });
}

function build(): void {
  const app = document.getElementById("app") ?? document.body.appendChild(h("div", { id: "app" }));
  const watch = { read: allValues, subscribe: onAnyValueChanged };
  const top = h("header", { class: "topbar" }, [
    h("div", { class: "brand" }, [h("span", { class: "logo" }, ["VIRELUNE"]), h("span", { class: "maker" }, ["Zelvane Audio"])]),
    guarded<HTMLElement>(
      "presets",
      () => presetBar(watch),
      () => h("div", { class: "preset-bar unavailable" }),
    ),
  ]);
  const strings = h("section", { class: "strings" }, stringNumbers.map(stringStrip));
  app.replaceChildren(top, globalsSection(), strings);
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
