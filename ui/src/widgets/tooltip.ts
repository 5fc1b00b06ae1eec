// Tooltips drawn by the page itself, for every element with a data-tip: placed inside the window
// and off every other control (the web view's own tooltips are cut off at the window's edge and
// land wherever the pointer is).

import { h } from "../dom";
import { placeTooltip, type Box } from "../lib/placement";
import { currentScale } from "./scale";

const showDelayMs = 450;
const controlSelector = "[data-param], button, select, input, [data-tip], #resize-grip";

export function installTooltips(app: HTMLElement): HTMLElement {
  const tip = h("div", { id: "tooltip", class: "tooltip", role: "tooltip" });
  tip.hidden = true;
  app.append(tip);

  let anchor: HTMLElement | null = null;
  let timer = 0;

  /** A window box in the page's own 600 x 400 units. */
  const toPage = (r: DOMRect): Box => {
    const a = app.getBoundingClientRect();
    const s = currentScale();
    return { left: (r.left - a.left) / s, top: (r.top - a.top) / s, width: r.width / s, height: r.height / s };
  };

  const show = (target: HTMLElement) => {
    const text = target.dataset.tip ?? "";
    if (text === "" || !target.isConnected) return;
    anchor = target;
    tip.textContent = text;
    tip.hidden = false;
    tip.style.left = "0px";
    tip.style.top = "0px";
    const anchorBox = toPage(target.getBoundingClientRect());
    const obstacles: Box[] = [];
    for (const e of app.querySelectorAll<HTMLElement>(controlSelector)) {
      if (e === tip || e === target || e.contains(target) || target.contains(e)) continue;
      const r = e.getBoundingClientRect();
      if (r.width === 0 || r.height === 0) continue;
      obstacles.push(toPage(r));
    }
    const grip = document.getElementById("resize-grip");
    if (grip !== null && grip !== target && !grip.hidden) obstacles.push(toPage(grip.getBoundingClientRect()));
    const size = { width: tip.offsetWidth, height: tip.offsetHeight };
    const area = { left: 2, top: 2, width: app.offsetWidth - 4, height: app.offsetHeight - 4 };
    const place = placeTooltip(anchorBox, size, area, obstacles);
    tip.style.left = `${place.left}px`;
    tip.style.top = `${place.top}px`;
    target.setAttribute("aria-describedby", tip.id);
  };

  const hide = () => {
    window.clearTimeout(timer);
    if (anchor !== null) anchor.removeAttribute("aria-describedby");
    anchor = null;
    tip.hidden = true;
  };

  const tipTarget = (e: Event) => (e.target instanceof Element ? e.target.closest<HTMLElement>("[data-tip]") : null);

  document.addEventListener("pointerover", (event) => {
    const target = tipTarget(event);
    if (target === anchor) return;
    hide();
    if (target === null || (event as PointerEvent).buttons !== 0) return;
    timer = window.setTimeout(() => show(target), showDelayMs);
  });
  document.addEventListener("pointerout", (event) => {
    const target = tipTarget(event);
    const to = (event as PointerEvent).relatedTarget;
    if (target !== null && !(to instanceof Node && target.contains(to))) hide();
  });
  document.addEventListener("focusin", (event) => {
    const target = tipTarget(event);
    hide();
    if (target !== null && target.matches(":focus-visible")) timer = window.setTimeout(() => show(target), showDelayMs);
  });
  document.addEventListener("focusout", hide);
  for (const type of ["pointerdown", "wheel", "keydown"]) document.addEventListener(type, hide, { capture: true, passive: true });
  window.addEventListener("resize", hide);
  return tip;
}
