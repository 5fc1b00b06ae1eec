import { describe, expect, it } from "vitest";
import { captureText, parseCaptureResult } from "./capture";

describe("capture answer", () => {
  it.each([
    [{ slot: 3, notes: [48, 52, 55] }, "C3 E3 G3"],
    [[60, 64], "C4 E4"],
    [{ slot: 2, notes: [] }, "No notes held"],
    [{ slot: 2, notes: [200, "x", 61.5, 60] }, "C4"],
    [{ slot: "two", notes: [60] }, "C4"],
    [undefined, "Capture failed"],
    ["captureChord done", "Capture failed"],
    [{ slot: 1 }, "Capture failed"],
  ])("%j reads %s", (answer, text) => {
    expect(captureText(parseCaptureResult(answer))).toBe(text);
  });

  it("keeps the slot it was stored into", () => {
    expect(parseCaptureResult({ slot: 3, notes: [48] })).toEqual({ slot: 3, notes: [48] });
    expect(parseCaptureResult([48])).toEqual({ slot: null, notes: [48] });
  });
});
