// A small element builder.

type Attributes = Record<string, string | number | boolean | undefined>;

export function h<K extends keyof HTMLElementTagNameMap>(
  tag: K,
  attributes: Attributes = {},
  children: (Node | string)[] = [],
): HTMLElementTagNameMap[K] {
  const element = document.createElement(tag);
  for (const [key, value] of Object.entries(attributes)) {
    if (value === undefined || value === false) continue;
    element.setAttribute(key, value === true ? "" : String(value));
  }
  for (const child of children) element.append(child);
  return element;
}

const svgNamespace = "http://www.w3.org/2000/svg";

export function svg(tag: string, attributes: Attributes = {}): SVGElement {
  const element = document.createElementNS(svgNamespace, tag);
  for (const [key, value] of Object.entries(attributes))
    if (value !== undefined && value !== false) element.setAttribute(key, String(value));
  return element;
}

/** The box of `element` in the coordinates of `container` (one of its positioned ancestors), unscaled. */
export function boxIn(container: HTMLElement, element: HTMLElement): { left: number; top: number; width: number; height: number } {
  let left = 0;
  let top = 0;
  let e: HTMLElement | null = element;
  while (e !== null && e !== container) {
    left += e.offsetLeft;
    top += e.offsetTop;
    e = e.offsetParent as HTMLElement | null;
  }
  return { left, top, width: element.offsetWidth, height: element.offsetHeight };
}

/** The layer of `app` that holds what is drawn over the page (notices, the preset list). */
export function overlayLayer(app: HTMLElement): HTMLElement {
  const existing = app.querySelector<HTMLElement>(":scope > .overlays");
  return existing ?? app.appendChild(h("div", { class: "overlays" }));
}
