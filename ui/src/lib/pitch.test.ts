import { describe, expect, it } from "vitest";
import { formatCentsOffset, formatFrequency, readPitch } from "./pitch";

describe("readPitch", () => {
  it.each([
    [440, "A4", 69, 0],
    [261.6256, "C4", 60, 0],
    [130.8128, "C3", 48, 0],
    [32.7032, "C1", 24, 0],
    // A quarter of a semitone sharp and flat of A4.
    [440 * Math.pow(2, 25 / 1200), "A4", 69, 25],
    [440 * Math.pow(2, -25 / 1200), "A4", 69, -25],
    // 49 cents above C3 is still C3; 51 cents above is C#3, 49 flat.
    [130.8128 * Math.pow(2, 49 / 1200), "C3", 48, 49],
    [130.8128 * Math.pow(2, 51 / 1200), "C#3", 49, -49],
    // A string tuned by a whole-sample delay at 44.1 kHz: 44100 / 337 samples is 130.86 Hz, C3 +1.
    [44100 / 337, "C3", 48, 1],
    [44100 / 84, "C5", 72, 6],
  ])("%f Hz is %s%s", (hz, name, note, cents) => {
    expect(readPitch(hz)).toEqual({ name, note, cents });
  });

  it("puts a frequency exactly between two notes on the lower one, +50", () => {
    expect(readPitch(440 * Math.pow(2, 50 / 1200))).toEqual({ name: "A4", note: 69, cents: 50 });
  });

  it("has no pitch for silence or values that are not frequencies", () => {
    for (const f of [0, -440, Number.NaN, Infinity, -Infinity]) expect(readPitch(f)).toBeNull();
  });
});

describe("readouts", () => {
  it.each([
    [98, "98.00 Hz"],
    [130.8128, "130.8 Hz"],
    [1046.5, "1047 Hz"],
    [0, "-"],
    [Number.NaN, "-"],
  ])("%f Hz reads %s", (hz, text) => expect(formatFrequency(hz)).toBe(text));

  it.each([
    [12, "+12 ct"],
    [-3, "-3 ct"],
    [0, "0 ct"],
    [-0.2, "0 ct"],
  ])("%f cents read %s", (c, text) => expect(formatCentsOffset(c)).toBe(text));
});
