// A grip in the window's bottom-right corner that resizes the editor: the embedded web view covers
// the editor's own corner resizer on Linux. Sizes go to the native function "resizeEditor" in the
// window's CSS pixels, at most one per animation frame and one call at a time; the plug-in keeps
// them to its ratio and limits.

import { callNative, hasNativeFunction } from "../bridge";
import { h } from "../dom";

export const resizeFunction = "resizeEditor";

export function resizeGrip(): HTMLElement | null {
  if (!hasNativeFunction(resizeFunction)) return null;
  const grip = h("div", {
    id: "resize-grip",
    class: "resize-grip",
    role: "button",
    tabindex: 0,
    "aria-label": "Resize the window",
    "data-tip": "Drag to resize (arrow keys too)",
  });

  // The grip grows with the page, as every other control does.
  const fit = () => {
    const size = Math.round(12 * Math.max(1, Math.min(window.innerWidth / 600, window.innerHeight / 400)));
    grip.style.width = grip.style.height = `${size}px`;
  };
  window.addEventListener("resize", fit);
  fit();

  let wanted: { width: number; height: number } | null = null;
  let sent = { width: window.innerWidth, height: window.innerHeight };
  let frame = 0;
  let inFlight = false;

  const pump = () => {
    frame = 0;
    if (inFlight || wanted === null) return;
    const size = wanted;
    wanted = null;
    if (size.width === sent.width && size.height === sent.height) return;
    sent = size;
    inFlight = true;
    void callNative(resizeFunction, [size.width, size.height], 1000).then(() => {
      inFlight = false;
      if (wanted !== null && frame === 0) frame = window.requestAnimationFrame(pump);
    });
  };
  const request = (width: number, height: number) => {
    wanted = { width: Math.max(1, Math.round(width)), height: Math.max(1, Math.round(height)) };
    if (frame === 0) frame = window.requestAnimationFrame(pump);
  };

  let drag: { pointerId: number; x: number; y: number; width: number; height: number } | null = null;
  grip.addEventListener("pointerdown", (event) => {
    if (event.button !== 0) return;
    event.preventDefault();
    try {
      grip.setPointerCapture(event.pointerId);
    } catch {
      // A pointer that cannot be captured still drags while it is over the grip.
    }
    sent = { width: window.innerWidth, height: window.innerHeight };
    drag = { pointerId: event.pointerId, x: event.clientX, y: event.clientY, width: window.innerWidth, height: window.innerHeight };
    grip.classList.add("dragging");
  });
  // The window's top-left corner stays put while it grows, so client coordinates measure the drag.
  grip.addEventListener("pointermove", (event) => {
    if (drag === null || event.pointerId !== drag.pointerId) return;
    request(drag.width + event.clientX - drag.x, drag.height + event.clientY - drag.y);
  });
  const end = (event: PointerEvent) => {
    if (drag === null || event.pointerId !== drag.pointerId) return;
    if (event.type === "pointerup") request(drag.width + event.clientX - drag.x, drag.height + event.clientY - drag.y);
    drag = null;
    grip.classList.remove("dragging");
  };
  grip.addEventListener("pointerup", end);
  grip.addEventListener("pointercancel", end);
  grip.addEventListener("lostpointercapture", end);

  grip.addEventListener("keydown", (event) => {
    const step = event.shiftKey ? 6 : 30;
    const d = { ArrowRight: [step, 0], ArrowDown: [0, step], ArrowLeft: [-step, 0], ArrowUp: [0, -step] }[event.key];
    if (d === undefined) return;
    event.preventDefault();
    // Keys widen or narrow the window; the height follows the plug-in's ratio.
    const dw = d[0] !== 0 ? d[0] : d[1] * 1.5;
    request(window.innerWidth + dw, (window.innerWidth + dw) / 1.5);
  });
  return grip;
}
