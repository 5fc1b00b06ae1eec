// window.virelune: a small script interface to the page's controls, for the editor's end-to-end
// tests (which drive the page by evaluating script in the web view) and for debugging. Every change
// made through it goes through the same path as a user's: bracketed slider changes, toggle clicks.

import { chordReadout, type ChordInput } from "./lib/chord";
import type { SliderBinding } from "./widgets/slider";
import type { ToggleBinding } from "./widgets/toggle";

export interface PageAutomation {
  /** Ids of the controls on the page that the plug-in has a relay for. */
  ids(): string[];
  /** A control's value: own units for sliders, true/false for toggles; null for an unknown id. */
  get(id: string): number | boolean | null;
  /** A control's readout text ("-15.0 dB", "C4", "on"/"off"); null for an unknown id. */
  text(id: string): string | null;
  /** Moves a control as a user would; false for an unknown id or a value of the wrong kind. */
  set(id: string, value: number | boolean): boolean;
  /** The chord readout as shown. */
  chord(): string;
}

export function installAutomation(
  sliders: Map<string, SliderBinding>,
  toggles: Map<string, ToggleBinding>,
  chord: ChordInput,
): PageAutomation {
  const automation: PageAutomation = {
    ids: () => [...sliders.values(), ...toggles.values()].filter((b) => b.available).map((b) => b.control.id),
    get: (id) => sliders.get(id)?.value() ?? toggles.get(id)?.value() ?? null,
    text: (id) => {
      const toggle = toggles.get(id);
      if (toggle) return toggle.value() ? "on" : "off";
      return sliders.get(id)?.text() ?? null;
    },
    set: (id, value) => {
      const slider = sliders.get(id);
      if (slider && typeof value === "number" && Number.isFinite(value)) {
        slider.set(value);
        return true;
      }
      const toggle = toggles.get(id);
      if (toggle && typeof value === "boolean") {
        toggle.set(value);
        return true;
      }
      return false;
    },
    chord: () => chordReadout(chord).text,
  };
  (window as unknown as { virelune: PageAutomation }).virelune = automation;
  return automation;
}
