// The pitch a string actually plays: note name and cents from equal temperament (A4 = 440 Hz).

import { noteName } from "./notes";

export const referenceA4 = 440;

export interface PitchReading {
  /** Nearest equal-tempered note (MIDI number). */
  note: number;
  /** e.g. "C3". */
  name: string;
  /** Whole cents from that note, -50 to +50. */
  cents: number;
}

/** Note and cents of a frequency in Hz; null for silence or anything that is not a usable pitch. */
export function readPitch(frequency: number): PitchReading | null {
  if (!Number.isFinite(frequency) || frequency <= 0) return null;
  const exact = 69 + 12 * Math.log2(frequency / referenceA4);
  if (!Number.isFinite(exact)) return null;
  let note = Math.round(exact);
  let cents = Math.round((exact - note) * 100);
  // Halfway between two notes rounds the cents to the note below rather than showing -50 above.
  if (cents === -50) {
    note -= 1;
    cents = 50;
  }
  return { note, name: noteName(note), cents };
}

/** "+12 ct", "-3 ct", "0 ct". */
export function formatCentsOffset(cents: number): string {
  if (!Number.isFinite(cents)) return "";
  const c = Math.round(cents);
  return c === 0 ? "0 ct" : `${c > 0 ? "+" : "-"}${Math.abs(c)} ct`;
}

/** "98.00 Hz", "130.8 Hz", "1047 Hz"; "-" for silence. */
export function formatFrequency(frequency: number): string {
  if (!Number.isFinite(frequency) || frequency <= 0) return "-";
  if (frequency < 100) return `${frequency.toFixed(2)} Hz`;
  if (frequency < 1000) return `${frequency.toFixed(1)} Hz`;
  return `${Math.round(frequency)} Hz`;
}
