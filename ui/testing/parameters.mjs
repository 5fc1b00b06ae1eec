// The plug-in's relayed parameters as the native side sees them: kind, range, step and default.
// Kept apart from the page's own control table so that the browser tests check the page against
// the plug-in's real values.

const bool = (id, defaultValue) => ({ id, kind: "toggle", defaultValue });
const float = (id, min, max, interval, defaultValue, skew = 1) => ({
  id,
  kind: "slider",
  type: "float",
  min,
  max,
  interval,
  defaultValue,
  skew,
});
const int = (id, min, max, defaultValue) => ({ id, kind: "slider", type: "int", min, max, interval: 1, defaultValue });

/** In relay order. */
export function relayedParameters() {
  const list = [
    bool("MidiMode", false),
    int("Chord", 1, 8, 1),
    bool("On", true),
    float("Feedback", 0, 1, 0.0001, 0.5),
    float("DryGain", -60, 12, 0.1, 0),
    float("WetGain", -60, 12, 0.1, -15),
    float("Color", 0.5, 1, 0.0001, 0.5),
    int("NoteNumber", 24, 72, 48),
    bool("SquareMode", false),
  ];
  for (let i = 1; i <= 7; ++i) {
    list.push(
      int(`Pitch${i}`, -24, 24, 0),
      int(`Fine${i}`, -100, 100, 0),
      float(`Pan${i}`, -1, 1, 0.01, 0),
      float(`IndividualGain${i}`, -60, 12, 0.1, 0),
      bool(`Enabled${i}`, false),
    );
  }
  return list;
}

/**
 * The string engine, a choice of "Classic" and "Refined" seen through a slider relay: values 0 and
 * 1, two steps, a new instance on Refined. Kept apart from the relays above, which every native side has.
 */
export function engineParameter() {
  return { id: "Engine", kind: "slider", type: "choice", min: 0, max: 1, interval: 1, defaultValue: 1 };
}

/**
 * The parameters appended after Engine (strings, MIDI, tunings), as their relays show them: choices
 * as slider relays from 0 in steps of 1. Kept apart too: a native side may have none of them yet.
 */
export function addedParameters() {
  const choice = (id, count, defaultValue) => ({ id, kind: "slider", type: "choice", min: 0, max: count - 1, interval: 1, defaultValue });
  return [
    choice("DecayMode", 2, 0),
    float("Decay", 0.05, 60, 0.01, 3, 0.3),
    float("Coupling", 0, 1, 0.001, 0),
    bool("Limiter", true),
    float("Velocity", 0, 1, 0.001, 0),
    int("BendRange", 0, 24, 2),
    float("Glide", 0, 2, 0.001, 0),
    choice("Tuning", 5, 0),
  ];
}

/** Host parameter index of each relayed parameter (DelaySamples, index 7, has no relay). */
export const hostOrder = [
  "MidiMode",
  "On",
  "SquareMode",
  "Feedback",
  "DryGain",
  "WetGain",
  "Color",
  "DelaySamples",
  "Chord",
  "NoteNumber",
  ...[1, 2, 3, 4, 5, 6, 7].flatMap((i) => [`Enabled${i}`, `Fine${i}`, `Pan${i}`, `IndividualGain${i}`, `Pitch${i}`]),
  "Engine",
  ...addedParameters().map((p) => p.id),
];

/** Native functions beyond the eight that every native side has. */
export const newNativeFunctionNames = ["getFactoryPresetNames", "captureChord", "resizeEditor", "getCurrentPresetName"];

/** Native functions that come with the added parameters (factory presets restored, tunings). */
export const addedNativeFunctionNames = ["restoreFactoryPresets", "importScala", "getTunings", "loadTuning", "getTuningInfo"];

export const nativeFunctionNames = [
  "getAllPresets",
  "savePreset",
  "loadPreset",
  "loadPreviousPreset",
  "loadNextPreset",
  "deletePreset",
  "dbgForJs",
  "getParameterDefaultValue",
];
