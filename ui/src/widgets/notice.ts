// Notices: a short message next to the control the user acted on (a save, a delete, an import),
// saying what happened or why it did not. Failures stay until dismissed or replaced; successes
// fade after a few seconds. One notice per anchor at a time.

import { boxIn, h, overlayLayer } from "../dom";

export type NoticeKind = "done" | "failed" | "info";

export interface Notice {
  element: HTMLElement;
  show(text: string, kind: NoticeKind): void;
  hide(): void;
}

const doneMs = 4000;
const failedMs = 12000;

/**
 * A notice drawn below (or above) `anchor`, inside `app`. It never takes focus, so typing goes on
 * where it was; Escape or a click on it dismisses it.
 */
export function notice(app: HTMLElement, anchor: HTMLElement, placement: "below" | "above", id: string): Notice {
  const text = h("span", { class: "notice-text" });
  const element = h("div", { class: "notice", id, role: "status", "aria-live": "polite", "data-kind": "info" }, [text]);
  element.hidden = true;
  overlayLayer(app).append(element);
  let timer = 0;

  const hide = () => {
    window.clearTimeout(timer);
    element.hidden = true;
    delete element.dataset.shown;
  };

  const place = () => {
    // Page units: the app is scaled as a whole, so offsets inside it are in its own 600 x 400.
    const a = boxIn(app, anchor);
    const width = Math.min(360, Math.max(160, a.width));
    const left = Math.max(4, Math.min(app.offsetWidth - width - 4, a.left + a.width - width));
    element.style.width = `${width}px`;
    element.style.left = `${left}px`;
    if (placement === "below") {
      element.style.top = `${a.top + a.height + 3}px`;
      element.style.bottom = "";
    } else {
      element.style.top = "";
      element.style.bottom = `${app.offsetHeight - a.top + 3}px`;
    }
  };

  element.addEventListener("click", hide);
  document.addEventListener("keydown", (event) => {
    if (event.key === "Escape" && !element.hidden) hide();
  });

  return {
    element,
    show(message, kind) {
      window.clearTimeout(timer);
      text.textContent = message;
      element.dataset.kind = kind;
      element.setAttribute("role", kind === "failed" ? "alert" : "status");
      element.hidden = false;
      element.dataset.shown = "true";
      place();
      timer = window.setTimeout(hide, kind === "failed" ? failedMs : doneMs);
    },
    hide,
  };
}
