// Moving through a show's scenes: stepping, the index correction after a cut, and drag-and-drop reordering.

export function nextIndex(index: number, count: number): number {
  return count > 0 ? (index + 1) % count : index;
}

export function previousIndex(index: number, count: number): number {
  return count > 0 ? (index - 1 + count) % count : index;
}

// After a cut or a failed addition the index may point past the end; it falls back to the last scene.
export function correctIndex(index: number, count: number, adding: boolean): number {
  if (adding || count === 0 || index < count) return index;
  return count - 1;
}

export function moveItem<T>(items: readonly T[], from: number, to: number): T[] {
  const copy = items.slice();
  const [moved] = copy.splice(from, 1);
  copy.splice(to, 0, moved);
  return copy;
}

// The keyboard's way to move a timeline segment: Ctrl+ArrowLeft / Ctrl+ArrowRight move its scene one
// place, as a drop on the neighbouring segment would. The target index, or null for any other key or
// at either end.
export const MOVE_KEYS = "Control+ArrowLeft Control+ArrowRight";
export function segmentMoveTarget(key: { key: string; ctrlKey: boolean }, from: number, count: number): number | null {
  if (!key.ctrlKey) return null;
  const to = key.key === "ArrowLeft" ? from - 1 : key.key === "ArrowRight" ? from + 1 : null;
  return to !== null && to >= 0 && to < count ? to : null;
}

// The segment plain arrows, Home and End take the focus to; null for other keys and at the ends.
export function segmentFocusTarget(key: { key: string; ctrlKey: boolean; altKey?: boolean; metaKey?: boolean }, from: number, count: number): number | null {
  if (key.ctrlKey || key.altKey || key.metaKey || count === 0) return null;
  const to = { ArrowLeft: from - 1, ArrowRight: from + 1, Home: 0, End: count - 1 }[key.key];
  return to !== undefined && to >= 0 && to < count && to !== from ? to : null;
}

// Where the current scene sits after the scene at `from` moved to `to`.
export function indexAfterMove(current: number, from: number, to: number): number {
  if (current === from) return to;
  if (from < current && current <= to) return current - 1;
  if (to <= current && current < from) return current + 1;
  return current;
}

// A moved order is held until the studio's show has caught up with it, so that the snapshot of an
// earlier move (keys pressed in a row) does not briefly undo the later ones. It is let go once the
// show's scenes are in that order, or are no longer the same scenes.
export function orderSettled(sceneIds: readonly string[], order: readonly string[] | null): boolean {
  if (!order) return true;
  if (sceneIds.length !== order.length) return true;
  const held = new Set(order);
  if (sceneIds.some((id) => !held.has(id))) return true;
  return sceneIds.every((id, i) => id === order[i]);
}

// A dropped order shows at once, until the studio's show takes over (see orderSettled).
// An order that no longer fits the scenes (one was cut or added meanwhile) is ignored.
export function applyOrder<T extends { id: unknown }>(scenes: T[], order: readonly string[] | null): T[] {
  if (!order || order.length !== scenes.length) return scenes;
  const byId = new Map(scenes.map((s) => [String(s.id), s]));
  const ordered = order.map((id) => byId.get(id));
  return ordered.every((s) => s !== undefined) ? (ordered as T[]) : scenes;
}
