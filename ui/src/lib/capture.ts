// The answer of "captureChord": the slot it stored into and the notes, lowest first.

import { noteName } from "./notes";

export interface CaptureResult {
  slot: number | null;
  notes: number[];
}

/** Reads the answer: {slot, notes} or a bare list of notes; null when it is neither. */
export function parseCaptureResult(answer: unknown): CaptureResult | null {
  const notesOf = (list: unknown) =>
    Array.isArray(list) ? list.filter((n): n is number => typeof n === "number" && Number.isInteger(n) && n >= 0 && n <= 127) : null;
  if (Array.isArray(answer)) {
    const notes = notesOf(answer);
    return notes === null ? null : { slot: null, notes };
  }
  if (answer === null || typeof answer !== "object") return null;
  const o = answer as Record<string, unknown>;
  const notes = notesOf(o.notes);
  if (notes === null) return null;
  const slot = typeof o.slot === "number" && Number.isInteger(o.slot) ? o.slot : null;
  return { slot, notes };
}

export function captureText(result: CaptureResult | null): string {
  if (result === null) return "Capture failed";
  if (result.notes.length === 0) return "No notes held";
  return result.notes.map(noteName).join(" ");
}
