// One notice for any control's value change, from the page or from the plug-in.

const listeners: (() => void)[] = [];

export function onAnyValueChanged(listener: () => void): void {
  listeners.push(listener);
}

export function notifyValueChanged(): void {
  for (const listener of listeners) listener();
}
