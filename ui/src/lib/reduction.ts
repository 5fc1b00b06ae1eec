// The limiter's gain-reduction light: an LED that follows every event, and a number in dB that is
// read, not watched. A reduction moves by a few hundredths of a dB from one event to the next, so a
// number redrawn at every event would redraw part of the page about 30 times a second without a
// reader being able to follow it. The number therefore shows the largest reduction of a short
// window and changes only when that window ends or the LED changes.

import { formatDb } from "./format";

export type ReductionLevel = "none" | "light" | "heavy";

/** What the light shows: hidden while the plug-in says nothing of a limiter. */
export interface ReductionShown {
  hidden: boolean;
  level: ReductionLevel;
  /** The reduction to a tenth of a dB, as in aria-valuenow ("0.0" when none). */
  tenths: string;
  text: string;
}

/** How long the number holds the largest reduction before it shows the next. */
export const reductionHoldMs = 250;

export function reductionLevel(db: number): ReductionLevel {
  const tenths = Math.round(db * 10);
  return tenths >= 60 ? "heavy" : tenths >= 1 ? "light" : "none";
}

function shownFor(db: number): Omit<ReductionShown, "hidden"> {
  const tenths = (Math.round(db * 10) / 10).toFixed(1);
  return { level: reductionLevel(db), tenths, text: tenths === "0.0" ? "0.0 dB" : formatDb(-Number(tenths)) };
}

export class ReductionReadout {
  private shown: ReductionShown = { hidden: true, level: "none", tenths: "", text: "" };
  private windowMax = 0;
  private windowStart = Number.NEGATIVE_INFINITY;

  constructor(private readonly holdMs = reductionHoldMs) {}

  get current(): ReductionShown {
    return this.shown;
  }

  /**
   * Takes the reduction of one event (null: the plug-in does not say) at `nowMs`; returns what the
   * light is to show, or null when nothing on it changes.
   */
  update(db: number | null, nowMs: number): ReductionShown | null {
    let next: ReductionShown;
    if (db === null || !Number.isFinite(db)) {
      next = { ...this.shown, hidden: true };
      this.windowStart = Number.NEGATIVE_INFINITY;
    } else {
      const reduction = Math.max(0, db);
      const level = reductionLevel(reduction);
      this.windowMax = Math.max(this.windowMax, reduction);
      if (this.shown.hidden || level !== this.shown.level) {
        // The LED changed: the number says the same at once, and a new window starts.
        next = { hidden: false, ...shownFor(reduction) };
        this.windowMax = reduction;
        this.windowStart = nowMs;
      } else if (nowMs - this.windowStart >= this.holdMs) {
        // Every reduction of the window had the LED's level (any other would have ended it).
        next = { hidden: false, ...shownFor(this.windowMax) };
        this.windowMax = reduction;
        this.windowStart = nowMs;
      } else {
        return null;
      }
    }
    const s = this.shown;
    if (next.hidden === s.hidden && next.level === s.level && next.tenths === s.tenths && next.text === s.text) return null;
    this.shown = next;
    return next;
  }
}
