// Capture: stores the notes held on the MIDI keyboard into the selected chord slot, through the
// native function "captureChord", and says what was stored, or that nothing was and why.

import { callNative, hasNativeFunction } from "../bridge";
import { h } from "../dom";
import { captureOutcome, type CaptureOutcome } from "../lib/capture";

export const captureFunction = "captureChord";

/**
 * The Capture button; `selectedSlot` reads the Chord control, and `shown` gets each outcome (and
 * null when it is no longer news).
 */
export function captureButton(selectedSlot: () => number, shown: (outcome: CaptureOutcome | null) => void): HTMLElement {
  const available = hasNativeFunction(captureFunction);
  const button = h(
    "button",
    {
      type: "button",
      class: "capture",
      id: "chord-capture",
      "data-action": "chord-capture",
      "aria-label": "Capture the held notes into the selected chord slot",
      "data-tip": available ? "Store the held MIDI notes in the slot" : "Capture is not available in this version",
    },
    ["Capture"],
  );
  if (!available) {
    button.disabled = true;
    button.classList.add("unavailable");
    return button;
  }
  let clearTimer = 0;
  let busy = false;
  button.addEventListener("click", () => {
    if (busy) return;
    busy = true;
    button.disabled = true;
    const slot = Math.round(selectedSlot());
    const args = Number.isFinite(slot) ? [slot] : [];
    void callNative(captureFunction, args).then((answer) => {
      busy = false;
      button.disabled = false;
      const outcome = captureOutcome(answer);
      shown(outcome);
      window.clearTimeout(clearTimer);
      clearTimer = window.setTimeout(() => shown(null), outcome.kind === "stored" ? 5000 : 8000);
    });
  });
  return button;
}
