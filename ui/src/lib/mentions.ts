// @-mentions in the direction text: where one is being typed, which entities match, how a choice is written.
import type { Entity } from "../types";

export type MentionState = { open: false } | { open: true; filter: string; start: number };

// Looks back from the caret for the "@" that starts the word being typed.
export function detectMention(text: string, caret: number): MentionState {
  const at = text.lastIndexOf("@", caret - 1);
  if (caret > 0 && at >= 0 && at < caret && (at === 0 || text[at - 1] === " ")) {
    const fragment = text.slice(at + 1, caret);
    if (!fragment.includes(" ")) return { open: true, filter: fragment.toLowerCase(), start: at };
  }
  return { open: false };
}

export function matchingEntities(entities: readonly Entity[], filter: string): Entity[] {
  const wanted = filter.toLowerCase();
  return entities.filter(
    (e) =>
      String(e.name ?? "").toLowerCase().includes(wanted) ||
      String(e.type ?? "").toLowerCase().includes(wanted),
  );
}

// The rest of the text resumes at the first space after the mention start, keeping that space.
export function insertMention(text: string, start: number, name: string): { text: string; caret: number } {
  const before = text.slice(0, start);
  const inserted = `@${name} `;
  const space = text.indexOf(" ", start);
  const after = space === -1 ? "" : text.slice(space);
  return { text: before + inserted + after, caret: before.length + inserted.length };
}

// The keyboard in the direction input while the mention list is open: ArrowUp/ArrowDown move the
// highlight (wrapping), Enter or Tab choose the highlighted entity, Escape closes the list.
export type MentionKey = { kind: "highlight"; index: number } | { kind: "choose"; index: number } | { kind: "close" } | null;

export function mentionKey(key: string, highlighted: number, count: number): MentionKey {
  if (count <= 0) return null;
  const current = Math.min(Math.max(highlighted, 0), count - 1);
  switch (key) {
    case "ArrowDown":
      return { kind: "highlight", index: (current + 1) % count };
    case "ArrowUp":
      return { kind: "highlight", index: (current + count - 1) % count };
    case "Enter":
    case "Tab":
      return { kind: "choose", index: current };
    case "Escape":
      return { kind: "close" };
    default:
      return null;
  }
}
