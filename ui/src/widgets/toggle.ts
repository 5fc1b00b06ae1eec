// Binds a button to a toggle relay: click, Enter or Space flips it; double-click or a reset key
// restores the parameter's default.

import { callNative, type ToggleState } from "../bridge";
import type { ToggleControl } from "../lib/params";
import { resetKeys } from "./slider";
import { notifyValueChanged } from "./valueEvents";

export interface ToggleBinding {
  readonly control: ToggleControl;
  /** False when the plug-in has no relay for the control (it is drawn inert). */
  readonly available: boolean;
  value(): boolean;
  /** Switches to `on`; sends nothing when it already is. */
  set(on: boolean): void;
}

export function bindToggle(
  button: HTMLButtonElement,
  control: ToggleControl,
  state: ToggleState | null,
  onValue?: (on: boolean) => void,
): ToggleBinding {
  button.dataset.param = control.id;
  button.type = "button";
  button.setAttribute("role", "switch");

  if (state === null) {
    button.disabled = true;
    button.classList.add("unavailable");
    button.setAttribute("aria-checked", "false");
    return { control, available: false, value: () => false, set: () => {} };
  }

  const relay = state;
  const value = () => relay.getValue() === true;
  const refresh = () => {
    const on = value();
    button.setAttribute("aria-checked", on ? "true" : "false");
    button.classList.toggle("on", on);
    onValue?.(on);
    notifyValueChanged();
  };
  relay.valueChangedEvent.addListener(refresh);

  const set = (on: boolean) => {
    relay.setValue(on);
    refresh();
    notifyValueChanged("page");
  };

  button.addEventListener("click", (event) => {
    // The second click of a double-click belongs to the reset.
    if (event.detail > 1) return;
    set(!value());
  });

  const reset = () => {
    void callNative("getParameterDefaultValue", [control.id]).then((answer) => {
      const n = Number(answer);
      if (answer === null || answer === undefined || answer === "" || !Number.isFinite(n)) return;
      const on = n >= 0.5;
      if (on !== value()) set(on);
    });
  };
  button.addEventListener("dblclick", (event) => {
    event.preventDefault();
    reset();
  });
  button.addEventListener("keydown", (event) => {
    if (resetKeys.has(event.key) && !event.ctrlKey && !event.metaKey && !event.altKey) {
      event.preventDefault();
      reset();
    }
  });

  refresh();
  return {
    control,
    available: true,
    value,
    set: (on: boolean) => {
      if (on !== value()) set(on);
    },
  };
}
