// The page's link to the plug-in: relay states and native functions of the page library, used only
// for what the plug-in announced in its initialisation data.

import { getNativeFunction, getSliderState, getToggleState } from "juce-framework-frontend-mirror";
import type { SliderState, ToggleState } from "juce-framework-frontend-mirror";

export type { SliderState, ToggleState };

type AnnouncedList = "__juce__sliders" | "__juce__toggles" | "__juce__functions";

interface JuceWindow {
  __JUCE__?: { initialisationData?: Partial<Record<AnnouncedList, unknown>> };
}

function announced(list: AnnouncedList, name: string): boolean {
  const names = (window as unknown as JuceWindow).__JUCE__?.initialisationData?.[list];
  return Array.isArray(names) && names.includes(name);
}

/** True when the plug-in announced a slider relay (or, with `toggle`, a toggle relay) named `id`. */
export function hasRelay(id: string, toggle = false): boolean {
  return announced(toggle ? "__juce__toggles" : "__juce__sliders", id);
}

/** The slider relay `id`, or null when the plug-in has none of that name. */
export function sliderRelay(id: string): SliderState | null {
  return announced("__juce__sliders", id) ? getSliderState(id) : null;
}

/** The toggle relay `id`, or null when the plug-in has none of that name. */
export function toggleRelay(id: string): ToggleState | null {
  return announced("__juce__toggles", id) ? getToggleState(id) : null;
}

const functions = new Map<string, (...args: unknown[]) => unknown>();

function nativeFunction(name: string): ((...args: unknown[]) => unknown) | null {
  if (!announced("__juce__functions", name)) return null;
  let f = functions.get(name);
  if (f === undefined) {
    f = getNativeFunction(name) as (...args: unknown[]) => unknown;
    functions.set(name, f);
  }
  return f;
}

/**
 * Calls a native function and settles with its answer, or with undefined when the function is
 * unknown or gives no answer within `timeoutMs`, so that a silent native side never blocks the page.
 */
export function callNative(name: string, args: unknown[], timeoutMs = 4000): Promise<unknown> {
  const f = nativeFunction(name);
  if (f === null) return Promise.resolve(undefined);
  return new Promise((resolve) => {
    const timer = window.setTimeout(() => resolve(undefined), timeoutMs);
    Promise.resolve(f(...args)).then(
      (result) => {
        window.clearTimeout(timer);
        resolve(result);
      },
      () => {
        window.clearTimeout(timer);
        resolve(undefined);
      },
    );
  });
}

/** Sends a diagnostic line to the plug-in; "dbgForJs" never answers, so nothing waits for it. */
export function debugLog(text: string): void {
  const f = nativeFunction("dbgForJs");
  if (f !== null) void f(text);
}

/** True when the plug-in announced the native function `name`. */
export function hasNativeFunction(name: string): boolean {
  return announced("__juce__functions", name);
}

interface JuceBackend {
  addEventListener?: (eventId: string, fn: (payload: unknown) => void) => unknown;
}

/** Listens to an event the plug-in sends; false when there is no native side to listen to. */
export function onNativeEvent(eventId: string, listener: (payload: unknown) => void): boolean {
  const backend = (window as unknown as { __JUCE__?: { backend?: JuceBackend } }).__JUCE__?.backend;
  if (typeof backend?.addEventListener !== "function") return false;
  backend.addEventListener(eventId, (payload) => {
    try {
      listener(payload);
    } catch (error) {
      debugLog(`event ${eventId} failed: ${String(error)}`);
    }
  });
  return true;
}
