import { describe, expect, it } from "vitest";
import { captureLines, captureOutcome, parseCaptureResult } from "./capture";

describe("capture answer", () => {
  it.each([
    [{ slot: 3, notes: [48, 52, 55] }, "Captured into slot 3", "C3 E3 G3"],
    [[60, 64], "Captured", "C4 E4"],
    [{ slot: 2, notes: [200, "x", 61.5, 60] }, "Captured into slot 2", "C4"],
    [{ slot: "two", notes: [60] }, "Captured", "C4"],
    // Nothing held: today's empty list and the failure the plug-in answers now read the same,
    // and neither claims a capture.
    [{ slot: 2, notes: [] }, "No notes held", "Nothing was captured"],
    ["captureChord failed: no notes held", "No notes held", "Nothing was captured"],
    ["captureChord failed: No notes are held on the MIDI keyboard", "No notes held", "Nothing was captured"],
    ["captureChord failed: the chord slot is busy", "Capture failed", "the chord slot is busy"],
    [undefined, "Capture failed", "the plug-in did not answer"],
    ["captureChord done", "Capture failed", "the plug-in's answer cannot be read"],
    [{ slot: 1 }, "Capture failed", "the plug-in's answer cannot be read"],
  ])("%j reads %s / %s", (answer, headline, detail) => {
    expect(captureLines(captureOutcome(answer))).toEqual([headline, detail]);
  });

  it("keeps the slot it was stored into", () => {
    expect(parseCaptureResult({ slot: 3, notes: [48] })).toEqual({ slot: 3, notes: [48] });
    expect(parseCaptureResult([48])).toEqual({ slot: null, notes: [48] });
  });
});
