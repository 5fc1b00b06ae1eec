// Mouse-wheel steps: one notch of a wheel is one step; the small, frequent deltas of touchpads and
// smooth scrolling are added up until they make a notch.

/** Pixels of scrolling that count as one notch. */
export const pixelsPerNotch = 50;

export interface WheelInput {
  deltaX: number;
  deltaY: number;
  /** 0 pixels, 1 lines, 2 pages (WheelEvent.deltaMode). */
  deltaMode: number;
}

export interface WheelResult {
  /** Whole steps to take: positive raises the value (wheel away from the user). */
  steps: number;
  /** Pixels left over for the next event. */
  rest: number;
}

/**
 * Steps for one wheel event, given the pixels left over from the previous ones. Vertical scrolling
 * counts; a purely horizontal delta counts too, because many systems turn Shift+wheel into
 * horizontal scrolling.
 */
export function wheelSteps(event: WheelInput, rest: number): WheelResult {
  const dy = Number.isFinite(event.deltaY) ? event.deltaY : 0;
  const dx = Number.isFinite(event.deltaX) ? event.deltaX : 0;
  const delta = dy !== 0 ? dy : dx;
  if (delta === 0) return { steps: 0, rest };
  if (event.deltaMode !== 0) return { steps: -Math.sign(delta), rest: 0 };
  // A change of direction drops what was left over.
  const carried = Math.sign(rest) === Math.sign(delta) ? rest : 0;
  const total = carried + delta;
  // A mouse notch arrives as one large delta (about 50 to 120 pixels, by system); events that
  // several notches were merged into carry a multiple of that.
  if (Math.abs(delta) >= pixelsPerNotch)
    return { steps: -Math.sign(delta) * Math.max(1, Math.round(Math.abs(delta) / (2 * pixelsPerNotch))), rest: 0 };
  const whole = Math.trunc(total / pixelsPerNotch);
  return { steps: whole === 0 ? 0 : -whole, rest: total - whole * pixelsPerNotch };
}
