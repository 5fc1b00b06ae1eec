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
      expect(s.strings[0]).toEqual({ sounding: true, level: 0.5, frequency: 130.86, tuningCents: null });
      expect(s.strings[6]).toEqual({ sounding: false, level: 0, frequency: 0, tuningCents: null });
      expect([s.gainReductionDb, s.pedalDown, s.pedalHeld]).toEqual([null, null, []]);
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
    expect(s.strings.slice(0, 5).map(({ sounding, level, frequency }) => ({ sounding, level, frequency }))).toEqual([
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

  it("reads the limiter, the pedal and the tuning's cents when they are sent, and only sane values", () => {
    const s = parseLiveState({
      strings: [
        { sounding: true, level: 0.1, frequency: 220, tuningCents: -13.7 },
        { sounding: false, level: 0, frequency: 0, tuningCents: 5 },
        { sounding: true, level: 0.1, frequency: 330, tuningCents: "3" },
        { sounding: true, level: 0.1, frequency: 440, tuningCents: 1e9 },
      ],
      heldNotes: [60],
      gainReductionDb: 3.25,
      pedalDown: true,
      pedalHeld: [64, 60, 64, 200, 55],
    });
    // No pitch, no cents against the tuning either.
    expect(s.strings.slice(0, 4).map((x) => x.tuningCents)).toEqual([-13.7, null, null, 1200]);
    expect([s.gainReductionDb, s.pedalDown]).toEqual([3.25, true]);
    // A note both held and under the pedal counts as held.
    expect(s.pedalHeld).toEqual([55, 64]);
    for (const [gr, read] of [
      [-2, 0],
      [Number.NaN, null],
      ["1", null],
      [1e6, 96],
    ] as const)
      expect(parseLiveState({ gainReductionDb: gr }).gainReductionDb).toBe(read);
    expect(parseLiveState({ pedalDown: "yes" }).pedalDown).toBe(null);
  });

  it("gives the strings the lowest seven sounding notes, the pedal's among them", () => {
    expect(notesOnStrings([40, 41, 42, 43, 44, 45, 46, 47, 48])).toEqual([40, 41, 42, 43, 44, 45, 46]);
    expect(notesOnStrings([60])).toEqual([60]);
    expect(notesOnStrings([60, 67], [48, 64])).toEqual([48, 60, 64, 67]);
  });
});
