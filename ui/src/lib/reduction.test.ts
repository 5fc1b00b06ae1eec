import { describe, expect, it } from "vitest";
import { ReductionReadout, reductionLevel } from "./reduction";

/** Feeds [time ms, reduction dB] pairs; returns what was shown at each ("-" for no change). */
const run = (events: [number, number | null][], holdMs = 250) => {
  const r = new ReductionReadout(holdMs);
  return events.map(([t, db]) => {
    const shown = r.update(db, t);
    return shown === null ? "-" : shown.hidden ? "hidden" : `${shown.level} ${shown.text}`;
  });
};

describe("gain-reduction light", () => {
  it.each([
    [0, "none"],
    [0.04, "none"],
    [0.05, "light"],
    [5.94, "light"],
    [5.95, "heavy"],
    [40, "heavy"],
  ])("a reduction of %f dB lights %s", (db, level) => expect(reductionLevel(db)).toBe(level));

  it("shows the first reduction at once, then holds the number for a window and shows that window's largest", () => {
    expect(
      run([
        [0, 2.41],
        [33, 2.44],
        [66, 2.9],
        [100, 2.5],
        [250, 2.52], // the window ends: its largest
        [283, 2.38],
        [316, 2.4],
        [500, 2.41], // the next window's largest
        [533, 2.41],
        [800, 2.41],
        [1100, 2.43], // the same number again: nothing to write
      ]),
    ).toEqual(["light -2.4 dB", "-", "-", "-", "light -2.9 dB", "-", "-", "light -2.5 dB", "-", "light -2.4 dB", "-"]);
  });

  it("changes the LED and the number together at once when the level changes, either way", () => {
    expect(
      run([
        [0, 1],
        [10, 7.25], // into heavy within the window
        [20, 6.1],
        [30, 0], // out of it: no leftover of the heavy window
        [40, 0.01],
        [50, null], // the plug-in says no more: hidden
        [60, null],
        [70, 0], // back: shown at once
      ]),
    ).toEqual(["light -1.0 dB", "heavy -7.3 dB", "-", "none 0.0 dB", "-", "hidden", "-", "none 0.0 dB"]);
  });

  it("never shows an unusable value", () => {
    expect(run([[0, Number.NaN]])).toEqual(["-"]); // hidden from the start: nothing changes
    expect(
      run([
        [0, 3],
        [10, Number.POSITIVE_INFINITY],
        [20, -5],
      ]),
    ).toEqual(["light -3.0 dB", "hidden", "none 0.0 dB"]);
  });
});
