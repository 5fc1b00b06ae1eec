import { describe, expect, it } from "vitest";
import { chordReadout, midiModeText, silentText, type StringTuning } from "./chord";

const strings = (...tunings: (number | null)[]): StringTuning[] =>
  Array.from({ length: 7 }, (_, i) => {
    const t = tunings[i];
    return t === null || t === undefined ? { enabled: false, pitch: 0 } : { enabled: true, pitch: t };
  });

describe("chordReadout", () => {
  it.each([
    ["a major triad on C3", 48, strings(0, 4, 7), "C E G", ["C3", "E3", "G3"]],
    ["names ordered by sounding pitch, not string number", 48, strings(7, 0, 4), "C E G", ["C3", "E3", "G3"]],
    ["octave doublings named once, from the bass up", 50, strings(12, 0, 7, 19), "D A", ["D3", "A3", "D4", "A4"]],
    ["an inversion keeps its bass note first", 48, strings(4, 7, 12), "E G C", ["E3", "G3", "C4"]],
    ["negative offsets below the base note", 60, strings(-12, -5, 0), "C G", ["C3", "G3", "C4"]],
  ])("%s", (_label, noteNumber, tunings, text, notes) => {
    expect(chordReadout({ midiMode: false, noteNumber, strings: tunings })).toEqual({ text, notes });
  });

  it("leaves out strings that are switched off, whatever their pitch", () => {
    const tunings = strings(0, 4, 7);
    tunings[1] = { enabled: false, pitch: 4 };
    tunings[5] = { enabled: false, pitch: 1 };
    expect(chordReadout({ midiMode: false, noteNumber: 48, strings: tunings }).text).toBe("C G");
  });

  it("says so when no string sounds", () => {
    expect(chordReadout({ midiMode: false, noteNumber: 48, strings: strings() })).toEqual({ text: silentText, notes: [] });
  });

  it("in MIDI mode says the notes come from MIDI, not from the strings' pitches", () => {
    const result = chordReadout({ midiMode: true, noteNumber: 48, strings: strings(0, 4, 7) });
    expect(result).toEqual({ text: midiModeText, notes: [] });
    const held = chordReadout({
      midiMode: true,
      noteNumber: 48,
      strings: strings(0, 4, 7),
      heldNotes: [43, 60, 64, 67, 70, 72, 74, 76, 79],
    });
    // Seven strings take the seven lowest held notes.
    expect(held).toEqual({ text: "G2 C4 E4 G4 A#4 C5 D5", notes: ["G2", "C4", "E4", "G4", "A#4", "C5", "D5"] });
  });

  it("ignores a pitch that is not a number instead of naming it", () => {
    const tunings = strings(0, 7);
    tunings[2] = { enabled: true, pitch: Number.NaN };
    expect(chordReadout({ midiMode: false, noteNumber: 48, strings: tunings }).text).toBe("C G");
  });
});
