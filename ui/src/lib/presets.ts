// Preset list handling: the native side answers the list as names joined by ",".

/** Splits the answer of "getAllPresets"; empty text (or anything but text) means no presets. */
export function parsePresetList(answer: unknown): string[] {
  if (typeof answer !== "string" || answer.length === 0) return [];
  return answer.split(",").filter((name) => name.length > 0);
}

/**
 * The name the page accepts for saving, or null. Surrounding blanks are dropped. Path separators
 * would put the files outside the preset folder, and a "," could never be listed back apart.
 */
export function cleanPresetName(input: string): string | null {
  const name = input.trim();
  if (name.length === 0 || /[\\/,]/.test(name) || name === "." || name === "..") return null;
  return name;
}

/** The preset that "loadNextPreset" goes to from `current` (first one when `current` is unknown). */
export function nextPresetName(list: readonly string[], current: string): string | null {
  if (list.length === 0) return null;
  const i = list.indexOf(current);
  return i >= 0 && i < list.length - 1 ? list[i + 1] : list[0];
}

/** The preset that "loadPreviousPreset" goes to from `current` (last one when unknown). */
export function previousPresetName(list: readonly string[], current: string): string | null {
  if (list.length === 0) return null;
  const i = list.indexOf(current);
  return i >= 1 ? list[i - 1] : list[list.length - 1];
}

/**
 * Orders names as people read them: letter case aside, and runs of digits by their value, so
 * "Pad 2" comes before "Pad 10". Names that differ only in case or leading zeros keep a fixed order.
 */
export function naturalCompare(a: string, b: string): number {
  const chunks = (s: string) => s.toLowerCase().match(/\d+|\D+/g) ?? [];
  const x = chunks(a);
  const y = chunks(b);
  for (let i = 0; i < Math.min(x.length, y.length); ++i) {
    const p = x[i];
    const q = y[i];
    const pDigits = /^\d/.test(p);
    const qDigits = /^\d/.test(q);
    if (pDigits && qDigits) {
      // Compare by value without converting: strip leading zeros, then longer is larger.
      const pv = p.replace(/^0+(?=\d)/, "");
      const qv = q.replace(/^0+(?=\d)/, "");
      if (pv.length !== qv.length) return pv.length - qv.length;
      if (pv !== qv) return pv < qv ? -1 : 1;
    } else if (p !== q) {
      return p < q ? -1 : 1;
    }
  }
  if (x.length !== y.length) return x.length - y.length;
  return a < b ? -1 : a > b ? 1 : 0;
}

/**
 * The factory names of "getFactoryPresetNames": a list of names, or names joined by "," as
 * "getAllPresets" gives them. Anything else means the page does not know which presets are the
 * factory's.
 */
export function parseFactoryNames(answer: unknown): Set<string> | null {
  if (Array.isArray(answer)) return new Set(answer.filter((n): n is string => typeof n === "string" && n.length > 0));
  if (typeof answer === "string") return new Set(parsePresetList(answer));
  return null;
}

export interface PresetGroups {
  /** Factory presets, naturally sorted; empty when the page cannot tell them apart. */
  factory: string[];
  /** The user's presets (all of them when factory names are unknown), naturally sorted. */
  user: string[];
}

/** Splits a preset listing into factory and user presets, each sorted by name. */
export function groupPresets(list: readonly string[], factoryNames: ReadonlySet<string> | null): PresetGroups {
  const unique = [...new Set(list)];
  const isFactory = (name: string) => factoryNames !== null && factoryNames.has(name);
  return {
    factory: unique.filter(isFactory).sort(naturalCompare),
    user: unique.filter((n) => !isFactory(n)).sort(naturalCompare),
  };
}

/** The order in which the list shows the presets: factory first, then the user's. */
export function shownOrder(groups: PresetGroups): string[] {
  return [...groups.factory, ...groups.user];
}
