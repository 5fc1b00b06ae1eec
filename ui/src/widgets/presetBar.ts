// The preset bar: list (sorted by name, factory presets apart from the user's, read again each time
// it opens), load, previous/next in the order shown, save under a typed name, delete after a
// confirmation (two for a factory preset), restore the factory presets, and a mark when the values
// were changed after the preset was loaded. Every command is followed by a fresh "getAllPresets",
// and every outcome is said next to the bar: what was done, or why not.

import { callNative, hasNativeFunction } from "../bridge";
import { h } from "../dom";
import { nameRefusal, readOutcome, savedText, type CommandOutcome } from "../lib/answers";
import {
  groupPresets,
  nextPresetName,
  parseFactoryNames,
  parsePresetList,
  previousPresetName,
  shownOrder,
  type PresetGroups,
} from "../lib/presets";
import { notice, type NoticeKind } from "./notice";
import { presetMenu } from "./presetMenu";

/** What the bar needs to tell whether the values still are those of the loaded preset. */
export interface ValueWatch {
  /** The current values of every control, as one comparable text. */
  read(): string;
  /** Calls `listener` after any control's value changed, saying whether the page's user made it. */
  subscribe(listener: (source: "page" | "plugin") => void): void;
}

export const factoryPresetsFunction = "getFactoryPresetNames";
export const currentPresetFunction = "getCurrentPresetName";
export const restoreFunction = "restoreFactoryPresets";

/** After a load, values that keep arriving within this time still belong to the load. */
const loadSettleMs = 200;

export function presetBar(watch: ValueWatch, app: HTMLElement): HTMLElement {
  let groups: PresetGroups = { factory: [], user: [] };
  let list: string[] = [];
  let factoryNames: Set<string> | null = null;
  // The preset the page last loaded or saved; "" when it does not know one.
  let current = "";
  // The values right after that load or save; null while they are still arriving.
  let loaded: string | null = null;
  let settleTimer = 0;
  // The user moved a control while a load's values were still arriving.
  let editedWhileLoading = false;
  let pendingConfirm: (() => void) | null = null;
  const canRestore = hasNativeFunction(restoreFunction);
  const q = (name: string) => `\u201c${name}\u201d`;

  const prev = h(
    "button",
    { type: "button", class: "icon", "data-action": "preset-previous", "data-tip": "Previous preset", "aria-label": "Previous preset" },
    ["\u2039"],
  );
  const next = h(
    "button",
    { type: "button", class: "icon", "data-action": "preset-next", "data-tip": "Next preset", "aria-label": "Next preset" },
    ["\u203a"],
  );
  const modified = h(
    "span",
    {
      class: "preset-modified",
      id: "preset-modified",
      "data-modified": "false",
      "aria-label": "Changed since loaded",
      "data-tip": "Changed since the preset was loaded or saved",
    },
    ["edited"],
  );
  modified.hidden = true;
  const name = h("input", {
    type: "text",
    "data-action": "preset-name",
    placeholder: "Name",
    spellcheck: "false",
    autocomplete: "off",
    "aria-label": "Name to save the preset under",
    "data-tip": "Name to save the current sound under",
  });
  const save = h("button", { type: "button", "data-action": "preset-save", "data-tip": "Save the current sound under the typed name" }, [
    "Save",
  ]);
  const remove = h(
    "button",
    { type: "button", class: "danger", "data-action": "preset-delete", "data-tip": "Delete the selected preset" },
    ["Delete"],
  );

  const question = h("span", { class: "question" });
  const yes = h("button", { type: "button", class: "danger", "data-action": "preset-confirm" }, ["Delete"]);
  const no = h("button", { type: "button", "data-action": "preset-cancel" }, ["Cancel"]);
  const confirmBox = h("div", { class: "confirm", role: "alertdialog", "aria-live": "assertive" }, [question, yes, no]);
  confirmBox.hidden = true;

  const menu = presetMenu(app, {
    refresh: () => run(refreshList),
    choose: (preset) => void run(() => load(preset)),
    restore: canRestore ? () => askRestore() : undefined,
  });
  const bar = h("div", { class: "preset-bar", "data-busy": "false" }, [prev, menu.button, modified, next, name, save, remove, confirmBox]);
  const message = notice(app, bar, "below", "preset-notice");
  const say = (text: string, kind: NoticeKind) => message.show(text, kind);
  /** Says a command's failure; true when it failed. */
  const sayFailure = (outcome: CommandOutcome, what: string) => {
    if (outcome.kind === "failed") say(`${what}: ${outcome.reason}`, "failed");
    else if (outcome.kind === "silent") say(`${what}: the plug-in did not answer`, "failed");
    else return false;
    return true;
  };

  const showModified = () => {
    const changed = current !== "" && list.includes(current) && loaded !== null && (editedWhileLoading || watch.read() !== loaded);
    modified.hidden = !changed;
    modified.dataset.modified = changed ? "true" : "false";
    menu.button.setAttribute("aria-label", changed ? "Preset (changed since loaded)" : "Preset");
  };
  // From a load's start until its values are taken as the preset's.
  let settling = false;
  const take = () => {
    settleTimer = 0;
    settling = false;
    loaded = watch.read();
    showModified();
  };
  const takeLater = () => {
    window.clearTimeout(settleTimer);
    settleTimer = window.setTimeout(take, loadSettleMs);
  };
  /** The values now are the preset's: at once after a save, once the load's values came for a load. */
  const takeSnapshot = (waitForValues: boolean) => {
    if (waitForValues) return takeLater();
    window.clearTimeout(settleTimer);
    editedWhileLoading = false;
    take();
  };
  watch.subscribe((source) => {
    if (settling) {
      if (source === "page") editedWhileLoading = true;
      // After the load's answer, each value that still arrives restarts the wait.
      if (settleTimer !== 0) takeLater();
      return;
    }
    showModified();
  });

  // Commands run one after another, each to its end.
  let queue: Promise<void> = Promise.resolve();
  let running = 0;
  const run = (task: () => Promise<void>) => {
    ++running;
    bar.dataset.busy = "true";
    queue = queue
      .then(task)
      .catch(() => {})
      .finally(() => {
        if (--running === 0) bar.dataset.busy = "false";
      });
    return queue;
  };

  const render = () => {
    menu.render(groups, factoryNames !== null, current);
    prev.disabled = next.disabled = list.length === 0;
    remove.disabled = !list.includes(current);
    remove.dataset.tip = list.includes(current) ? `Delete ${q(current)}` : "Choose a preset to delete";
    const typed = name.value;
    const refusal = typed.trim() === "" ? null : nameRefusal(typed);
    save.disabled = typed.trim() === "" || refusal !== null;
    save.dataset.tip = refusal ?? (save.disabled ? "Type a name first" : `Save the current sound as ${q(typed.trim())}`);
    name.classList.toggle("invalid", refusal !== null);
    name.setAttribute("aria-invalid", refusal !== null ? "true" : "false");
    showModified();
  };

  const refreshList = async () => {
    groups = groupPresets(parsePresetList(await callNative("getAllPresets", [])), factoryNames);
    list = shownOrder(groups);
    render();
  };

  const load = async (preset: string) => {
    const before = { current, loaded };
    current = preset;
    loaded = null;
    window.clearTimeout(settleTimer);
    settleTimer = 0;
    settling = true;
    editedWhileLoading = false;
    const outcome = readOutcome("loadPreset", await callNative("loadPreset", [preset]));
    await refreshList();
    const vanished = !list.includes(preset);
    if (outcome.kind === "done" && !vanished) {
      takeSnapshot(true);
      message.hide();
      return;
    }
    // Nothing was loaded: the page goes on showing what it showed.
    settling = false;
    current = vanished && before.current === preset ? "" : before.current;
    loaded = before.loaded;
    render();
    if (vanished) say(`${q(preset)} is no longer in the preset folder (deleted or renamed elsewhere)`, "failed");
    else sayFailure(outcome, `Could not load ${q(preset)}`);
  };

  const ask = (text: string, confirmLabel: string, action: () => void) => {
    question.textContent = text;
    yes.textContent = confirmLabel;
    pendingConfirm = action;
    confirmBox.hidden = false;
    bar.classList.add("asking");
    no.focus();
  };
  const closeQuestion = () => {
    pendingConfirm = null;
    confirmBox.hidden = true;
    bar.classList.remove("asking");
  };

  // The arrows go to the neighbour in the order the list shows, loaded by name: the plug-in's own
  // next/previous follow its folder's order, which is not the one shown here.
  const step = (forward: boolean) =>
    run(async () => {
      await refreshList();
      const target = forward ? nextPresetName(list, current) : previousPresetName(list, current);
      if (target !== null) await load(target);
    });
  prev.addEventListener("click", () => void step(false));
  next.addEventListener("click", () => void step(true));

  const saveAs = (typed: string) =>
    run(async () => {
      const outcome = readOutcome("savePreset", await callNative("savePreset", [typed.trim()]));
      if (sayFailure(outcome, `Could not save ${q(typed.trim())}`)) {
        await refreshList();
        return;
      }
      // The name as the plug-in saved it (it may cut or change what was typed). A plug-in that
      // answers done without saving still names the preset in use before: that is no new name.
      const before = current;
      const named = hasNativeFunction(currentPresetFunction) ? await callNative(currentPresetFunction, []) : undefined;
      const renamed = typeof named === "string" && named !== "" && (named !== before || named === typed.trim());
      const saved = renamed ? named : typed.trim();
      await refreshList();
      if (!list.includes(saved)) {
        say(`Could not save ${q(saved)}: it is not in the preset folder afterwards`, "failed");
        return;
      }
      current = saved;
      takeSnapshot(false);
      name.value = "";
      render();
      say(savedText(typed, saved), "done");
    });

  const requestSave = () => {
    const typed = name.value;
    const refusal = nameRefusal(typed);
    if (refusal !== null) {
      say(refusal, "failed");
      return;
    }
    const preset = typed.trim();
    const replacing = list.includes(preset);
    const factory = factoryNames?.has(preset) === true;
    if (replacing) ask(`Replace ${factory ? "the factory preset " : ""}${q(preset)}?`, "Replace", () => void saveAs(typed));
    else void saveAs(typed);
  };
  save.addEventListener("click", requestSave);
  name.addEventListener("input", () => {
    render();
    const refusal = name.value.trim() === "" ? null : nameRefusal(name.value);
    if (refusal !== null) say(refusal, "failed");
    else if (message.element.dataset.kind === "failed") message.hide();
  });
  name.addEventListener("keydown", (event) => {
    if (event.key === "Enter") {
      event.preventDefault();
      requestSave();
    } else if (event.key === "Escape") {
      // Escape leaves the field (its text stays), so the keys reach the page again.
      event.preventDefault();
      message.hide();
      name.blur();
    }
  });

  const deleteNow = (preset: string) =>
    run(async () => {
      const outcome = readOutcome("deletePreset", await callNative("deletePreset", [preset]));
      await refreshList();
      if (sayFailure(outcome, `Could not delete ${q(preset)}`)) return;
      if (list.includes(preset)) {
        say(`Could not delete ${q(preset)}: it is still in the preset folder`, "failed");
        return;
      }
      current = "";
      loaded = null;
      settling = false;
      render();
      say(`Deleted ${q(preset)}`, "done");
    });

  remove.addEventListener("click", () => {
    const preset = current;
    if (!list.includes(preset)) return;
    if (factoryNames?.has(preset) !== true) {
      ask(`Delete ${q(preset)}?`, "Delete", () => void deleteNow(preset));
      return;
    }
    // A factory preset is asked for twice, the second time saying how it comes back.
    ask(`Delete the factory preset ${q(preset)}?`, "Delete", () =>
      ask(
        canRestore ? `Sure? Only Restore factory presets brings it back` : `Sure? It cannot be brought back from here`,
        "Delete it",
        () => void deleteNow(preset),
      ),
    );
  });

  const askRestore = () =>
    ask("Write the factory presets back? Your own presets stay", "Restore", () =>
      run(async () => {
        const outcome = readOutcome(restoreFunction, await callNative(restoreFunction, []));
        await refreshList();
        if (!sayFailure(outcome, "Could not restore the factory presets")) say("Factory presets restored", "done");
      }),
    );

  yes.addEventListener("click", () => {
    const action = pendingConfirm;
    closeQuestion();
    if (action !== null) action();
    // A second question keeps the focus on its safe answer; otherwise the bar gets it back.
    if (confirmBox.hidden) menu.button.focus();
  });
  no.addEventListener("click", () => {
    closeQuestion();
    menu.button.focus();
  });
  confirmBox.addEventListener("keydown", (event) => {
    if (event.key === "Escape") {
      event.preventDefault();
      closeQuestion();
      menu.button.focus();
    }
  });

  render();
  void run(async () => {
    if (hasNativeFunction(factoryPresetsFunction)) factoryNames = parseFactoryNames(await callNative(factoryPresetsFunction, []));
    // A page opened again (a new editor) learns the preset in use from the plug-in; its values
    // are taken as the preset's once the controls' values have arrived.
    if (hasNativeFunction(currentPresetFunction)) {
      const named = await callNative(currentPresetFunction, []);
      if (typeof named === "string" && named !== "" && current === "") {
        current = named;
        settling = true;
        takeSnapshot(true);
      }
    }
    await refreshList();
  });
  return bar;
}
