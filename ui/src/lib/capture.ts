// The answer of "captureChord": the slot it stored into and the notes, lowest first; or that
// nothing was stored because no note was held; or a failure with its reason.

import { readOutcome } from "./answers";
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

export type CaptureOutcome =
  { kind: "stored"; slot: number | null; notes: number[] } | { kind: "empty" } | { kind: "failed"; reason: string };

/** What a capture did: an empty capture and a failure are told apart from a stored chord. */
export function captureOutcome(answer: unknown): CaptureOutcome {
  if (typeof answer === "string") {
    const outcome = readOutcome("captureChord", answer);
    if (outcome.kind === "failed")
      return /\bno\b.*\bnotes?\b.*\bheld\b|\bnothing held\b/i.test(outcome.reason) ? { kind: "empty" } : outcome;
    return { kind: "failed", reason: "the plug-in's answer cannot be read" };
  }
  if (answer === undefined) return { kind: "failed", reason: "the plug-in did not answer" };
  const parsed = parseCaptureResult(answer);
  if (parsed === null) return { kind: "failed", reason: "the plug-in's answer cannot be read" };
  if (parsed.notes.length === 0) return { kind: "empty" };
  return { kind: "stored", slot: parsed.slot, notes: parsed.notes };
}

/** The two lines the chord readout shows for an outcome: a headline and the detail. */
export function captureLines(outcome: CaptureOutcome): [string, string] {
  switch (outcome.kind) {
    case "stored":
      return [outcome.slot === null ? "Captured" : `Captured into slot ${outcome.slot}`, outcome.notes.map(noteName).join(" ")];
    case "empty":
      return ["No notes held", "Nothing was captured"];
    case "failed":
      return ["Capture failed", outcome.reason];
  }
}
