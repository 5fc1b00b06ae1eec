// Mouse-wheel steps: one notch of a wheel is one step; the small, frequent deltas of touchpads and
// smooth scrolling are added up until they make a notch.

/** Pixels of smooth scrolling that add up to one step (WebKitGTK's notch is 40 pixels). */
export const pixelsPerNotch = 40;

/** One event of at least this many pixels is a mouse notch (40 to 120 pixels, by system). */
export const notchThreshold = 30;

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
  // A mouse notch arrives as one large delta; an event that several notches were merged into
  // carries a multiple of it (counted here by the largest notch, 100 pixels, so never too many).
  if (Math.abs(delta) >= notchThreshold) return { steps: -Math.sign(delta) * Math.max(1, Math.round(Math.abs(delta) / 100)), rest: 0 };
  const whole = Math.trunc(total / pixelsPerNotch);
  return { steps: whole === 0 ? 0 : -whole, rest: total - whole * pixelsPerNotch };
}
