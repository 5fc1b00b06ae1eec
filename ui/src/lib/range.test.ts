import { describe, expect, it } from "vitest";
import { denormalise, normalise, sameStep, snap, stepBy, type SliderRange } from "./range";

const dryGain: SliderRange = { start: -60, end: 12, skew: 1, interval: 0.1 };
const pitch: SliderRange = { start: -24, end: 24, skew: 1, interval: 1 };
const color: SliderRange = { start: 0.5, end: 1, skew: 1, interval: 0.0001 };
const noteNumber: SliderRange = { start: 24, end: 72, skew: 1, interval: 1 };
const skewed: SliderRange = { start: 0, end: 100, skew: 0.5, interval: 0 };

describe("normalise / denormalise", () => {
  it.each([
    [dryGain, 0, 60 / 72],
    [dryGain, -15, 45 / 72],
    [pitch, 0, 0.5],
    [noteNumber, 48, 0.5],
    [color, 0.5, 0],
    [color, 1, 1],
  ])("%j: %f <-> %f", (range, value, position) => {
    expect(normalise(value, range)).toBeCloseTo(position, 12);
    expect(denormalise(position, range)).toBeCloseTo(value, 9);
  });

  it("uses the skew the way the relay's slider state does", () => {
    // The library computes ((v - start) / (end - start)) ^ skew and back with ^ (1 / skew).
    expect(normalise(25, skewed)).toBeCloseTo(0.5, 12);
    expect(denormalise(0.5, skewed)).toBeCloseTo(25, 12);
  });

  it("clamps values outside the range and survives non-numbers and empty ranges", () => {
    expect(normalise(100, dryGain)).toBe(1);
    expect(normalise(-100, dryGain)).toBe(0);
    expect(normalise(Number.NaN, dryGain)).toBe(0);
    expect(denormalise(2, pitch)).toBe(24);
    expect(denormalise(Number.NaN, pitch)).toBe(-24);
    const empty = { start: 1, end: 1, skew: 1, interval: 1 };
    expect(normalise(1, empty)).toBe(0);
    expect(denormalise(0.5, empty)).toBe(1);
  });
});

describe("snap and steps", () => {
  it("snaps onto the interval grid counted from the start", () => {
    expect(snap(3.4, pitch)).toBe(3);
    expect(snap(3.5, pitch)).toBe(4);
    expect(snap(-14.46, dryGain)).toBeCloseTo(-14.5, 9);
    expect(snap(0.75004, color)).toBeCloseTo(0.75, 9);
    expect(snap(30, pitch)).toBe(24);
    expect(snap(Number.NaN, pitch)).toBe(-24);
  });

  it("steps stay legal at the ends", () => {
    expect(stepBy(23, 12, pitch)).toBe(24);
    expect(stepBy(-23, -12, pitch)).toBe(-24);
    expect(stepBy(-15, 0.5, dryGain)).toBeCloseTo(-14.5, 9);
  });

  it("sees float noise as the same step and a real step as a change", () => {
    expect(sameStep(-14.499999999999993, -14.5, dryGain)).toBe(true);
    expect(sameStep(-14.5, -14.4, dryGain)).toBe(false);
    expect(sameStep(0.7, 0.7001, color)).toBe(false);
    expect(sameStep(0.7, 0.70001, color)).toBe(true);
  });
});
