// The open show as the event stream sends it: whole, or as the changes from the version the page
// already holds. Snapshots on the stream carry only the show's version.
import type { Scene, Sitcom } from "../types";

export interface ShowState {
  version: number;
  show: Sitcom | null;
}

export type ShowChange =
  | { op: "add"; index: number; scene: Scene }
  | { op: "replace"; index: number; scene: Scene }
  | { op: "remove"; index: number }
  | { op: "move"; from: number; to: number }
  | { op: "set"; key: string; value: unknown }
  | { op: "unset"; key: string };

export type ShowMessage = { version: number; show: Sitcom | null } | { version: number; from: number; changes: ShowChange[] };

const validIndex = (index: unknown, limit: number) => Number.isInteger(index) && (index as number) >= 0 && (index as number) <= limit;

// The scenes after one change; null when the change does not fit the list.
function changeScenes(scenes: Scene[], change: ShowChange): Scene[] | null {
  const next = scenes.slice();
  switch (change.op) {
    case "add":
      if (!validIndex(change.index, next.length)) return null;
      next.splice(change.index, 0, change.scene);
      return next;
    case "replace":
      if (!validIndex(change.index, next.length - 1)) return null;
      next[change.index] = change.scene;
      return next;
    case "remove":
      if (!validIndex(change.index, next.length - 1)) return null;
      next.splice(change.index, 1);
      return next;
    case "move": {
      if (!validIndex(change.from, next.length - 1) || !validIndex(change.to, next.length - 1)) return null;
      const [moved] = next.splice(change.from, 1);
      next.splice(change.to, 0, moved);
      return next;
    }
    default:
      return null;
  }
}

// The show after the message; null when the changes do not start from the show held (the page
// then asks for the whole snapshot again). An older message leaves the state as it is.
export function applyShowMessage(state: ShowState | null, message: ShowMessage): ShowState | null {
  if (state && message.version <= state.version) return state;
  if ("show" in message) return { version: message.version, show: message.show };
  if (!state || !state.show || message.from !== state.version || !Array.isArray(message.changes)) return null;
  const show: Sitcom = { ...state.show };
  let scenes: Scene[] = Array.isArray(show.scenes) ? show.scenes : [];
  for (const change of message.changes) {
    if (change.op === "set") {
      if (change.key === "scenes") return null;
      show[change.key] = change.value;
    } else if (change.op === "unset") {
      delete show[change.key];
    } else {
      const next = changeScenes(scenes, change);
      if (!next) return null;
      scenes = next;
    }
  }
  show.scenes = scenes;
  return { version: message.version, show };
}
