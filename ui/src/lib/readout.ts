import { formatBendRange, formatCents, formatDb, formatNumber, formatPan, formatPercent, formatSeconds, formatSemitones } from "./format";
import { noteName } from "./notes";
import { engineNames, type Readout } from "./params";

/** The text a control shows for a value in its parameter's own units. */
export function readoutText(kind: Readout, value: number, choices: readonly string[] = []): string {
  switch (kind) {
    case "percent":
      return formatPercent(value);
    case "number3":
      return formatNumber(value, 3);
    case "db":
      return formatDb(value);
    case "cents":
      return formatCents(value);
    case "semitones":
      return formatSemitones(value);
    case "pan":
      return formatPan(value);
    case "note":
      return noteName(value);
    case "engine":
      return Number.isFinite(value) ? (engineNames[Math.round(value)] ?? "-") : "-";
    case "seconds":
      return formatSeconds(value);
    case "bendRange":
      return formatBendRange(value);
    case "choice":
      return Number.isFinite(value) ? (choices[Math.round(value)] ?? "-") : "-";
    case "integer":
      return formatNumber(Math.round(value), 0);
  }
}
