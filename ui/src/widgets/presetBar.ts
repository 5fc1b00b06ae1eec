// The preset bar: list (sorted by name, factory presets apart from the user's), load,
// previous/next in the order shown, save under a typed name and delete after a confirmation, and
// a mark when the values were changed after the preset was loaded. Every command is followed by a
// fresh "getAllPresets".

import { callNative, hasNativeFunction } from "../bridge";
import { h } from "../dom";
import {
  cleanPresetName,
  groupPresets,
  nextPresetName,
  parseFactoryNames,
  parsePresetList,
  previousPresetName,
  shownOrder,
  type PresetGroups,
} from "../lib/presets";

/** What the bar needs to tell whether the values still are those of the loaded preset. */
export interface ValueWatch {
  /** The current values of every control, as one comparable text. */
  read(): string;
  /** Calls `listener` after any control's value changed, saying whether the page's user made it. */
  subscribe(listener: (source: "page" | "plugin") => void): void;
}

export const factoryPresetsFunction = "getFactoryPresetNames";
export const currentPresetFunction = "getCurrentPresetName";

/** After a load, values that keep arriving within this time still belong to the load. */
const loadSettleMs = 200;

export function presetBar(watch: ValueWatch): HTMLElement {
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
  let pendingConfirm: (() => Promise<void>) | null = null;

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
  const select = h("select", { "data-action": "preset-list", "aria-label": "Preset" });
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
    placeholder: "New preset name",
    maxlength: 64,
    spellcheck: "false",
    autocomplete: "off",
    "aria-label": "Preset name",
  });
  const save = h("button", { type: "button", "data-action": "preset-save", "data-tip": "Save the current sound under this name" }, [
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

  const bar = h("div", { class: "preset-bar", "data-busy": "false" }, [prev, select, modified, next, name, save, remove, confirmBox]);

  const showModified = () => {
    const changed = current !== "" && list.includes(current) && loaded !== null && (editedWhileLoading || watch.read() !== loaded);
    modified.hidden = !changed;
    modified.dataset.modified = changed ? "true" : "false";
    select.setAttribute("aria-label", changed ? "Preset (changed since loaded)" : "Preset");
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
    select.replaceChildren();
    if (list.length === 0) {
      select.append(h("option", { value: "", disabled: true, selected: true }, ["No presets"]));
      select.disabled = true;
    } else {
      select.disabled = false;
      if (!list.includes(current)) select.append(h("option", { value: "", disabled: true, selected: true }, ["Choose a preset"]));
      const option = (preset: string) => h("option", { value: String(list.indexOf(preset)) }, [preset]);
      if (factoryNames === null || groups.factory.length === 0) {
        list.forEach((preset) => select.append(option(preset)));
      } else {
        select.append(h("optgroup", { label: "Factory", "data-group": "factory" }, groups.factory.map(option)));
        if (groups.user.length > 0) select.append(h("optgroup", { label: "User", "data-group": "user" }, groups.user.map(option)));
      }
      const index = list.indexOf(current);
      select.value = index >= 0 ? String(index) : "";
    }
    prev.disabled = next.disabled = list.length === 0;
    remove.disabled = !list.includes(current);
    save.disabled = cleanPresetName(name.value) === null;
    name.classList.toggle("invalid", name.value.trim().length > 0 && save.disabled);
    showModified();
  };

  const refreshList = async () => {
    groups = groupPresets(parsePresetList(await callNative("getAllPresets", [])), factoryNames);
    list = shownOrder(groups);
    render();
  };

  const load = async (preset: string) => {
    current = preset;
    loaded = null;
    window.clearTimeout(settleTimer);
    settleTimer = 0;
    settling = true;
    editedWhileLoading = false;
    await callNative("loadPreset", [preset]);
    takeSnapshot(true);
    await refreshList();
  };

  const ask = (text: string, confirmLabel: string, action: () => Promise<void>) => {
    question.textContent = text;
    yes.textContent = confirmLabel;
    pendingConfirm = action;
    confirmBox.hidden = false;
    no.focus();
  };
  const closeQuestion = () => {
    pendingConfirm = null;
    confirmBox.hidden = true;
  };

  select.addEventListener("change", () => {
    const preset = list[Number(select.value)];
    if (preset === undefined || select.value === "") return;
    void run(() => load(preset));
  });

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

  const saveAs = (preset: string) =>
    run(async () => {
      await callNative("savePreset", [preset]);
      current = preset;
      takeSnapshot(false);
      name.value = "";
      await refreshList();
    });

  const requestSave = () => {
    const preset = cleanPresetName(name.value);
    if (preset === null) return;
    if (list.includes(preset)) ask(`Replace \u201c${preset}\u201d?`, "Replace", () => saveAs(preset));
    else void saveAs(preset);
  };
  save.addEventListener("click", requestSave);
  name.addEventListener("input", render);
  name.addEventListener("keydown", (event) => {
    if (event.key === "Enter") {
      event.preventDefault();
      requestSave();
    }
  });

  remove.addEventListener("click", () => {
    const preset = current;
    if (!list.includes(preset)) return;
    ask(`Delete \u201c${preset}\u201d?`, "Delete", () =>
      run(async () => {
        await callNative("deletePreset", [preset]);
        current = "";
        loaded = null;
        settling = false;
        await refreshList();
      }),
    );
  });

  yes.addEventListener("click", () => {
    const action = pendingConfirm;
    closeQuestion();
    if (action !== null) void action();
  });
  no.addEventListener("click", closeQuestion);
  confirmBox.addEventListener("keydown", (event) => {
    if (event.key === "Escape") {
      event.preventDefault();
      closeQuestion();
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
