import { describe, expect, it } from "vitest";
import { PeakMeter, dbToPosition, levelToDb, meterFloorDb } from "./meter";

const ballistics = { fallDbPerSecond: 30, holdMs: 1000, peakFallDbPerSecond: 10 };

describe("level scale", () => {
  it.each([
    [1, 0],
    [0.5, -6.0206],
    [0.001, -60],
    [0.0001, -60],
    [0, -60],
    [-1, -60],
    [Number.NaN, -60],
  ])("level %f is %f dB", (level, db) => expect(levelToDb(level)).toBeCloseTo(db, 3));

  it("maps -60..0 dB onto the bar and holds louder levels at its end", () => {
    expect([dbToPosition(-60), dbToPosition(-30), dbToPosition(0), dbToPosition(6), dbToPosition(Number.NaN)]).toEqual([0, 0.5, 1, 1, 0]);
  });
});

describe("PeakMeter", () => {
  it("rises at once, then falls at its rate", () => {
    const m = new PeakMeter(ballistics);
    m.update(1, 0);
    expect(m.barDb).toBeCloseTo(0);
    m.update(0, 100);
    expect(m.barDb).toBeCloseTo(-3);
    m.update(0, 1100);
    expect(m.barDb).toBeCloseTo(-33);
    m.update(0.5, 1200);
    expect(m.barDb).toBeCloseTo(-6.02, 2);
  });

  it("holds the peak, then lets it fall, never below the bar", () => {
    const m = new PeakMeter(ballistics);
    m.update(1, 0);
    for (let t = 33; t <= 990; t += 33) m.update(0.01, t); // -40 dB afterwards
    expect(m.peakDb).toBeCloseTo(0);
    m.update(0.01, 1500);
    expect(m.peakDb).toBeCloseTo(-5);
    m.update(0.01, 3000);
    expect(m.peakDb).toBeCloseTo(-20);
    m.advance(10000);
    expect(m.peakDb).toBe(meterFloorDb);
    expect(m.barDb).toBe(meterFloorDb);
    expect(m.moving).toBe(false);
  });

  it("a new, louder peak restarts the hold; a time going backwards changes nothing", () => {
    const m = new PeakMeter(ballistics);
    m.update(0.1, 0); // -20 dB
    m.update(0.5, 800); // -6 dB, held from 800
    m.update(0, 1700);
    expect(m.peakDb).toBeCloseTo(-6.02, 2);
    const before = [m.barDb, m.peakDb];
    m.advance(1000);
    expect([m.barDb, m.peakDb]).toEqual(before);
  });
});
