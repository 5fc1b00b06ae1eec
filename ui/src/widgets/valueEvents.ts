// One notice for any control's value change, saying whether the page (its user) made it.

export type ChangeSource = "page" | "plugin";

const listeners: ((source: ChangeSource) => void)[] = [];

export function onAnyValueChanged(listener: (source: ChangeSource) => void): void {
  listeners.push(listener);
}

export function notifyValueChanged(source: ChangeSource = "plugin"): void {
  for (const listener of listeners) listener(source);
}
