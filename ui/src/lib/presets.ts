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
