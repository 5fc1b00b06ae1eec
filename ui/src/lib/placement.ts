// Where a tooltip goes: inside the window, next to the control it describes, covering no other
// control if any place allows it.

export interface Box {
  left: number;
  top: number;
  width: number;
  height: number;
}

const right = (b: Box) => b.left + b.width;
const bottom = (b: Box) => b.top + b.height;

/** Area two boxes share. */
export function overlapArea(a: Box, b: Box): number {
  const w = Math.min(right(a), right(b)) - Math.max(a.left, b.left);
  const h = Math.min(bottom(a), bottom(b)) - Math.max(a.top, b.top);
  return w > 0 && h > 0 ? w * h : 0;
}

function inside(b: Box, area: Box): boolean {
  return b.left >= area.left - 0.01 && b.top >= area.top - 0.01 && right(b) <= right(area) + 0.01 && bottom(b) <= bottom(area) + 0.01;
}

/** Moves a box the least way into the area (as far as it fits). */
function clampInto(b: Box, area: Box): Box {
  const left = Math.max(area.left, Math.min(b.left, right(area) - b.width));
  const top = Math.max(area.top, Math.min(b.top, bottom(area) - b.height));
  return { ...b, left, top };
}

/**
 * The tooltip's box for a tooltip of `size` describing `anchor`: below, above, right or left of it,
 * `gap` away, shifted to stay inside `area`; the first such place that covers none of `obstacles`
 * (the other controls). When every place covers something, the one that covers least.
 */
export function placeTooltip(anchor: Box, size: { width: number; height: number }, area: Box, obstacles: readonly Box[], gap = 4): Box {
  const cx = anchor.left + anchor.width / 2 - size.width / 2;
  const cy = anchor.top + anchor.height / 2 - size.height / 2;
  const raw: Box[] = [
    { left: cx, top: bottom(anchor) + gap, ...size },
    { left: cx, top: anchor.top - gap - size.height, ...size },
    { left: right(anchor) + gap, top: cy, ...size },
    { left: anchor.left - gap - size.width, top: cy, ...size },
  ];
  // Besides centred, each side also tries the tooltip aligned with either edge of the anchor.
  const candidates: Box[] = [];
  for (const [i, b] of raw.entries()) {
    candidates.push(b);
    if (i < 2) candidates.push({ ...b, left: anchor.left }, { ...b, left: right(anchor) - size.width });
    else candidates.push({ ...b, top: anchor.top }, { ...b, top: bottom(anchor) - size.height });
  }
  // Sliding into the window must not bring it over its own control either.
  const costOf = (b: Box) => obstacles.reduce((sum, o) => sum + overlapArea(b, o), 0) + overlapArea(b, anchor);
  let best: Box | null = null;
  let bestCost = Infinity;
  for (const c of candidates) {
    const placed = clampInto(c, area);
    if (!inside(placed, area)) continue;
    const cost = costOf(placed);
    if (cost === 0) return placed;
    if (cost < bestCost) {
      bestCost = cost;
      best = placed;
    }
  }
  // No place next to the control is free: the free place nearest to it, searched on a grid.
  const step = 4;
  const ax = anchor.left + anchor.width / 2;
  const ay = anchor.top + anchor.height / 2;
  let nearest: Box | null = null;
  let nearestDistance = Infinity;
  for (let top = area.top; top + size.height <= bottom(area); top += step) {
    for (let left = area.left; left + size.width <= right(area); left += step) {
      const b = { left, top, ...size };
      const dx = Math.max(0, left - ax, ax - (left + size.width));
      const dy = Math.max(0, top - ay, ay - (top + size.height));
      const distance = dx * dx + dy * dy;
      if (distance >= nearestDistance || costOf(b) > 0) continue;
      nearest = b;
      nearestDistance = distance;
    }
  }
  return nearest ?? best ?? clampInto(raw[0], area);
}
