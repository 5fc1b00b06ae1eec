// The readout of the chord that the strings play.

import { noteName, pitchClassName } from "./notes";

export interface StringTuning {
  enabled: boolean;
  /** Semitones relative to the base note. */
  pitch: number;
}

export interface ChordInput {
  midiMode: boolean;
  /** Base note (MIDI note number). */
  noteNumber: number;
  strings: readonly StringTuning[];
  /** In MIDI mode: the notes held on MIDI input, lowest first. */
  heldNotes?: readonly number[];
}

export interface ChordReadout {
  /** What the page shows, e.g. "C E G". */
  text: string;
  /** Note names with octave of the enabled strings, lowest first, e.g. ["C3", "E3", "G3"]. */
  notes: string[];
}

export const midiModeText = "No MIDI notes held";
export const silentText = "No string on";

/** Note number that a string plays in chord mode. */
export function stringNote(noteNumber: number, pitch: number): number {
  return Math.round(noteNumber) + Math.round(pitch);
}

/**
 * In chord mode: the pitch classes of the enabled strings, ordered from the lowest sounding note
 * up, each named once ("C E G" for C3, E3, G3 and C4). In MIDI mode the strings follow the MIDI
 * input: the readout names the held notes as the strings take them, lowest first on string 1.
 */
export function chordReadout(input: ChordInput): ChordReadout {
  if (input.midiMode) {
    const held = (input.heldNotes ?? []).filter((n) => Number.isFinite(n)).slice(0, 7);
    if (held.length === 0) return { text: midiModeText, notes: [] };
    const notes = held.map(noteName);
    return { text: notes.join(" "), notes };
  }

  const sounding = input.strings
    .filter((s) => s.enabled && Number.isFinite(s.pitch))
    .map((s) => stringNote(input.noteNumber, s.pitch))
    .filter((n) => Number.isFinite(n))
    .sort((a, b) => a - b);

  if (sounding.length === 0) return { text: silentText, notes: [] };

  const classes: string[] = [];
  for (const n of sounding) {
    const name = pitchClassName(n);
    if (!classes.includes(name)) classes.push(name);
  }
  return { text: classes.join(" "), notes: sounding.map(noteName) };
}
