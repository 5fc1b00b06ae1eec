// The controls of the page: one entry per relay the page shows. Ranges and current values come
// from the relays themselves; this table gives each control its kind, caption, readout and the
// sizes of keyboard steps (in the parameter's own units).

export type Readout = "percent" | "number3" | "db" | "cents" | "semitones" | "pan" | "note" | "integer";

export interface SliderControl {
  kind: "slider";
  id: string;
  caption: string;
  readout: Readout;
  /** Arrow-key step. */
  step: number;
  /** Page-up/page-down step. */
  page: number;
}

export interface ToggleControl {
  kind: "toggle";
  id: string;
  caption: string;
}

export type Control = SliderControl | ToggleControl;

export const stringCount = 7;
export const stringNumbers: readonly number[] = Array.from({ length: stringCount }, (_, i) => i + 1);

const slider = (id: string, caption: string, readout: Readout, step: number, page: number): SliderControl => ({
  kind: "slider",
  id,
  caption,
  readout,
  step,
  page,
});
const toggle = (id: string, caption: string): ToggleControl => ({ kind: "toggle", id, caption });

export const globalControls = {
  on: toggle("On", "On"),
  midiMode: toggle("MidiMode", "MIDI"),
  squareMode: toggle("SquareMode", "Square"),
  feedback: slider("Feedback", "Feedback", "percent", 0.01, 0.1),
  color: slider("Color", "Color", "number3", 0.005, 0.05),
  dryGain: slider("DryGain", "Dry", "db", 0.5, 6),
  wetGain: slider("WetGain", "Wet", "db", 0.5, 6),
  chord: slider("Chord", "Chord", "integer", 1, 1),
  noteNumber: slider("NoteNumber", "Root", "note", 1, 12),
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
    pitch: slider(`Pitch${n}`, "Pitch", "semitones", 1, 12),
    fine: slider(`Fine${n}`, "Fine", "cents", 1, 10),
    pan: slider(`Pan${n}`, "Pan", "pan", 0.01, 0.1),
    gain: slider(`IndividualGain${n}`, "Gain", "db", 0.5, 6),
  };
}

/** Every control of the page, globals first. */
export function allControls(): Control[] {
  const list: Control[] = Object.values(globalControls);
  for (const n of stringNumbers) list.push(...Object.values(stringControls(n)));
  return list;
}
