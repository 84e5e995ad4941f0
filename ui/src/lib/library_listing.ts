// The library listing as the event stream sends it: whole, or as one splice of the list the page
// already holds. Snapshots on the stream carry only the listing's version.
import type { LibraryEntry } from "../types";

export interface LibraryState {
  version: number;
  list: LibraryEntry[];
}

export type LibraryMessage =
  | { version: number; library: LibraryEntry[] }
  | { version: number; from: number; start: number; deleteCount: number; insert: LibraryEntry[] };

// The listing after the message; null when a splice does not start from the listing held (the
// page then asks for the whole snapshot again). An older message leaves the state as it is.
export function applyLibraryMessage(state: LibraryState | null, message: LibraryMessage): LibraryState | null {
  if (state && message.version <= state.version) return state;
  if ("library" in message) return { version: message.version, list: message.library };
  if (!state || message.from !== state.version) return null;
  if (message.start < 0 || message.deleteCount < 0 || message.start + message.deleteCount > state.list.length) return null;
  const list = state.list.slice();
  list.splice(message.start, message.deleteCount, ...message.insert);
  return { version: message.version, list };
}
