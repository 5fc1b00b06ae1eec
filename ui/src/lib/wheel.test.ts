import { describe, expect, it } from "vitest";
import { wheelSteps } from "./wheel";

const px = (deltaY: number, deltaX = 0) => ({ deltaX, deltaY, deltaMode: 0 });

describe("wheelSteps", () => {
  it.each([
    ["a notch away from the user raises", px(-100), 0, { steps: 1, rest: 0 }],
    ["a notch towards the user lowers", px(100), 0, { steps: -1, rest: 0 }],
    ["a short notch of another system", px(-53), 0, { steps: 1, rest: 0 }],
    ["WebKitGTK's notch", px(40), 0, { steps: -1, rest: 0 }],
    ["three merged notches", px(-300), 0, { steps: 3, rest: 0 }],
    ["lines count per event", { deltaX: 0, deltaY: 3, deltaMode: 1 }, 0, { steps: -1, rest: 0 }],
    ["Shift turned into horizontal scrolling", px(0, -100), 0, { steps: 1, rest: 0 }],
    ["no movement", px(0), 20, { steps: 0, rest: 20 }],
    ["a touchpad's small delta is kept", px(-20), 0, { steps: 0, rest: -20 }],
    ["small deltas add up to a step", px(-20), -25, { steps: 1, rest: -5 }],
    ["a change of direction drops the rest", px(20), -25, { steps: 0, rest: 20 }],
    ["not a number", { deltaX: Number.NaN, deltaY: Number.NaN, deltaMode: 0 }, 0, { steps: 0, rest: 0 }],
  ])("%s", (_what, event, rest, expected) => {
    expect(wheelSteps(event, rest)).toEqual(expected);
  });
});
