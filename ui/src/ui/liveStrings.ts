// What each string does right now, from the plug-in's "stringStates" events: whether it sounds,
// its level (a meter with a peak mark) and the pitch its delay gives (note, cents, Hz).

import { h } from "../dom";
import { dbToPosition, PeakMeter } from "../lib/meter";
import { formatCentsOffset, formatFrequency, readPitch } from "../lib/pitch";
import type { LiveState } from "../lib/live";

export interface LiveStringView {
  element: HTMLElement;
  show(state: LiveState["strings"][number], nowMs: number): void;
  /** Lets the meter fall while no event comes; true while it still moves. */
  advance(nowMs: number): boolean;
}

const setText = (e: HTMLElement, text: string) => {
  if (e.textContent !== text) e.textContent = text;
};

export function liveStringView(n: number): LiveStringView {
  const fill = h("span", { class: "meter-fill" });
  const peak = h("span", { class: "meter-peak" });
  const meter = h("div", { class: "meter", role: "meter", "aria-label": `String ${n} level`, "aria-valuemin": -60, "aria-valuemax": 0, "aria-valuenow": -60 }, [fill, peak]);
  const note = h("span", { class: "live-note" }, ["-"]);
  const cents = h("span", { class: "live-cents" });
  const freq = h("span", { class: "live-freq" }, ["-"]);
  const element = h("div", { class: "live", "data-live": n, "data-sounding": "false" }, [
    meter,
    h("div", { class: "live-pitch" }, [note, cents]),
    freq,
  ]);
  const ballistics = new PeakMeter();
  let shownBar = -1;
  let shownPeak = -1;

  const drawMeter = () => {
    const bar = Math.round(dbToPosition(ballistics.barDb) * 1000) / 10;
    const top = Math.round(dbToPosition(ballistics.peakDb) * 1000) / 10;
    if (bar !== shownBar) {
      fill.style.width = `${bar}%`;
      meter.setAttribute("aria-valuenow", ballistics.barDb.toFixed(1));
      shownBar = bar;
    }
    if (top !== shownPeak) {
      peak.style.left = `${top}%`;
      peak.hidden = top <= 0;
      shownPeak = top;
    }
  };

  return {
    element,
    show(state, nowMs) {
      ballistics.update(state.level, nowMs);
      drawMeter();
      const sounding = state.sounding ? "true" : "false";
      if (element.dataset.sounding !== sounding) element.dataset.sounding = sounding;
      const pitch = readPitch(state.frequency);
      setText(note, pitch?.name ?? "-");
      setText(cents, pitch === null ? "" : formatCentsOffset(pitch.cents));
      cents.classList.toggle("off", pitch !== null && Math.abs(pitch.cents) >= 10);
      setText(freq, formatFrequency(state.frequency));
      element.dataset.frequency = String(state.frequency);
    },
    advance(nowMs) {
      ballistics.advance(nowMs);
      drawMeter();
      return ballistics.moving;
    },
  };
}

/**
 * Feeds the views; when the events stop (the plug-in paused them), the meters still fall to rest
 * by themselves, then nothing runs until the next event.
 */
export function liveStringsDriver(views: readonly LiveStringView[]): (state: LiveState) => void {
  let lastEvent = 0;
  let timer = 0;
  const idleMs = 150;
  const tick = () => {
    timer = 0;
    const now = performance.now();
    if (now - lastEvent < idleMs) {
      timer = window.setTimeout(tick, idleMs);
      return;
    }
    let moving = false;
    for (const v of views) moving = v.advance(now) || moving;
    if (moving) timer = window.setTimeout(tick, 33);
  };
  return (state) => {
    lastEvent = performance.now();
    state.strings.forEach((s, i) => views[i]?.show(s, lastEvent));
    if (timer === 0) timer = window.setTimeout(tick, idleMs);
  };
}
