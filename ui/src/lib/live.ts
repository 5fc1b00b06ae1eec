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
}

export interface LiveState {
  /** Always seven entries. */
  strings: LiveString[];
  /** MIDI notes held, lowest first, without repeats. */
  heldNotes: number[];
  /** "Classic", "Refined" or "" when not said. */
  engine: string;
}

const silent = (): LiveString => ({ sounding: false, level: 0, frequency: 0 });

export function emptyLiveState(): LiveState {
  return { strings: Array.from({ length: stringCount }, silent), heldNotes: [], engine: "" };
}

function readString(entry: unknown): LiveString {
  if (entry === null || typeof entry !== "object") return silent();
  const e = entry as Record<string, unknown>;
  const level = typeof e.level === "number" && Number.isFinite(e.level) ? Math.max(0, Math.min(16, e.level)) : 0;
  const frequency = typeof e.frequency === "number" && Number.isFinite(e.frequency) && e.frequency > 0 ? Math.min(e.frequency, 1e5) : 0;
  return { sounding: e.sounding === true, level, frequency };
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
  const held = Array.isArray(o.heldNotes) ? o.heldNotes : [];
  const heldNotes = [...new Set(held.filter((n): n is number => typeof n === "number" && Number.isInteger(n) && n >= 0 && n <= 127))]
    .sort((a, b) => a - b)
    .slice(0, 128);
  const engine = o.engine === "Classic" || o.engine === "Refined" ? o.engine : "";
  return { strings, heldNotes, engine };
}

/** The notes the strings take in MIDI mode: the lowest held note on string 1, up to seven. */
export function notesOnStrings(heldNotes: readonly number[]): number[] {
  return heldNotes.slice(0, stringCount);
}
