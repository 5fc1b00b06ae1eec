import { describe, expect, it } from "vitest";
import { formatBendRange, formatCents, formatDb, formatNumber, formatPan, formatPercent, formatSeconds, formatSemitones } from "./format";
import { readoutText } from "./readout";

describe("formatDb", () => {
  it.each([
    [0, "0.0 dB"],
    [-15, "-15.0 dB"],
    [12, "+12.0 dB"],
    [0.1, "+0.1 dB"],
    [-0.04, "0.0 dB"],
    [-14.499999999999993, "-14.5 dB"],
    [-59.9, "-59.9 dB"],
    [-60, "-inf dB"],
    [-61, "-inf dB"],
    [Number.NEGATIVE_INFINITY, "-inf dB"],
    [Number.NaN, "-"],
  ])("%f dB reads %s", (db, text) => {
    expect(formatDb(db)).toBe(text);
  });
});

describe("tuning readouts", () => {
  it.each([
    [0, "0 ct", "0 st"],
    [12, "+12 ct", "+12 st"],
    [-5, "-5 ct", "-5 st"],
    [100, "+100 ct", "+100 st"],
    [-0.4, "0 ct", "0 st"],
    [6.9999999, "+7 ct", "+7 st"],
    [Number.NaN, "-", "-"],
  ])("%f", (value, cents, semitones) => {
    expect(formatCents(value)).toBe(cents);
    expect(formatSemitones(value)).toBe(semitones);
  });
});

describe("formatPan", () => {
  it.each([
    [0, "C"],
    [-1, "L100"],
    [1, "R100"],
    [0.35, "R35"],
    [-0.01, "L1"],
    [0.004, "C"],
    [0.30000000000000004, "R30"],
    [3, "R100"],
    [Number.NaN, "C"],
  ])("%f reads %s", (pan, text) => {
    expect(formatPan(pan)).toBe(text);
  });
});

describe("plain readouts", () => {
  it("percent with one decimal", () => {
    expect(formatPercent(0.5)).toBe("50.0%");
    expect(formatPercent(0.0001)).toBe("0.0%");
    expect(formatPercent(0.1234)).toBe("12.3%");
    expect(formatPercent(1)).toBe("100.0%");
  });

  it("numbers never read as negative zero", () => {
    expect(formatNumber(-0.0001, 3)).toBe("0.000");
    expect(formatNumber(0.75, 3)).toBe("0.750");
    expect(formatNumber(Number.NaN, 2)).toBe("-");
  });

  it("each control kind picks its readout", () => {
    expect(readoutText("db", -15)).toBe("-15.0 dB");
    expect(readoutText("note", 48)).toBe("C3");
    expect(readoutText("integer", 3.0000001)).toBe("3");
    expect(readoutText("pan", -0.5)).toBe("L50");
    expect(readoutText("number3", 0.5)).toBe("0.500");
  });
});

describe("times, bend ranges and named choices", () => {
  it.each([
    [0, "0 ms"],
    [0.0024, "0 ms"],
    [0.05, "50 ms"],
    [0.9974, "995 ms"],
    // Never "1000 ms": from there it reads in seconds.
    [0.9976, "1.00 s"],
    [3, "3.00 s"],
    [9.994, "9.99 s"],
    [9.996, "10.0 s"],
    [60, "60.0 s"],
    [-1, "0 ms"],
    [Number.NaN, "-"],
  ])("%s s reads %s", (seconds, text) => {
    expect(formatSeconds(seconds)).toBe(text);
  });

  it.each([
    [0, "0 st"],
    [2, "\u00b12 st"],
    [24.4, "\u00b124 st"],
    [-3, "0 st"],
    [Number.POSITIVE_INFINITY, "-"],
  ])("bend range %s reads %s", (semitones, text) => {
    expect(formatBendRange(semitones)).toBe(text);
  });

  it("names a choice by its index, and nothing for one it does not have", () => {
    const names = ["Equal", "Just", "Pythagorean"];
    expect([0, 1.2, 2, 3, -1, Number.NaN].map((v) => readoutText("choice", v, names))).toEqual([
      "Equal",
      "Just",
      "Pythagorean",
      "-",
      "-",
      "-",
    ]);
  });
});
