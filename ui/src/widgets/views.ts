// Drawings of slider values: a rotary knob, a horizontal value bar and a row of chord buttons.

import { h, svg } from "../dom";
import { normalise, type SliderRange } from "../lib/range";
import type { SliderView } from "./slider";

/** Where the fill of a drawing starts: the range's start, or its zero for offsets like pan. */
export type FillOrigin = "start" | "zero";

function originOf(origin: FillOrigin, range: SliderRange): number {
  return origin === "zero" && range.start < 0 && range.end > 0 ? normalise(0, range) : 0;
}

const knobSweep = 270;
const knobRadius = 15;

function polar(angleDeg: number, r: number): [number, number] {
  const a = ((angleDeg - 90) * Math.PI) / 180;
  return [20 + r * Math.cos(a), 20 + r * Math.sin(a)];
}

function arcPath(fromDeg: number, toDeg: number, r: number): string {
  if (Math.abs(toDeg - fromDeg) < 0.01) return "";
  const [x0, y0] = polar(fromDeg, r);
  const [x1, y1] = polar(toDeg, r);
  const large = Math.abs(toDeg - fromDeg) > 180 ? 1 : 0;
  const sweep = toDeg > fromDeg ? 1 : 0;
  return `M ${x0.toFixed(3)} ${y0.toFixed(3)} A ${r} ${r} 0 ${large} ${sweep} ${x1.toFixed(3)} ${y1.toFixed(3)}`;
}

/** A knob with its caption below and the value readout under it. */
export function knob(caption: string, fillFrom: FillOrigin, size: "large" | "small" = "large"): { element: HTMLElement; view: SliderView } {
  const face = svg("svg", { viewBox: "0 0 40 40", class: "knob-face", "aria-hidden": "true" });
  const start = -knobSweep / 2;
  const track = svg("path", { class: "knob-track", d: arcPath(start, start + knobSweep, knobRadius) });
  const fill = svg("path", { class: "knob-fill" });
  const cap = svg("circle", { class: "knob-cap", cx: 20, cy: 20, r: 11 });
  const pointer = svg("line", { class: "knob-pointer", x1: 20, y1: 20, x2: 20, y2: 11 });
  face.append(track, fill, cap, pointer);
  const readout = h("span", { class: "readout" });
  const element = h("div", { class: `knob ${size}` }, [face, h("span", { class: "caption" }, [caption]), readout]);

  const view: SliderView = {
    draw(_value, position, range, text) {
      const origin = originOf(fillFrom, range);
      const a0 = start + knobSweep * Math.min(origin, position);
      const a1 = start + knobSweep * Math.max(origin, position);
      fill.setAttribute("d", arcPath(a0, a1, knobRadius));
      const angle = start + knobSweep * position;
      pointer.setAttribute("transform", `rotate(${angle.toFixed(2)} 20 20)`);
      readout.textContent = text;
    },
  };
  return { element, view };
}

/** A slim horizontal bar with the caption on the left and the value on the right. */
export function valueBar(caption: string, fillFrom: FillOrigin): { element: HTMLElement; view: SliderView } {
  const fillBar = h("span", { class: "bar-fill" });
  const readout = h("span", { class: "readout" });
  const element = h("div", { class: "bar" }, [
    fillBar,
    h("span", { class: "bar-text" }, [h("span", { class: "caption" }, [caption]), readout]),
  ]);
  const view: SliderView = {
    draw(_value, position, range, text) {
      const origin = originOf(fillFrom, range);
      const lo = Math.min(origin, position);
      const hi = Math.max(origin, position);
      fillBar.style.left = `${(lo * 100).toFixed(3)}%`;
      fillBar.style.width = `${((hi - lo) * 100).toFixed(3)}%`;
      element.classList.toggle("bipolar", origin > 0);
      element.style.setProperty("--origin", `${(origin * 100).toFixed(3)}%`);
      readout.textContent = text;
    },
  };
  return { element, view };
}

/** One button per whole value of the range (the chord slots 1 to 8). */
export function segmentRow(count: number): { element: HTMLElement; view: SliderView } {
  const element = h("div", { class: "segments" });
  const segments: HTMLElement[] = [];
  for (let i = 1; i <= count; ++i) {
    const segment = h("span", { class: "segment", "data-slot": i }, [String(i)]);
    segments.push(segment);
    element.append(segment);
  }
  const view: SliderView = {
    draw(value) {
      const selected = Math.round(value);
      segments.forEach((segment, i) => segment.classList.toggle("selected", i + 1 === selected));
    },
  };
  return { element, view };
}

/** A two-way (or more) switch of named choices for a stepped value from 0 (the Engine choice). */
export function choiceSwitch(labels: readonly string[]): { element: HTMLElement; view: SliderView } {
  const element = h("div", { class: "segments choices" });
  const segments = labels.map((label, i) => h("span", { class: "segment", "data-choice": i }, [label]));
  element.append(...segments);
  const view: SliderView = {
    draw(value) {
      const selected = Number.isFinite(value) ? Math.round(value) : -1;
      segments.forEach((segment, i) => segment.classList.toggle("selected", i === selected));
    },
  };
  return { element, view };
}

/**
 * A choice of many named values shown one at a time, with arrows either side that step through
 * them (the Tuning choice); `step` moves by -1 or +1.
 */
export function choiceStepper(labels: readonly string[], step: (delta: number) => void): { element: HTMLElement; view: SliderView } {
  const before = h("span", { class: "stepper-arrow", "data-step": "-1", "aria-hidden": "true" }, ["\u2039"]);
  const after = h("span", { class: "stepper-arrow", "data-step": "1", "aria-hidden": "true" }, ["\u203a"]);
  const text = h("span", { class: "stepper-value" });
  const element = h("div", { class: "stepper" }, [before, text, after]);
  for (const arrow of [before, after]) {
    // An arrow is a button of its own, not the start of a drag (which would capture the pointer
    // and take the click from it); the control still gets the keys.
    arrow.addEventListener("pointerdown", (event) => {
      event.stopPropagation();
      element.focus({ preventScroll: true });
    });
    arrow.addEventListener("click", () => step(Number(arrow.dataset.step)));
  }
  const view: SliderView = {
    draw(value) {
      const i = Number.isFinite(value) ? Math.round(value) : -1;
      text.textContent = labels[i] ?? "-";
      before.classList.toggle("end", i <= 0);
      after.classList.toggle("end", i >= labels.length - 1);
    },
  };
  return { element, view };
}
