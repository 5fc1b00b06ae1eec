import { describe, expect, it } from "vitest";
import { emptyLiveState, notesOnStrings, parseLiveState } from "./live";

describe("parseLiveState", () => {
  it("reads a full payload, as object or JSON text", () => {
    const payload = {
      strings: [
        { sounding: true, level: 0.5, frequency: 130.86 },
        { sounding: false, level: 0, frequency: 0 },
      ],
      heldNotes: [64, 48, 55],
      engine: "Refined",
    };
    for (const p of [payload, JSON.stringify(payload)]) {
      const s = parseLiveState(p);
      expect(s.strings).toHaveLength(7);
      expect(s.strings[0]).toEqual({ sounding: true, level: 0.5, frequency: 130.86 });
      expect(s.strings[6]).toEqual({ sounding: false, level: 0, frequency: 0 });
      expect(s.heldNotes).toEqual([48, 55, 64]);
      expect(s.engine).toBe("Refined");
    }
  });

  it("turns malformed parts into silence and drops impossible notes", () => {
    const s = parseLiveState({
      strings: [
        null,
        { sounding: "yes", level: "loud", frequency: -5 },
        { sounding: true, level: Infinity, frequency: Number.NaN },
        7,
        { level: -1, frequency: 1e9 },
      ],
      heldNotes: [60, 60, 128, -1, 61.5, "62", 0, 127],
      engine: "Other",
    });
    expect(s.strings.slice(0, 5)).toEqual([
      { sounding: false, level: 0, frequency: 0 },
      { sounding: false, level: 0, frequency: 0 },
      { sounding: true, level: 0, frequency: 0 },
      { sounding: false, level: 0, frequency: 0 },
      { sounding: false, level: 0, frequency: 1e5 },
    ]);
    expect(s.heldNotes).toEqual([0, 60, 127]);
    expect(s.engine).toBe("");
    for (const bad of [undefined, null, 3, "{", "[]", [1, 2]]) expect(parseLiveState(bad)).toEqual(emptyLiveState());
  });

  it("gives the strings the lowest seven held notes", () => {
    expect(notesOnStrings([40, 41, 42, 43, 44, 45, 46, 47, 48])).toEqual([40, 41, 42, 43, 44, 45, 46]);
    expect(notesOnStrings([60])).toEqual([60]);
  });
});
