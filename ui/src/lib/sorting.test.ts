import { describe, expect, it } from "vitest";
import { groupPresets, naturalCompare, parseFactoryNames, shownOrder } from "./presets";

describe("naturalCompare", () => {
  it.each([
    [
      ["Pad 10", "Pad 2", "pad 1"],
      ["pad 1", "Pad 2", "Pad 10"],
    ],
    [
      ["b", "A", "a", "B"],
      ["A", "a", "B", "b"],
    ],
    [
      ["x10y", "x9y", "x9z", "x"],
      ["x", "x9y", "x9z", "x10y"],
    ],
    [
      ["Take 007", "Take 7", "Take 08"],
      ["Take 007", "Take 7", "Take 08"],
    ],
    [
      ["99999999999999999999 b", "100000000000000000000 a"],
      ["99999999999999999999 b", "100000000000000000000 a"],
    ],
    [
      ["Zeta", "alpha", "Beta 2", "beta 12", "beta 3"],
      ["alpha", "Beta 2", "beta 3", "beta 12", "Zeta"],
    ],
  ])("%j sorts as %j", (input, sorted) => {
    expect([...input].sort(naturalCompare)).toEqual(sorted);
    expect([...input].reverse().sort(naturalCompare)).toEqual(sorted);
  });

  it("is a total order: only equal names compare equal", () => {
    expect(naturalCompare("Pad", "pad")).not.toBe(0);
    expect(naturalCompare("01", "1")).not.toBe(0);
    expect(naturalCompare("Pad", "Pad")).toBe(0);
  });
});

describe("factory and user presets", () => {
  it("accepts a list or comma-joined names; anything else means unknown", () => {
    expect(parseFactoryNames(["A", "", 3, "B"])).toEqual(new Set(["A", "B"]));
    expect(parseFactoryNames("A,B")).toEqual(new Set(["A", "B"]));
    expect(parseFactoryNames("")).toEqual(new Set());
    for (const bad of [undefined, null, 7, { names: ["A"] }]) expect(parseFactoryNames(bad)).toBeNull();
  });

  it("groups and sorts each group; factory names that are not listed are left out", () => {
    const list = ["Pad 10", "my pad", "Pad 2", "Bell", "Zither 1", "Pad 2"];
    const groups = groupPresets(list, new Set(["Pad 10", "Pad 2", "Bell", "Gone"]));
    expect(groups).toEqual({ factory: ["Bell", "Pad 2", "Pad 10"], user: ["my pad", "Zither 1"] });
    expect(shownOrder(groups)).toEqual(["Bell", "Pad 2", "Pad 10", "my pad", "Zither 1"]);
    expect(groupPresets(list, null)).toEqual({ factory: [], user: ["Bell", "my pad", "Pad 2", "Pad 10", "Zither 1"] });
  });
});
