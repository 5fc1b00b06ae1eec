import { describe, expect, it } from "vitest";
import { overlapArea, placeTooltip, type Box } from "./placement";

const area: Box = { left: 0, top: 0, width: 600, height: 400 };
const size = { width: 120, height: 20 };
const within = (b: Box) => b.left >= 0 && b.top >= 0 && b.left + b.width <= 600 && b.top + b.height <= 400;

describe("placeTooltip", () => {
  it("goes below its control, centred, when there is room", () => {
    const anchor = { left: 240, top: 100, width: 40, height: 20 };
    expect(placeTooltip(anchor, size, area, [])).toEqual({ left: 200, top: 124, width: 120, height: 20 });
  });

  it("stays inside the window at its edges, without covering its own control", () => {
    for (const anchor of [
      { left: 560, top: 8, width: 38, height: 20 }, // top right (the Save button)
      { left: 2, top: 378, width: 30, height: 20 }, // bottom left
      { left: 580, top: 380, width: 18, height: 18 }, // bottom right
    ]) {
      const b = placeTooltip(anchor, size, area, []);
      expect(within(b)).toBe(true);
      expect(overlapArea(b, anchor)).toBe(0);
    }
  });

  it("avoids the other controls: a switch in a column gets its tip beside it", () => {
    const column = [0, 1, 2].map((i) => ({ left: 20, top: 50 + i * 26, width: 60, height: 21 }));
    const b = placeTooltip(column[1], size, area, [column[0], column[2]]);
    for (const other of column) expect(overlapArea(b, other)).toBe(0);
    expect(b.left).toBe(84);
  });

  it("when every place beside it is taken, goes to the nearest free place", () => {
    // A switch in a column of switches, with knobs to its right: free room only further up.
    const anchor = { left: 10, top: 100, width: 70, height: 18 };
    const others = [
      { left: 10, top: 78, width: 70, height: 18 },
      { left: 10, top: 122, width: 70, height: 18 },
      { left: 96, top: 60, width: 120, height: 80 },
      { left: 0, top: 150, width: 600, height: 250 },
    ];
    const b = placeTooltip(anchor, { width: 150, height: 24 }, area, others);
    for (const o of [anchor, ...others]) expect(overlapArea(b, o)).toBe(0);
    expect(within(b)).toBe(true);
    expect(b.top + b.height).toBeLessThanOrEqual(78);
  });

  it("covers as little as it can when every place covers something", () => {
    const anchor = { left: 250, top: 190, width: 100, height: 20 };
    const wall = [
      { left: 0, top: 0, width: 600, height: 188 },
      { left: 0, top: 212, width: 600, height: 188 },
      { left: 0, top: 188, width: 248, height: 24 },
      { left: 352, top: 188, width: 248, height: 24 },
    ];
    const b = placeTooltip(anchor, { width: 10, height: 10 }, area, wall);
    expect(within(b)).toBe(true);
    const covered = wall.reduce((s, o) => s + overlapArea(b, o), 0);
    expect(covered).toBeLessThanOrEqual(100);
  });
});
