// Conversions between a slider's own units and its normalised 0..1 position, with the same
// formulas as the slider state of the page library (start, end, skew, interval).

export interface SliderRange {
  start: number;
  end: number;
  skew: number;
  interval: number;
}

const clamp01 = (x: number) => Math.max(0, Math.min(1, x));

function usable(range: SliderRange): boolean {
  return Number.isFinite(range.start) && Number.isFinite(range.end) && range.end > range.start;
}

function skewOf(range: SliderRange): number {
  return Number.isFinite(range.skew) && range.skew > 0 ? range.skew : 1;
}

/** Value in own units to 0..1 (clamped; 0 for an unusable range or value). */
export function normalise(value: number, range: SliderRange): number {
  if (!usable(range) || !Number.isFinite(value)) return 0;
  return clamp01(Math.pow(clamp01((value - range.start) / (range.end - range.start)), skewOf(range)));
}

/** 0..1 to the value in own units (not snapped). */
export function denormalise(normalised: number, range: SliderRange): number {
  if (!usable(range)) return range.start;
  const n = Number.isFinite(normalised) ? clamp01(normalised) : 0;
  return Math.pow(n, 1 / skewOf(range)) * (range.end - range.start) + range.start;
}

/** Nearest legal value: on the interval grid from start, within start..end. */
export function snap(value: number, range: SliderRange): number {
  if (!usable(range)) return range.start;
  const v = Number.isFinite(value) ? Math.max(range.start, Math.min(range.end, value)) : range.start;
  if (!(range.interval > 0)) return v;
  const snapped = range.start + range.interval * Math.floor((v - range.start) / range.interval + 0.5);
  return Math.max(range.start, Math.min(range.end, snapped));
}

/** True when two values in own units are the same step of the range. */
export function sameStep(a: number, b: number, range: SliderRange): boolean {
  const tolerance = range.interval > 0 ? range.interval / 2 : (range.end - range.start) * 1e-9;
  return Math.abs(snap(a, range) - snap(b, range)) < tolerance;
}

/** The legal value `delta` own units away from `value`. */
export function stepBy(value: number, delta: number, range: SliderRange): number {
  return snap(value + delta, range);
}
