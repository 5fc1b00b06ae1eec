// Value readouts for the controls, from values in the parameters' own units.

/** Gains: one decimal and "dB"; -60 dB and below is silence and reads "-inf dB". */
export function formatDb(db: number): string {
  if (Number.isNaN(db)) return "-";
  if (!Number.isFinite(db)) return db > 0 ? "+inf dB" : "-inf dB";
  const tenths = Math.round(db * 10);
  if (tenths <= -600) return "-inf dB";
  if (tenths === 0) return "0.0 dB";
  return (tenths > 0 ? "+" : "-") + (Math.abs(tenths) / 10).toFixed(1) + " dB";
}

function signedInteger(value: number, unit: string): string {
  if (!Number.isFinite(value)) return "-";
  const n = Math.round(value);
  if (n === 0) return "0 " + unit;
  return (n > 0 ? "+" : "-") + String(Math.abs(n)) + " " + unit;
}

/** Fine tuning: whole cents with sign, e.g. "+12 ct". */
export function formatCents(cents: number): string {
  return signedInteger(cents, "ct");
}

/** Pitch offsets: whole semitones with sign, e.g. "-5 st". */
export function formatSemitones(semitones: number): string {
  return signedInteger(semitones, "st");
}

/** Pan from -1 to 1: "L100" ... "C" ... "R100". */
export function formatPan(pan: number): string {
  if (!Number.isFinite(pan)) return "C";
  const p = Math.round(Math.max(-1, Math.min(1, pan)) * 100);
  if (p === 0) return "C";
  return (p < 0 ? "L" : "R") + String(Math.abs(p));
}

/** A 0..1 amount as percent with one decimal, e.g. "50.0%". */
export function formatPercent(amount: number): string {
  if (!Number.isFinite(amount)) return "-";
  const tenths = Math.round(amount * 1000);
  return (tenths / 10).toFixed(1) + "%";
}

/** A plain number with a fixed number of decimals ("-" for a non-number). */
export function formatNumber(value: number, decimals: number): string {
  if (!Number.isFinite(value)) return "-";
  const text = value.toFixed(decimals);
  return /^-0(\.0*)?$/.test(text) ? text.slice(1) : text;
}

/** Times: "0 ms" to "995 ms" in steps of 5 ms, then "1.00 s" to "9.99 s", "10.0 s" and up. */
export function formatSeconds(seconds: number): string {
  if (!Number.isFinite(seconds)) return "-";
  const s = Math.max(0, seconds);
  if (s < 0.9975) return `${Math.round((s * 1000) / 5) * 5} ms`;
  if (s < 9.995) return `${s.toFixed(2)} s`;
  return `${s.toFixed(1)} s`;
}

/** A pitch-bend range in whole semitones either way: plus-minus sign and "2 st"; "0 st" for none. */
export function formatBendRange(semitones: number): string {
  if (!Number.isFinite(semitones)) return "-";
  const n = Math.max(0, Math.round(semitones));
  return n === 0 ? "0 st" : `\u00b1${n} st`;
}
