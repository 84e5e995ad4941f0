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
