// MIDI note numbers to note names, with middle C (MIDI 60) as "C4".

const pitchClassNames = ["C", "C#", "D", "D#", "E", "F", "F#", "G", "G#", "A", "A#", "B"] as const;

/** Name of the pitch class of a note number ("C", "F#"), or "" when the number is unusable. */
export function pitchClassName(noteNumber: number): string {
  if (!Number.isFinite(noteNumber)) return "";
  const n = Math.round(noteNumber);
  return pitchClassNames[((n % 12) + 12) % 12];
}

/** Name with octave of a note number: 60 gives "C4", 61 "C#4", 0 "C-1". "-" for a non-number. */
export function noteName(noteNumber: number): string {
  if (!Number.isFinite(noteNumber)) return "-";
  const n = Math.round(noteNumber);
  return pitchClassName(n) + String(Math.floor(n / 12) - 1);
}
