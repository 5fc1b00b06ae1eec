// Capture: stores the notes held on the MIDI keyboard into the selected chord slot, through the
// native function "captureChord", and says what was stored.

import { callNative, hasNativeFunction } from "../bridge";
import { h } from "../dom";
import { captureText, parseCaptureResult } from "../lib/capture";

export const captureFunction = "captureChord";

/**
 * The Capture button; `selectedSlot` reads the Chord control, and the result is shown in `result`
 * (which the chord readout shows in place of its note line while it has text).
 */
export function captureButton(selectedSlot: () => number, result: HTMLElement, onShown: () => void): HTMLElement {
  const available = hasNativeFunction(captureFunction);
  const button = h(
    "button",
    {
      type: "button",
      class: "capture",
      id: "chord-capture",
      "data-action": "chord-capture",
      "aria-label": "Capture the held notes into the selected chord slot",
      "data-tip": available ? "Store the notes held on the MIDI keyboard in the selected slot" : "Capture is not available in this version",
    },
    ["Capture"],
  );
  const box = h("div", { class: "capture-box" }, [button]);
  if (!available) {
    button.disabled = true;
    box.classList.add("unavailable");
    return box;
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
      const parsed = parseCaptureResult(answer);
      result.textContent = captureText(parsed);
      result.dataset.outcome = parsed === null ? "failed" : parsed.notes.length === 0 ? "empty" : "stored";
      if (parsed?.slot != null) result.dataset.slot = String(parsed.slot);
      else delete result.dataset.slot;
      onShown();
      window.clearTimeout(clearTimer);
      clearTimer = window.setTimeout(() => {
        result.textContent = "";
        delete result.dataset.outcome;
        onShown();
      }, 5000);
    });
  });
  return box;
}
