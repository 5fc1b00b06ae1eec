// The Tuning panel: the tuning choice, the Scala scale in use (name and description) and the
// import of a .scl file through the plug-in's file chooser, with its outcome said next to it: the
// scale imported, or why the file was refused.

import { h } from "../dom";
import { readOutcome } from "../lib/answers";
import { notice } from "./notice";
import { presetMenu, type PresetMenu } from "./presetMenu";
import { onAnyValueChanged } from "./valueEvents";

export interface TuningInfo {
  name: string;
  description: string;
  noteCount: number;
}

export interface TuningPanelLinks {
  /** The Tuning choice's control, or null when the plug-in has no such relay. */
  stepper: HTMLElement | null;
  /** The Tuning choice's value (NaN when unknown). */
  tuningIndex: () => number;
  call: (name: string, args: unknown[], timeoutMs?: number) => Promise<unknown>;
  has: (name: string) => boolean;
  listen: (eventId: string, listener: (payload: unknown) => void) => boolean;
}

/** Index of "Scala" among the Tuning choices. */
const scalaIndex = 4;
// The user may take a while in the file chooser.
const importTimeoutMs = 15 * 60 * 1000;

/** Reads {name, description, noteCount}; anything unusable reads as no scale. */
export function parseTuningInfo(value: unknown): TuningInfo {
  const o = value !== null && typeof value === "object" ? (value as Record<string, unknown>) : {};
  const text = (v: unknown) => (typeof v === "string" ? v.trim() : "");
  const count = typeof o.noteCount === "number" && Number.isInteger(o.noteCount) && o.noteCount > 0 ? o.noteCount : 0;
  return { name: text(o.name), description: text(o.description), noteCount: count };
}

export function tuningPanel(app: HTMLElement, links: TuningPanelLinks): HTMLElement {
  const name = h("div", { class: "scale-name", id: "scale-name" });
  const description = h("div", { class: "scale-description", id: "scale-description" });
  const head: HTMLElement[] = [
    h("div", { class: "panel-title", "data-tip": "Tunes the Refined strings; the Classic engine plays equal temperament only" }, [
      "Tuning",
    ]),
  ];
  const canImport = links.has("importScala");
  const importButton = h(
    "button",
    {
      type: "button",
      class: "small-button",
      "data-action": "tuning-import",
      "data-tip": "Import a Scala scale (.scl, with an optional .kbm keyboard map)",
    },
    ["Import"],
  );
  if (canImport) head.push(h("span", { class: "head-gap" }), importButton);
  const body: HTMLElement[] = [];
  if (links.stepper !== null) body.push(links.stepper);
  const knowsScale = links.has("getTuningInfo") || canImport;
  // With the Tunings folder's list, the scale's name is a list to choose another from.
  let scales: string[] = [];
  let menu: PresetMenu | null = null;
  if (links.has("getTunings") && links.has("loadTuning")) {
    menu = presetMenu(
      app,
      {
        refresh: async () => {
          const answer = await links.call("getTunings", []);
          scales = Array.isArray(answer) ? answer.filter((n): n is string => typeof n === "string" && n !== "") : [];
          show();
        },
        choose: (scale) => void loadScale(scale),
      },
      {
        action: "tuning-scales",
        kind: "scale",
        label: "Scala scale",
        noItems: "No Scala scale loaded",
        choose: "Choose a scale",
        emptyList: "No scales in the Tunings folder",
        tip: "The scales in the Tunings folder",
      },
    );
    menu.button.querySelector(".menu-current")?.setAttribute("id", "scale-name");
  }
  if (knowsScale) body.push(menu?.button ?? name, description);
  const element = h("div", { class: "panel tuning", "data-panel": "tuning" }, [
    h("div", { class: "panel-head" }, head),
    h("div", { class: "panel-body" }, body),
  ]);
  const message = notice(app, element, "below", "tuning-notice");

  let info: TuningInfo = { name: "", description: "", noteCount: 0 };
  const show = () => {
    const using = Math.round(links.tuningIndex()) === scalaIndex;
    menu?.render(
      { factory: [], user: info.name !== "" && !scales.includes(info.name) ? [...scales, info.name] : scales },
      false,
      info.name,
    );
    name.textContent = info.name === "" ? "No Scala scale loaded" : info.name;
    name.classList.toggle("none", info.name === "");
    const detail = info.name === "" ? "" : info.description !== "" ? info.description : `${info.noteCount} notes`;
    description.textContent = info.name === "" ? (canImport ? "Import one to tune by it" : "") : detail;
    element.dataset.scale = info.name === "" ? "none" : using ? "in-use" : "loaded";
    name.dataset.tip = info.name === "" ? "" : `${info.name} (${info.noteCount} notes)${using ? "" : ": choose Scala to tune by it"}`;
    description.dataset.tip = detail;
    if (info.name === "") delete name.dataset.tip;
    if (detail === "") delete description.dataset.tip;
  };
  const take = (value: unknown) => {
    info = parseTuningInfo(value);
    show();
  };
  links.listen("tuningChanged", take);
  if (links.has("getTuningInfo")) void links.call("getTuningInfo", []).then(take);
  // Whether the scale is in use follows the Tuning choice (redrawn only when that changes).
  let shownIndex = Number.NaN;
  onAnyValueChanged(() => {
    const index = Math.round(links.tuningIndex());
    if (index !== shownIndex) {
      shownIndex = index;
      show();
    }
  });
  show();

  const loadScale = async (scale: string) => {
    const outcome = readOutcome("loadTuning", await links.call("loadTuning", [scale]));
    if (outcome.kind === "failed") message.show(`Could not load \u201c${scale}\u201d: ${outcome.reason}`, "failed");
    else if (outcome.kind === "silent") message.show(`Could not load \u201c${scale}\u201d: the plug-in did not answer`, "failed");
    else {
      if (links.has("getTuningInfo")) take(await links.call("getTuningInfo", []));
      message.hide();
    }
  };

  let busy = false;
  importButton.addEventListener("click", () => {
    if (busy) return;
    busy = true;
    importButton.disabled = true;
    message.hide();
    void links.call("importScala", [], importTimeoutMs).then(async (answer) => {
      busy = false;
      importButton.disabled = false;
      const outcome = readOutcome("importScala", answer);
      if (outcome.kind === "cancelled") return;
      if (outcome.kind === "failed") {
        message.show(`Could not import: ${outcome.reason}`, "failed");
        return;
      }
      if (outcome.kind === "silent") {
        message.show("Could not import: the plug-in did not answer", "failed");
        return;
      }
      if (links.has("getTuningInfo")) take(await links.call("getTuningInfo", []));
      message.show(info.name === "" ? "Scale imported" : `Imported \u201c${info.name}\u201d (${info.noteCount} notes)`, "done");
    });
  });
  return element;
}
