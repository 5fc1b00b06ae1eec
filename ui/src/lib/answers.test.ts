import { describe, expect, it } from "vitest";
import { nameRefusal, readOutcome, savedText } from "./answers";

describe("command answers", () => {
  it.each([
    ["savePreset", "savePreset done", { kind: "done" }],
    [
      "savePreset",
      "savePreset failed: the preset folder cannot be written",
      { kind: "failed", reason: "the preset folder cannot be written" },
    ],
    ["savePreset", "savePreset failed:", { kind: "failed", reason: "no reason given" }],
    ["importScala", "importScala cancelled", { kind: "cancelled" }],
    ["importScala", "importScala failed: a.scl, line 3: not a number", { kind: "failed", reason: "a.scl, line 3: not a number" }],
    // Another command's answer, or any other text, is no success.
    ["deletePreset", "savePreset done", { kind: "failed", reason: "savePreset done" }],
    ["loadPreset", "", { kind: "failed", reason: "no reason given" }],
    ["loadPreset", undefined, { kind: "silent" }],
    ["loadPreset", { ok: true }, { kind: "silent" }],
  ])("%s answering %j", (name, answer, outcome) => {
    expect(readOutcome(name, answer)).toEqual(outcome);
  });

  it.each([
    ["", "Type a name to save under"],
    ["   ", "Type a name to save under"],
    ["a/b", "A name cannot contain / or \\"],
    ["..\\x", "A name cannot contain / or \\"],
    ["one,two", "A name cannot contain a comma"],
    ["..", '".." cannot be a preset name'],
    [" . ", '"." cannot be a preset name'],
    ["Pad  Two", null],
    ["v1.2", null],
  ])("the name %j: %s", (name, refusal) => {
    expect(nameRefusal(name)).toBe(refusal);
  });

  it.each([
    ["Pad", "Pad", "Saved \u201cPad\u201d"],
    ["  Pad  Two  ", "Pad  Two", "Saved \u201cPad  Two\u201d"],
    ["Pad", null, "Saved \u201cPad\u201d"],
    ["abcdef", "abc", "Saved as \u201cabc\u201d: the name was cut to 3 characters"],
    ["a:b", "a_b", "Saved as \u201ca_b\u201d: the plug-in changed the name"],
  ])("typed %j, saved %j", (typed, saved, text) => {
    expect(savedText(typed, saved)).toBe(text);
  });
});
