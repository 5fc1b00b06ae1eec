// The live state of the strings that the plug-in sends about 30 times a second as the event
// "stringStates" (the contract is in ui/README.md). Everything is checked: a malformed payload gives
// silent strings, never an error.

import { stringCount } from "./params";

export const stringStatesEvent = "stringStates";

export interface LiveString {
  sounding: boolean;
  /** Linear peak amplitude of the last tick, 0 or more. */
  level: number;
  /** Hz; 0 when silent. */
  frequency: number;
  /** Cents against the tuning's target pitch; null when the plug-in does not say. */
  tuningCents: number | null;
}

export interface LiveState {
  /** Always seven entries. */
  strings: LiveString[];
  /** MIDI notes held, lowest first, without repeats. */
  heldNotes: number[];
  /** "Classic", "Refined" or "" when not said. */
  engine: string;
  /** The output limiter's present reduction in dB (0 or more); null when the plug-in does not say. */
  gainReductionDb: number | null;
  /** The sustain pedal is down; null when the plug-in does not say. */
  pedalDown: boolean | null;
  /** Notes that sound only because the pedal holds them, lowest first. */
  pedalHeld: number[];
}

const silent = (): LiveString => ({ sounding: false, level: 0, frequency: 0, tuningCents: null });

export function emptyLiveState(): LiveState {
  return {
    strings: Array.from({ length: stringCount }, silent),
    heldNotes: [],
    engine: "",
    gainReductionDb: null,
    pedalDown: null,
    pedalHeld: [],
  };
}

const finite = (v: unknown): v is number => typeof v === "number" && Number.isFinite(v);

/** MIDI note numbers, lowest first, each once. */
function noteList(value: unknown): number[] {
  const list = Array.isArray(value) ? value : [];
  return [...new Set(list.filter((n): n is number => typeof n === "number" && Number.isInteger(n) && n >= 0 && n <= 127))]
    .sort((a, b) => a - b)
    .slice(0, 128);
}

function readString(entry: unknown): LiveString {
  if (entry === null || typeof entry !== "object") return silent();
  const e = entry as Record<string, unknown>;
  const level = typeof e.level === "number" && Number.isFinite(e.level) ? Math.max(0, Math.min(16, e.level)) : 0;
  const frequency = typeof e.frequency === "number" && Number.isFinite(e.frequency) && e.frequency > 0 ? Math.min(e.frequency, 1e5) : 0;
  // Kept to an octave either way: a readout, not a measurement.
  const tuningCents = finite(e.tuningCents) && frequency > 0 ? Math.max(-1200, Math.min(1200, e.tuningCents)) : null;
  return { sounding: e.sounding === true, level, frequency, tuningCents };
}

/** Reads a "stringStates" payload (an object, or its JSON text). */
export function parseLiveState(payload: unknown): LiveState {
  let p = payload;
  if (typeof p === "string") {
    try {
      p = JSON.parse(p);
    } catch {
      return emptyLiveState();
    }
  }
  if (p === null || typeof p !== "object") return emptyLiveState();
  const o = p as Record<string, unknown>;
  const list = Array.isArray(o.strings) ? o.strings : [];
  const strings = Array.from({ length: stringCount }, (_, i) => readString(list[i]));
  const heldNotes = noteList(o.heldNotes);
  const engine = o.engine === "Classic" || o.engine === "Refined" ? o.engine : "";
  const gainReductionDb = finite(o.gainReductionDb) ? Math.min(96, Math.max(0, o.gainReductionDb)) : null;
  const pedalDown = typeof o.pedalDown === "boolean" ? o.pedalDown : null;
  const pedalHeld = noteList(o.pedalHeld).filter((n) => !heldNotes.includes(n));
  return { strings, heldNotes, engine, gainReductionDb, pedalDown, pedalHeld };
}

/**
 * The notes the strings take in MIDI mode: the lowest sounding note on string 1, up to seven; the
 * notes the pedal holds sound as the held ones do.
 */
export function notesOnStrings(heldNotes: readonly number[], pedalHeld: readonly number[] = []): number[] {
  const all = pedalHeld.length === 0 ? heldNotes : [...new Set([...heldNotes, ...pedalHeld])].sort((a, b) => a - b);
  return all.slice(0, stringCount);
}
