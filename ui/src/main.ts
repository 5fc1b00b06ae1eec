// Builds the editor page from the control table and binds each control to its relay.

import "./style.css";
import { installAutomation } from "./automation";
import { debugLog, sliderRelay, toggleRelay } from "./bridge";
import { h } from "./dom";
import { chordReadout } from "./lib/chord";
import { noteName } from "./lib/notes";
import { globalControls, stringControls, stringNumbers, type SliderControl, type ToggleControl } from "./lib/params";
import { presetBar } from "./ui/presetBar";
import { fitToWindow } from "./ui/scale";
import { bindSlider, type DragMode, type SliderBinding } from "./ui/slider";
import { bindToggle, type ToggleBinding } from "./ui/toggle";
import { knob, segmentRow, valueBar } from "./ui/views";
import type { SliderView } from "./ui/slider";

// What the chord readout and the string strips are drawn from, kept up to date by the bindings.
const chord = {
  midiMode: false,
  noteNumber: Number.NaN,
  strings: stringNumbers.map(() => ({ enabled: false, pitch: 0 })),
};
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

function toggleControl(control: ToggleControl, label: string, className: string, onValue?: (on: boolean) => void): HTMLElement {
  return guarded<HTMLElement>(
    control.id,
    () => {
      const button = h("button", { class: `toggle ${className}`, "aria-label": control.caption, title: label }, [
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
    toggleControl(g.on, "On", "power"),
    toggleControl(g.midiMode, "MIDI", "mode", (on) => {
      chord.midiMode = on;
      update();
    }),
    toggleControl(g.squareMode, "Square", "mode"),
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
  updaters.push(() => {
    const result = chordReadout(chord);
    readout.textContent = result.text;
    readout.classList.toggle("midi", chord.midiMode);
    readout.classList.toggle("silent", !chord.midiMode && result.notes.length === 0);
    notes.textContent = chord.midiMode ? "" : result.notes.join("  ");
  });

  const chordPanel = h("div", { class: "panel chord" }, [
    h("div", { class: "panel-title" }, ["Chord"]),
    sliderControl(g.chord, () => segmentRow(8), { kind: "cells", cells: 8 }),
    h("div", { class: "chord-body" }, [
      sliderControl(
        g.noteNumber,
        () => knob(g.noteNumber.caption, "start", "small"),
        knobDrag,
        (v) => {
          chord.noteNumber = v;
          update();
        },
      ),
      h("div", { class: "chord-text" }, [h("div", { class: "panel-title" }, ["Playing"]), readout, notes]),
    ]),
  ]);

  return h("section", { class: "globals" }, [switches, strings, mix, chordPanel]);
}

function stringStrip(n: number): HTMLElement {
  const c = stringControls(n);
  const state = chord.strings[n - 1];
  const strip = h("div", { class: "strip", "data-string": n });
  const note = h("span", { class: "strip-note", "data-string-note": n });

  updaters.push(() => {
    strip.classList.toggle("active", state.enabled);
    note.textContent = chord.midiMode ? "MIDI" : noteName(chord.noteNumber + state.pitch);
    note.classList.toggle("dim", chord.midiMode);
  });

  const enable = toggleControl(c.enabled, String(n), "string-enable", (on) => {
    state.enabled = on;
    update();
  });
  enable.setAttribute("aria-label", `String ${n}`);

  strip.append(
    h("div", { class: "strip-head" }, [enable, note]),
    sliderControl(c.pitch, () => valueBar(c.pitch.caption, "zero"), barDrag, (v) => {
      state.pitch = v;
      update();
    }),
    sliderControl(c.fine, () => valueBar(c.fine.caption, "zero"), barDrag),
    sliderControl(c.pan, () => valueBar(c.pan.caption, "zero"), barDrag),
    sliderControl(c.gain, () => valueBar(c.gain.caption, "start"), barDrag),
  );
  return strip;
}

function build(): void {
  const app = document.getElementById("app") ?? document.body.appendChild(h("div", { id: "app" }));
  const top = h("header", { class: "topbar" }, [
    h("div", { class: "brand" }, [h("span", { class: "logo" }, ["VIRELUNE"]), h("span", { class: "maker" }, ["Zelvane Audio"])]),
    guarded<HTMLElement>("presets", presetBar, () => h("div", { class: "preset-bar unavailable" })),
  ]);
  const strings = h("section", { class: "strings" }, stringNumbers.map(stringStrip));
  app.replaceChildren(top, globalsSection(), strings);
  update();
  fitToWindow(app);
  installAutomation(sliderBindings, toggleBindings, chord);
  debugLog("page ready");
}

build();
