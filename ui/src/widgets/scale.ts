// The page is laid out at 600 x 400 and scaled as a whole to fill the window.

export const designWidth = 600;
export const designHeight = 400;

let scale = 1;

export function currentScale(): number {
  return scale;
}

/** Scales `app` to the largest size that fits the window, centred. */
export function fitToWindow(app: HTMLElement): void {
  const apply = () => {
    const w = window.innerWidth;
    const h = window.innerHeight;
    scale = Math.max(0.1, Math.min(w / designWidth, h / designHeight));
    const left = (w - designWidth * scale) / 2;
    const top = (h - designHeight * scale) / 2;
    app.style.transform = `translate(${left}px, ${top}px) scale(${scale})`;
  };
  window.addEventListener("resize", apply);
  apply();
}
