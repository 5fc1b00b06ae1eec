// The answers of the plug-in's commands: "<name> done" on success, "<name> failed: <reason>" on a
// failure; a command that never answered (or whose answer the page cannot read) is neither.

export type CommandOutcome = { kind: "done" } | { kind: "failed"; reason: string } | { kind: "cancelled" } | { kind: "silent" };

/**
 * Reads the answer of command `name`. Older plug-ins answer every preset command with its "done"
 * text whatever happened; the page can only take them at their word.
 */
export function readOutcome(name: string, answer: unknown): CommandOutcome {
  if (typeof answer !== "string") return { kind: "silent" };
  const text = answer.trim();
  const failed = `${name} failed`;
  if (text.startsWith(failed)) {
    const reason = text
      .slice(failed.length)
      .replace(/^\s*:\s*/, "")
      .trim();
    return { kind: "failed", reason: reason === "" ? "no reason given" : reason };
  }
  if (text === `${name} cancelled`) return { kind: "cancelled" };
  if (text === `${name} done`) return { kind: "done" };
  // Any other text is not what the command says on success.
  return { kind: "failed", reason: text === "" ? "no reason given" : text };
}

/** Why the page will not send `input` as a preset name, or null when it may. */
export function nameRefusal(input: string): string | null {
  const name = input.trim();
  if (name.length === 0) return "Type a name to save under";
  if (/[\\/]/.test(name)) return "A name cannot contain / or \\";
  if (name.includes(",")) return "A name cannot contain a comma";
  if (name === "." || name === "..") return `"${name}" cannot be a preset name`;
  return null;
}

/** What the page says after a save, comparing the name typed with the name as saved. */
export function savedText(typed: string, saved: string | null): string {
  const wanted = typed.trim();
  if (saved === null || saved === "" || saved === wanted) return `Saved \u201c${wanted}\u201d`;
  if (wanted.startsWith(saved) && saved.length < wanted.length)
    return `Saved as \u201c${saved}\u201d: the name was cut to ${[...saved].length} characters`;
  return `Saved as \u201c${saved}\u201d: the plug-in changed the name`;
}
