// A list drawn by the page (the presets; the Tuning panel's scales): a button that shows the item
// in use and opens a list of the items (factory presets marked, in their own group), read again
// from the plug-in each time it opens. Keys: Up/Down to move, Enter or Space to choose, Escape to
// close.

import { boxIn, h, overlayLayer } from "../dom";
import type { PresetGroups } from "../lib/presets";

export interface PresetMenuHandlers {
  /** Reads the list again; the menu opens once it has. */
  refresh(): Promise<void>;
  choose(name: string): void;
  /** Absent when the plug-in cannot restore the factory presets. */
  restore?: () => void;
}

/** How a list names itself; the presets' by default. */
export interface MenuWords {
  /** data-action of the button, and the prefix of the ids. */
  action: string;
  /** The prefix of the classes ("preset": preset-popup, preset-option, ...). */
  kind: string;
  label: string;
  noItems: string;
  choose: string;
  emptyList: string;
  tip: string;
}

const presetWords: MenuWords = {
  action: "preset-list",
  kind: "preset",
  label: "Preset",
  noItems: "No presets",
  choose: "Choose a preset",
  emptyList: "No presets in the preset folder",
  tip: "The presets in the preset folder",
};

export interface PresetMenu {
  button: HTMLButtonElement;
  popup: HTMLElement;
  /** Draws the list and the button's text. */
  render(groups: PresetGroups, factoryKnown: boolean, current: string): void;
  close(): void;
}

export function presetMenu(app: HTMLElement, handlers: PresetMenuHandlers, words: MenuWords = presetWords): PresetMenu {
  const label = h("span", { class: `${words.kind}-current menu-current` });
  const button = h(
    "button",
    {
      type: "button",
      class: `${words.kind}-list menu-button`,
      "data-action": words.action,
      "aria-haspopup": "listbox",
      "aria-expanded": "false",
      "aria-label": words.label,
    },
    [label, h("span", { class: "menu-arrow", "aria-hidden": "true" })],
  );
  const list = h("div", {
    class: `${words.kind}-options menu-options`,
    role: "listbox",
    tabindex: -1,
    "aria-label": words.label,
    id: `${words.action}-options`,
  });
  const restore = h("button", { type: "button", class: "preset-restore", "data-action": "preset-restore" }, ["Restore factory presets"]);
  const popup = h("div", { class: `${words.kind}-popup menu-popup`, "data-open": "false" }, [list]);
  if (handlers.restore !== undefined) popup.append(restore);
  popup.hidden = true;
  overlayLayer(app).append(popup);

  let options: HTMLElement[] = [];
  let active = -1;
  let open = false;
  let opening = 0;

  const setActive = (i: number) => {
    if (options.length === 0) return;
    active = Math.max(0, Math.min(options.length - 1, i));
    options.forEach((o, k) => o.classList.toggle("active", k === active));
    list.setAttribute("aria-activedescendant", options[active].id);
    options[active].scrollIntoView({ block: "nearest" });
  };

  const render = (groups: PresetGroups, factoryKnown: boolean, current: string) => {
    const all = [...groups.factory, ...groups.user];
    label.textContent = all.length === 0 ? words.noItems : all.includes(current) ? current : words.choose;
    button.classList.toggle("placeholder", !all.includes(current));
    // The tooltip holds the whole text, also where the button has room for only a part of it.
    button.dataset.tip = all.includes(current) ? current : `${label.textContent}: ${words.tip}`;
    button.disabled = all.length === 0 && handlers.restore === undefined;
    const option = (name: string, factory: boolean) =>
      h(
        "div",
        {
          class: `${words.kind}-option menu-option`,
          role: "option",
          id: `${words.action}-option-${all.indexOf(name)}`,
          [`data-${words.kind}`]: name,
          "data-item": name,
          "data-factory": factory ? "true" : "false",
          "aria-selected": name === current ? "true" : "false",
          "data-tip": name,
        },
        [
          h("span", { class: `${words.kind}-option-name menu-option-name` }, [name]),
          ...(factory ? [h("span", { class: "factory-mark" }, ["factory"])] : []),
        ],
      );
    const children: HTMLElement[] = [];
    const group = (title: string, key: string, names: string[], factory: boolean) => {
      if (names.length === 0) return;
      children.push(h("div", { class: `${words.kind}-group menu-group`, role: "presentation", "data-group": key }, [title]));
      children.push(...names.map((n) => option(n, factory)));
    };
    if (factoryKnown && groups.factory.length > 0) {
      group("Factory", "factory", groups.factory, true);
      group("User", "user", groups.user, false);
    } else {
      children.push(...groups.user.map((n) => option(n, false)));
    }
    if (all.length === 0) children.push(h("div", { class: "menu-empty", role: "presentation" }, [words.emptyList]));
    list.replaceChildren(...children);
    options = [...list.querySelectorAll<HTMLElement>("[role=option]")];
    if (open) setActive(Math.max(0, all.indexOf(current)));
  };

  const place = () => {
    const b = boxIn(app, button);
    const width = Math.max(b.width, 220);
    popup.style.left = `${Math.max(4, Math.min(app.offsetWidth - width - 4, b.left))}px`;
    popup.style.top = `${b.top + b.height + 2}px`;
    popup.style.width = `${width}px`;
    popup.style.maxHeight = `${app.offsetHeight - (b.top + b.height) - 10}px`;
  };

  const close = (focusButton = false) => {
    if (!open) return;
    open = false;
    ++opening;
    popup.hidden = true;
    popup.dataset.open = "false";
    button.setAttribute("aria-expanded", "false");
    if (focusButton) button.focus();
  };

  const show = () => {
    if (open) return;
    const ticket = ++opening;
    button.setAttribute("aria-busy", "true");
    void handlers.refresh().then(() => {
      button.removeAttribute("aria-busy");
      if (ticket !== opening) return;
      open = true;
      popup.hidden = false;
      popup.dataset.open = "true";
      button.setAttribute("aria-expanded", "true");
      place();
      const selected = options.findIndex((o) => o.getAttribute("aria-selected") === "true");
      list.focus();
      setActive(selected >= 0 ? selected : 0);
    });
  };

  const chooseActive = () => {
    const name = options[active]?.dataset.item;
    close(true);
    if (name !== undefined) handlers.choose(name);
  };

  button.addEventListener("click", () => (open ? close() : show()));
  button.addEventListener("keydown", (event) => {
    if (event.key === "ArrowDown" || event.key === "ArrowUp") {
      event.preventDefault();
      show();
    }
  });
  list.addEventListener("keydown", (event) => {
    const moves: Record<string, number> = {
      ArrowDown: active + 1,
      ArrowUp: active - 1,
      Home: 0,
      End: options.length - 1,
      PageDown: active + 8,
      PageUp: active - 8,
    };
    if (event.key in moves) {
      event.preventDefault();
      setActive(moves[event.key]);
    } else if (event.key === "Enter" || event.key === " ") {
      event.preventDefault();
      chooseActive();
    } else if (event.key === "Escape") {
      event.preventDefault();
      event.stopPropagation();
      close(true);
    } else if (event.key === "Tab") {
      close();
    }
  });
  list.addEventListener("click", (event) => {
    const target = event.target instanceof Element ? event.target.closest<HTMLElement>("[role=option]") : null;
    if (target === null) return;
    setActive(options.indexOf(target));
    chooseActive();
  });
  restore.addEventListener("click", () => {
    close(true);
    handlers.restore?.();
  });
  restore.addEventListener("keydown", (event) => {
    if (event.key === "Escape") {
      event.preventDefault();
      close(true);
    }
  });
  // A press anywhere else closes the list.
  document.addEventListener(
    "pointerdown",
    (event) => {
      if (open && event.target instanceof Node && !popup.contains(event.target) && !button.contains(event.target)) close();
    },
    { capture: true },
  );
  popup.addEventListener("focusout", (event) => {
    const to = event.relatedTarget;
    if (open && !(to instanceof Node && (popup.contains(to) || button.contains(to)))) close();
  });
  window.addEventListener("resize", () => close());

  return { button, popup, render, close: () => close() };
}
