// The entity lab's working copy: a private list of the show's entities edited until "Commit Updates".
import type { Entity } from "../types";

export const ENTITY_TYPES = ["CHARACTER", "OBJECT", "LOCATION", "THEME", "PLOT_POINT", "PUNCHLINE"] as const;

const BADGES: Record<string, { background: string; color: string }> = {
  CHARACTER: { background: "#4f46e5", color: "#ffffff" },
  OBJECT: { background: "#059669", color: "#ffffff" },
  LOCATION: { background: "#d97706", color: "#ffffff" },
  THEME: { background: "#db2777", color: "#ffffff" },
  PLOT_POINT: { background: "#9333ea", color: "#ffffff" },
  PUNCHLINE: { background: "#0891b2", color: "#000000" },
};
const OTHER_BADGE = { background: "#475569", color: "#ffffff" };

export function badgeColors(type: unknown): { background: string; color: string } {
  return (typeof type === "string" && Object.hasOwn(BADGES, type) ? BADGES[type] : undefined) ?? OTHER_BADGE;
}

export const INVENT_FAILED = "Failed to generate entity. Check API settings.";

// Made like a show id: nine characters from 0-9 and a-z.
export function newEntityId(random: () => number = Math.random): string {
  const digits = "0123456789abcdefghijklmnopqrstuvwxyz";
  let id = "";
  for (let i = 0; i < 9; i++) id += digits[Math.min(35, Math.floor(random() * 36))];
  return id;
}

export function blankEntity(random: () => number = Math.random): Entity {
  return { id: newEntityId(random), name: "NEW_ENTITY", type: "OBJECT", description: "Description pending..." };
}

export function editingId(entity: Entity | undefined): string {
  return entity?.id === undefined || entity.id === null ? "" : String(entity.id).slice(0, 8);
}

export interface Editor {
  name: string;
  type: string;
  description: string;
}

// Ids from a model may repeat or be missing, so the lab tells its items apart by a key of its own
// that never leaves the lab.
export interface LabItem {
  key: number;
  entity: Entity;
}

export interface LabState {
  items: LabItem[];
  selected: number | null;
  editor: Editor;
  nextKey: number;
}

const EMPTY_EDITOR: Editor = { name: "", type: "CHARACTER", description: "" };

const text = (value: unknown): string => (value === undefined || value === null ? "" : String(value));

function copyEntity(entity: Entity): Entity {
  return structuredClone(entity);
}

export function selectedItem(state: LabState): LabItem | undefined {
  return state.selected === null ? undefined : state.items.find((item) => item.key === state.selected);
}

// Runs whenever the selection or the working list changes.
function reload(state: LabState): LabState {
  const item = selectedItem(state);
  const editor = item
    ? { name: text(item.entity.name), type: text(item.entity.type), description: text(item.entity.description) }
    : EMPTY_EDITOR;
  return { ...state, editor };
}

export function openLab(entities: readonly Entity[] | undefined): LabState {
  const items = (entities ?? []).map((entity, index) => ({ key: index + 1, entity: copyEntity(entity) }));
  return { items, selected: null, editor: EMPTY_EDITOR, nextKey: items.length + 1 };
}

// The show's entity list changed under the open lab: copy it again, dropping uncommitted edits. The
// selection follows the same id (the same occurrence of it, when ids repeat).
export function refreshFromShow(state: LabState, entities: readonly Entity[] | undefined): LabState {
  const fresh = openLab(entities);
  const keyBase = state.nextKey;
  const items = fresh.items.map((item) => ({ key: item.key + keyBase, entity: item.entity }));
  let selected: number | null = null;
  const current = selectedItem(state);
  if (current) {
    const id = text(current.entity.id);
    const occurrence = state.items
      .filter((item) => text(item.entity.id) === id)
      .findIndex((item) => item.key === current.key);
    const match = items.filter((item) => text(item.entity.id) === id)[occurrence];
    selected = match ? match.key : null;
  }
  return reload({ items, selected, editor: state.editor, nextKey: keyBase + items.length + 1 });
}

export function select(state: LabState, key: number): LabState {
  return reload({ ...state, selected: state.items.some((item) => item.key === key) ? key : null });
}

export function addBlank(state: LabState, entity: Entity): LabState {
  const key = state.nextKey;
  return reload({ ...state, items: [...state.items, { key, entity }], selected: key, nextKey: key + 1 });
}

export function editName(state: LabState, name: string): LabState {
  return { ...state, editor: { ...state.editor, name } };
}

export function editDescription(state: LabState, description: string): LabState {
  return { ...state, editor: { ...state.editor, description } };
}

function withEditor(entity: Entity, editor: Editor): Entity {
  return { ...entity, name: editor.name, type: editor.type, description: editor.description };
}

// On leaving the name or description field and after a classification: a blank name is not written.
export function writeBack(state: LabState): LabState {
  if (state.selected === null || state.editor.name.trim() === "") return state;
  if (!selectedItem(state)) return state;
  const items = state.items.map((item) =>
    item.key === state.selected ? { key: item.key, entity: withEditor(item.entity, state.editor) } : item,
  );
  return reload({ ...state, items });
}

export function chooseType(state: LabState, type: string): LabState {
  return writeBack({ ...state, editor: { ...state.editor, type } });
}

export function deleteSelected(state: LabState): LabState {
  if (state.selected === null) return state;
  return reload({ ...state, items: state.items.filter((item) => item.key !== state.selected), selected: null });
}

// What "Commit Updates" hands over: the selected entity takes the editor's values, blank name or not.
export function commitList(state: LabState): Entity[] {
  return state.items.map((item) =>
    item.key === state.selected ? withEditor(item.entity, state.editor) : copyEntity(item.entity),
  );
}

export function workingEntities(state: LabState): Entity[] {
  return state.items.map((item) => item.entity);
}

// The reply of the invent task; anything without text fields counts as a failed invention.
export function parseInvented(value: unknown): Editor {
  const entity = value && typeof value === "object" ? (value as { entity?: unknown }).entity : undefined;
  if (!entity || typeof entity !== "object") throw new Error("The reply carried no entity.");
  const { name, type, description } = entity as Record<string, unknown>;
  if (typeof name !== "string" || typeof type !== "string" || typeof description !== "string") {
    throw new Error("The invented entity lacks a name, type or description.");
  }
  return { name, type, description };
}

// The invention goes to the entity selected when it started; the editor shows it, then loads again
// from whatever is selected now.
export function applyInvented(state: LabState, targetKey: number, invented: Editor): LabState {
  const items = state.items.map((item) =>
    item.key === targetKey ? { key: item.key, entity: withEditor(item.entity, invented) } : item,
  );
  return reload({ ...state, items, editor: invented });
}
