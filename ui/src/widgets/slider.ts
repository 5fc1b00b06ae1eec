// Binds an element to a slider relay: pointer drags, keyboard steps and reset, each change sent
// inside sliderDragStarted/sliderDragEnded, and the element redrawn from the relay's value.

import { callNative, type SliderState } from "../bridge";
import type { SliderControl } from "../lib/params";
import { denormalise, normalise, sameStep, snap, stepBy, type SliderRange } from "../lib/range";
import { readoutText } from "../lib/readout";
import { wheelSteps } from "../lib/wheel";
import { currentScale } from "./scale";
import { notifyValueChanged } from "./valueEvents";

export interface SliderView {
  /** Draws the value; `position` is 0..1 along the range. */
  draw(value: number, position: number, range: SliderRange, text: string): void;
}

export type DragMode =
  /** Value follows the pointer's movement (up or right raises it). */
  | { kind: "relative"; pixelsForFullRange: number }
  /** Value follows the pointer's horizontal position over `cells` equal cells of the element. */
  | { kind: "cells"; cells: number };

export interface SliderOptions {
  drag: DragMode;
  /** Called after each redraw with the current value (own units). */
  onValue?: (value: number) => void;
}

export const resetKeys = new Set(["Delete", "Backspace", "r", "R"]);

export interface SliderBinding {
  readonly control: SliderControl;
  /** False when the plug-in has no relay for the control (it is drawn inert). */
  readonly available: boolean;
  /** The relay's value in own units (NaN when the relay is missing). */
  value(): number;
  /** The readout as shown. */
  text(): string;
  /** Moves the control to `value` (own units) as one complete, bracketed change. */
  set(value: number): void;
}

export function bindSlider(
  element: HTMLElement,
  control: SliderControl,
  state: SliderState | null,
  view: SliderView,
  options: SliderOptions,
): SliderBinding {
  element.dataset.param = control.id;
  element.setAttribute("role", "slider");
  element.setAttribute("aria-label", control.label);

  if (state === null) {
    // The plug-in has no such relay: the control stays visible but inert.
    element.classList.add("unavailable");
    element.setAttribute("aria-disabled", "true");
    view.draw(0, 0, { start: 0, end: 1, skew: 1, interval: 0 }, "-");
    return { control, available: false, value: () => Number.NaN, text: () => "-", set: () => {} };
  }

  const relay = state;
  element.tabIndex = 0;

  const range = (): SliderRange => ({
    start: Number(relay.properties.start),
    end: Number(relay.properties.end),
    skew: Number(relay.properties.skew),
    interval: Number(relay.properties.interval),
  });
  const value = () => Number(relay.getScaledValue());

  const refresh = () => {
    const r = range();
    const raw = value();
    // A value outside the range (which the plug-in never sends) is shown at the nearest end.
    const v = Number.isFinite(raw) && r.end > r.start ? Math.max(r.start, Math.min(r.end, raw)) : raw;
    const text = readoutText(control.readout, v, control.choices);
    element.setAttribute("aria-valuemin", String(r.start));
    element.setAttribute("aria-valuemax", String(r.end));
    element.setAttribute("aria-valuenow", String(v));
    element.setAttribute("aria-valuetext", text);
    view.draw(v, normalise(v, r), r, text);
    options.onValue?.(v);
    notifyValueChanged();
  };

  relay.valueChangedEvent.addListener(refresh);
  relay.propertiesChangedEvent.addListener(refresh);

  /** Sends a value in own units; the relay's state snaps it to the range's grid. */
  const send = (target: number) => {
    relay.setNormalisedValue(normalise(target, range()));
    refresh();
    notifyValueChanged("page");
  };

  /** One complete change: begin, value, end; nothing at all when the value would not move. */
  const changeTo = (target: number) => {
    const r = range();
    const legal = snap(target, r);
    if (sameStep(legal, value(), r)) return;
    relay.sliderDragStarted();
    send(legal);
    relay.sliderDragEnded();
  };

  const reset = () => {
    void callNative("getParameterDefaultValue", [control.id]).then((answer) => {
      const n = Number(answer);
      if (answer === null || answer === undefined || answer === "" || !Number.isFinite(n)) return;
      changeTo(denormalise(Math.max(0, Math.min(1, n)), range()));
    });
  };

  /** The legal value a step away: in own units, or for a skewed range in fractions of its travel. */
  const move = (delta: number, r: SliderRange) => {
    if (!control.travelSteps) return stepBy(value(), delta, r);
    const target = snap(denormalise(normalise(value(), r) + delta, r), r);
    // A step always moves by at least one interval of the range, where it can.
    return sameStep(target, value(), r) && r.interval > 0 ? stepBy(value(), Math.sign(delta) * r.interval, r) : target;
  };

  element.addEventListener("keydown", (event) => {
    const r = range();
    const big = event.shiftKey ? control.step : control.page;
    let target: number;
    switch (event.key) {
      case "ArrowUp":
      case "ArrowRight":
        target = move(control.step, r);
        break;
      case "ArrowDown":
      case "ArrowLeft":
        target = move(-control.step, r);
        break;
      case "PageUp":
        target = move(big, r);
        break;
      case "PageDown":
        target = move(-big, r);
        break;
      case "Home":
        target = r.start;
        break;
      case "End":
        target = r.end;
        break;
      default:
        if (resetKeys.has(event.key) && !event.ctrlKey && !event.metaKey && !event.altKey) {
          event.preventDefault();
          reset();
        }
        return;
    }
    event.preventDefault();
    changeTo(target);
  });

  element.addEventListener("dblclick", (event) => {
    event.preventDefault();
    reset();
  });

  // The wheel: one step of the control per notch (a finer one with Shift), each a complete,
  // bracketed change like a key press. Not while a drag is open, which has its own bracket.
  let wheelRest = 0;
  element.addEventListener(
    "wheel",
    (event) => {
      event.preventDefault();
      if (drag !== null) return;
      const { steps, rest } = wheelSteps(event, wheelRest);
      wheelRest = rest;
      if (steps === 0) return;
      const size = event.shiftKey ? control.fine : control.step;
      changeTo(move(steps * size, range()));
    },
    { passive: false },
  );

  // Pointer drags: the bracket opens with the first value that moves and closes when the pointer
  // is released, cancelled or loses capture.
  let drag: { pointerId: number; lastX: number; lastY: number; position: number; started: boolean } | null = null;

  const cellPosition = (clientX: number, cells: number) => {
    const box = element.getBoundingClientRect();
    if (box.width <= 0 || cells < 2) return 0;
    const cell = Math.max(0, Math.min(cells - 1, Math.floor(((clientX - box.left) / box.width) * cells)));
    return cell / (cells - 1);
  };

  const moveTo = (position: number) => {
    if (drag === null) return;
    const r = range();
    const target = snap(denormalise(Math.max(0, Math.min(1, position)), r), r);
    if (sameStep(target, value(), r)) return;
    if (!drag.started) {
      drag.started = true;
      relay.sliderDragStarted();
      element.classList.add("dragging");
    }
    send(target);
  };

  const endDrag = () => {
    if (drag === null) return;
    const started = drag.started;
    drag = null;
    element.classList.remove("dragging");
    if (started) relay.sliderDragEnded();
  };

  element.addEventListener("pointerdown", (event) => {
    if (event.button !== 0 || drag !== null) return;
    event.preventDefault();
    element.focus({ preventScroll: true });
    try {
      element.setPointerCapture(event.pointerId);
    } catch {
      // Synthetic pointers cannot always be captured; the drag still works while over the element.
    }
    drag = {
      pointerId: event.pointerId,
      lastX: event.clientX,
      lastY: event.clientY,
      position: normalise(value(), range()),
      started: false,
    };
    if (options.drag.kind === "cells") {
      drag.position = cellPosition(event.clientX, options.drag.cells);
      moveTo(drag.position);
    }
  });

  element.addEventListener("pointermove", (event) => {
    if (drag === null || event.pointerId !== drag.pointerId) return;
    if (options.drag.kind === "cells") {
      drag.position = cellPosition(event.clientX, options.drag.cells);
    } else {
      const scale = currentScale();
      const dx = (event.clientX - drag.lastX) / scale;
      const dy = (event.clientY - drag.lastY) / scale;
      const fine = event.shiftKey ? 0.1 : 1;
      drag.position = Math.max(0, Math.min(1, drag.position + ((dx - dy) * fine) / options.drag.pixelsForFullRange));
    }
    drag.lastX = event.clientX;
    drag.lastY = event.clientY;
    moveTo(drag.position);
  });

  element.addEventListener("pointerup", endDrag);
  element.addEventListener("pointercancel", endDrag);
  element.addEventListener("lostpointercapture", endDrag);

  refresh();
  return {
    control,
    available: true,
    value,
    text: () => element.getAttribute("aria-valuetext") ?? "",
    set: (target: number) => {
      if (Number.isFinite(target)) changeTo(target);
    },
  };
}
