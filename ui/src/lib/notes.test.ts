import { describe, expect, it } from "vitest";
import { noteName, pitchClassName } from "./notes";

describe("noteName", () => {
  it.each([
    [60, "C4"],
    [61, "C#4"],
    [59, "B3"],
    [48, "C3"],
    [69, "A4"],
    [24, "C1"],
    [72, "C5"],
    [0, "C-1"],
    [11, "B-1"],
    [96, "C7"],
    [127, "G9"],
  ])("MIDI %i is %s", (n, name) => {
    expect(noteName(n)).toBe(name);
  });

  it("names every pitch class of an octave once, sharps only", () => {
    const names = Array.from({ length: 12 }, (_, i) => pitchClassName(48 + i));
    expect(names).toEqual(["C", "C#", "D", "D#", "E", "F", "F#", "G", "G#", "A", "A#", "B"]);
  });

  it("rounds values that arrive as floats and keeps negative numbers in range", () => {
    expect(noteName(59.9999)).toBe("C4");
    expect(noteName(-1)).toBe("B-2");
    expect(pitchClassName(-13)).toBe("B");
  });

  it("gives a placeholder, not NaN text, for unusable input", () => {
    for (const bad of [Number.NaN, Number.POSITIVE_INFINITY, Number.NEGATIVE_INFINITY]) {
      expect(noteName(bad)).toBe("-");
      expect(pitchClassName(bad)).toBe("");
    }
  });
});
