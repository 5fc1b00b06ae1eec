// The preset bar: list, load, previous/next, save under a typed name and delete after a
// confirmation. Every command is followed by a fresh "getAllPresets".

import { callNative } from "../bridge";
import { h } from "../dom";
import { cleanPresetName, nextPresetName, parsePresetList, previousPresetName } from "../lib/presets";

export function presetBar(): HTMLElement {
  let list: string[] = [];
  // The preset the page last loaded or saved; "" when it does not know one.
  let current = "";
  let pendingConfirm: (() => Promise<void>) | null = null;

  const prev = h("button", { type: "button", class: "icon", "data-action": "preset-previous", title: "Previous preset", "aria-label": "Previous preset" }, ["\u2039"]);
  const next = h("button", { type: "button", class: "icon", "data-action": "preset-next", title: "Next preset", "aria-label": "Next preset" }, ["\u203a"]);
  const select = h("select", { "data-action": "preset-list", "aria-label": "Preset" });
  const name = h("input", {
    type: "text",
    "data-action": "preset-name",
    placeholder: "New preset name",
    maxlength: 64,
    spellcheck: "false",
    autocomplete: "off",
    "aria-label": "Preset name",
  });
  const save = h("button", { type: "button", "data-action": "preset-save", title: "Save the current sound under this name" }, ["Save"]);
  const remove = h("button", { type: "button", class: "danger", "data-action": "preset-delete", title: "Delete the selected preset" }, ["Delete"]);

  const question = h("span", { class: "question" });
  const yes = h("button", { type: "button", class: "danger", "data-action": "preset-confirm" }, ["Delete"]);
  const no = h("button", { type: "button", "data-action": "preset-cancel" }, ["Cancel"]);
  const confirmBox = h("div", { class: "confirm", role: "alertdialog", "aria-live": "assertive" }, [question, yes, no]);
  confirmBox.hidden = true;

  const bar = h("div", { class: "preset-bar", "data-busy": "false" }, [prev, select, next, name, save, remove, confirmBox]);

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
      list.forEach((preset, index) => select.append(h("option", { value: String(index) }, [preset])));
      const index = list.indexOf(current);
      select.value = index >= 0 ? String(index) : "";
    }
    prev.disabled = next.disabled = list.length === 0;
    remove.disabled = !list.includes(current);
    save.disabled = cleanPresetName(name.value) === null;
    name.classList.toggle("invalid", name.value.trim().length > 0 && save.disabled);
  };

  const refreshList = async () => {
    list = parsePresetList(await callNative("getAllPresets", []));
    render();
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
    void run(async () => {
      await callNative("loadPreset", [preset]);
      current = preset;
      await refreshList();
    });
  });

  const step = (fn: "loadNextPreset" | "loadPreviousPreset") =>
    run(async () => {
      const from = current;
      await callNative(fn, []);
      await refreshList();
      current = (fn === "loadNextPreset" ? nextPresetName(list, from) : previousPresetName(list, from)) ?? "";
      render();
    });
  prev.addEventListener("click", () => void step("loadPreviousPreset"));
  next.addEventListener("click", () => void step("loadNextPreset"));

  const saveAs = (preset: string) =>
    run(async () => {
      await callNative("savePreset", [preset]);
      current = preset;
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
  void run(refreshList);
  return bar;
}
