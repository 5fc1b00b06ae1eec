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

/**
 * How finely a meter is drawn: steps of the bar's 0..1 position, one device pixel of the meter as
 * shown (the page is scaled to the window), so that a tick that would not move a bar's edge by a
 * whole pixel changes nothing on the page and draws no frame (each frame the web view draws costs
 * far more than the few pixels it changes).
 */
let meterSteps = 100;

export function setMeterSteps(steps: number): void {
  if (Number.isFinite(steps) && steps >= 20) meterSteps = Math.min(2000, Math.round(steps));
}

const quantise = (position: number) => Math.round(position * meterSteps) / meterSteps;

export function liveStringView(n: number): LiveStringView {
  const fill = h("span", { class: "meter-fill" });
  const peak = h("span", { class: "meter-peak" });
  const meter = h(
    "div",
    { class: "meter", role: "meter", "aria-label": `String ${n} level`, "aria-valuemin": -60, "aria-valuemax": 0, "aria-valuenow": -60 },
    [fill, peak],
  );
  const note = h("span", { class: "live-note" }, ["-"]);
  const cents = h("span", { class: "live-cents" });
  const freq = h("span", { class: "live-freq" }, ["-"]);
  // Against the tuning's own target pitch, shown once the plug-in says it (the cents above stay
  // against equal temperament).
  const tuningCents = h("span", { class: "live-tuning-cents" });
  const tuning = h("div", { class: "live-tuning", "data-tip": "Cents from the pitch the tuning asks for" }, [
    h("span", { class: "live-tuning-label" }, ["tuning"]),
    tuningCents,
  ]);
  tuning.hidden = true;
  const element = h("div", { class: "live", "data-live": n, "data-sounding": "false" }, [
    meter,
    h("div", { class: "live-pitch" }, [note, cents]),
    freq,
    tuning,
  ]);
  const ballistics = new PeakMeter();
  let shownBar = -1;
  let shownPeak = -1;
  let shownSounding = false;
  let shownFrequency = Number.NaN;
  let shownTuning: number | null | undefined = undefined;

  // Only what changed on screen is written: a bar or peak that stays on the same step, a text
  // that reads the same and an unchanged pitch leave the page as it is.
  const drawMeter = () => {
    const bar = quantise(dbToPosition(ballistics.barDb));
    const top = quantise(dbToPosition(ballistics.peakDb));
    if (bar !== shownBar) {
      fill.style.width = `${Math.round(bar * 1000) / 10}%`;
      meter.setAttribute("aria-valuenow", ballistics.barDb.toFixed(1));
      shownBar = bar;
    }
    if (top !== shownPeak) {
      peak.style.left = `${Math.round(top * 1000) / 10}%`;
      peak.hidden = top <= 0;
      shownPeak = top;
    }
  };

  return {
    element,
    show(state, nowMs) {
      ballistics.update(state.level, nowMs);
      drawMeter();
      if (state.sounding !== shownSounding) {
        element.dataset.sounding = state.sounding ? "true" : "false";
        shownSounding = state.sounding;
      }
      const t = state.tuningCents === null ? null : Math.round(state.tuningCents);
      if (t !== shownTuning) {
        tuning.hidden = t === null;
        if (t !== null) setText(tuningCents, formatCentsOffset(t));
        tuningCents.classList.toggle("off", t !== null && Math.abs(t) >= 10);
        shownTuning = t;
      }
      if (state.frequency === shownFrequency) return;
      shownFrequency = state.frequency;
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
