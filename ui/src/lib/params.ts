// The controls of the page: one entry per relay the page shows. Ranges and current values come
// from the relays themselves; this table gives each control its kind, caption, readout and the
// sizes of keyboard steps (in the parameter's own units).

export type Readout =
  "percent" | "number3" | "db" | "cents" | "semitones" | "pan" | "note" | "integer" | "engine" | "seconds" | "bendRange" | "choice";

export interface SliderControl {
  kind: "slider";
  id: string;
  caption: string;
  /** Accessible name (unique on the page). */
  label: string;
  readout: Readout;
  /** Arrow-key and wheel step. */
  step: number;
  /** Page-up/page-down step. */
  page: number;
  /** Wheel step with Shift held, as dragging with Shift is finer. */
  fine: number;
  /** The steps above are fractions of the control's travel, not own units (for skewed ranges). */
  travelSteps?: boolean;
  /** The names of a choice's values, by index (readout "choice"). */
  choices?: readonly string[];
}

export interface ToggleControl {
  kind: "toggle";
  id: string;
  caption: string;
}

export type Control = SliderControl | ToggleControl;

export const stringCount = 7;
export const stringNumbers: readonly number[] = Array.from({ length: stringCount }, (_, i) => i + 1);

const slider = (
  id: string,
  caption: string,
  readout: Readout,
  step: number,
  page: number,
  fine: number,
  label = caption,
): SliderControl => ({ kind: "slider", id, caption, label, readout, step, page, fine });
const toggle = (id: string, caption: string): ToggleControl => ({ kind: "toggle", id, caption });

export const globalControls = {
  on: toggle("On", "On"),
  midiMode: toggle("MidiMode", "MIDI"),
  squareMode: toggle("SquareMode", "Square"),
  feedback: slider("Feedback", "Feedback", "percent", 0.01, 0.1, 0.001),
  color: slider("Color", "Color", "number3", 0.005, 0.05, 0.0005),
  dryGain: slider("DryGain", "Dry", "db", 0.5, 6, 0.1, "Dry gain"),
  wetGain: slider("WetGain", "Wet", "db", 0.5, 6, 0.1, "Wet gain"),
  chord: slider("Chord", "Chord", "integer", 1, 1, 1, "Chord slot"),
  noteNumber: slider("NoteNumber", "Root", "note", 1, 12, 1, "Root note"),
  engine: slider("Engine", "Engine", "engine", 1, 1, 1, "String engine"),
} as const;

/** The choices of the Engine parameter, by index. */
export const engineNames = ["Classic", "Refined"] as const;

/** The choices of DecayMode and Tuning, by index. */
export const decayModeNames = ["Feedback", "Seconds"] as const;
export const tuningNames = ["Equal", "Just", "Pythagorean", "Meantone", "Scala"] as const;

const choice = (id: string, caption: string, label: string, choices: readonly string[]): SliderControl => ({
  ...slider(id, caption, "choice", 1, 1, 1, label),
  choices,
});
const travel = (control: SliderControl): SliderControl => ({ ...control, travelSteps: true });

/**
 * The controls of the parameters appended after Engine. Each is shown only when the plug-in
 * announces its relay, so the page also runs against a plug-in that has none of them.
 */
export const addedControls = {
  decayMode: choice("DecayMode", "Decay by", "Decay mode", decayModeNames),
  decay: travel(slider("Decay", "Decay", "seconds", 0.01, 0.1, 0.002, "Decay time")),
  coupling: slider("Coupling", "Coupling", "percent", 0.01, 0.1, 0.001),
  limiter: toggle("Limiter", "Limiter"),
  velocity: slider("Velocity", "Velocity", "percent", 0.01, 0.1, 0.001, "Velocity sensitivity"),
  bendRange: slider("BendRange", "Bend", "bendRange", 1, 12, 1, "Pitch bend range"),
  glide: travel(slider("Glide", "Glide", "seconds", 0.01, 0.1, 0.002, "Glide time")),
  tuning: choice("Tuning", "Tuning", "Tuning", tuningNames),
} as const;

export interface StringControls {
  enabled: ToggleControl;
  pitch: SliderControl;
  fine: SliderControl;
  pan: SliderControl;
  gain: SliderControl;
}

export function stringControls(n: number): StringControls {
  return {
    enabled: toggle(`Enabled${n}`, String(n)),
    pitch: slider(`Pitch${n}`, "Pitch", "semitones", 1, 12, 1, `String ${n} pitch`),
    fine: slider(`Fine${n}`, "Fine", "cents", 1, 10, 1, `String ${n} fine tuning`),
    pan: slider(`Pan${n}`, "Pan", "pan", 0.01, 0.1, 0.01, `String ${n} pan`),
    gain: slider(`IndividualGain${n}`, "Gain", "db", 0.5, 6, 0.1, `String ${n} gain`),
  };
}

/** Every control of the page, globals first. */
export function allControls(): Control[] {
  const list: Control[] = [...Object.values(globalControls), ...Object.values(addedControls)];
  for (const n of stringNumbers) list.push(...Object.values(stringControls(n)));
  return list;
}
