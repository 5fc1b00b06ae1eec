import { describe, expect, it } from "vitest";
import { cleanPresetName, nextPresetName, parsePresetList, previousPresetName } from "./presets";

describe("parsePresetList", () => {
  it.each([
    ["", []],
    ["Solo", ["Solo"]],
    ["A,B,C", ["A", "B", "C"]],
    ["Open Fifths,Glass Choir", ["Open Fifths", "Glass Choir"]],
    ["v1.2 bright, warm", ["v1.2 bright", " warm"]],
  ])("%j", (answer, list) => {
    expect(parsePresetList(answer)).toEqual(list);
  });

  it("drops empty pieces, which no preset name can be", () => {
    expect(parsePresetList("A,,B,")).toEqual(["A", "B"]);
  });

  it("treats an answer that is not text as no presets", () => {
    for (const answer of [undefined, null, 3, {}, ["A"]]) expect(parsePresetList(answer)).toEqual([]);
  });
});

describe("cleanPresetName", () => {
  it.each([
    ["Glass Choir", "Glass Choir"],
    ["  padded  ", "padded"],
    ["v1.2", "v1.2"],
    ["", null],
    ["   ", null],
    ["a/b", null],
    ["a\\b", null],
    ["one,two", null],
    ["..", null],
  ])("%j -> %j", (input, expected) => {
    expect(cleanPresetName(input)).toBe(expected);
  });
});

describe("stepping through presets", () => {
  const list = ["A", "B", "C"];
  it.each([
    ["B", "C", "A"],
    ["C", "A", "B"],
    ["A", "B", "C"],
    ["", "A", "C"],
    ["gone", "A", "C"],
    ["b", "A", "C"],
  ])("from %j: next %j, previous %j", (current, next, previous) => {
    expect(nextPresetName(list, current)).toBe(next);
    expect(previousPresetName(list, current)).toBe(previous);
  });

  it("goes nowhere in an empty list", () => {
    expect(nextPresetName([], "A")).toBeNull();
    expect(previousPresetName([], "")).toBeNull();
  });
});
