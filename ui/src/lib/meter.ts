// Level meter ballistics: the bar falls back smoothly after a peak, and a peak mark holds the
// highest recent level for a while before it falls too. Levels are linear peak amplitudes.

export const meterFloorDb = -60;
export const meterCeilingDb = 0;

export interface MeterBallistics {
  /** How fast the bar falls, dB per second. */
  fallDbPerSecond: number;
  /** How long the peak mark stays put, ms. */
  holdMs: number;
  /** How fast the peak mark falls after its hold, dB per second. */
  peakFallDbPerSecond: number;
}

export const defaultBallistics: MeterBallistics = { fallDbPerSecond: 30, holdMs: 1200, peakFallDbPerSecond: 15 };

/** Linear amplitude to dB, with silence (and anything unusable) at the floor. */
export function levelToDb(level: number): number {
  if (!Number.isFinite(level) || level <= 0) return meterFloorDb;
  return Math.max(meterFloorDb, 20 * Math.log10(level));
}

/** dB to the bar's 0..1 position. */
export function dbToPosition(db: number): number {
  if (!Number.isFinite(db)) return 0;
  return Math.max(0, Math.min(1, (db - meterFloorDb) / (meterCeilingDb - meterFloorDb)));
}

export class PeakMeter {
  /** What the bar shows, dB. */
  barDb = meterFloorDb;
  /** Where the peak mark stands, dB. */
  peakDb = meterFloorDb;
  private peakSince = 0;
  private last: number | null = null;

  constructor(private readonly ballistics: MeterBallistics = defaultBallistics) {}

  /** Takes a new level at time `nowMs` (any monotonic clock); a level of 0 lets the meter fall. */
  update(level: number, nowMs: number): void {
    this.advance(nowMs);
    const db = levelToDb(level);
    if (db >= this.barDb) this.barDb = db;
    if (db >= this.peakDb) {
      this.peakDb = db;
      this.peakSince = nowMs;
    }
  }

  /** Lets time pass without a new level. */
  advance(nowMs: number): void {
    const dt = this.last === null ? 0 : Math.max(0, nowMs - this.last) / 1000;
    this.last = this.last === null ? nowMs : Math.max(this.last, nowMs);
    if (dt === 0) return;
    this.barDb = Math.max(meterFloorDb, this.barDb - this.ballistics.fallDbPerSecond * dt);
    const heldUntil = this.peakSince + this.ballistics.holdMs;
    if (nowMs > heldUntil) {
      const falling = Math.min(dt, (nowMs - heldUntil) / 1000);
      this.peakDb = Math.max(meterFloorDb, this.peakDb - this.ballistics.peakFallDbPerSecond * falling);
    }
    if (this.peakDb < this.barDb) this.peakDb = this.barDb;
  }

  /** True while anything is still above the floor (the meter needs redrawing as time passes). */
  get moving(): boolean {
    return this.barDb > meterFloorDb || this.peakDb > meterFloorDb;
  }
}
