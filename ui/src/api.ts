// The one door to the studio API: bearer-authenticated calls, the event stream, and the snapshot store.
import { useEffect, useState } from "preact/hooks";
import { splitToken } from "./lib/token";
import { signedPath } from "./lib/path_signature";
import { applyLibraryMessage, type LibraryMessage, type LibraryState } from "./lib/library_listing";
import { applyShowMessage, type ShowMessage, type ShowState } from "./lib/show_changes";
import { publishEpisode } from "./lib/episodes";
import type { Snapshot, ViewAction, SceneId } from "./types";

let token: string | null = null;
// Session storage belongs to this origin (port included) and this tab: a reload finds the token
// there, and no other server on the machine can read it, as it could a cookie.
const TOKEN_KEY = "reelwright-token";

// Reads the token once and removes it from the address bar; the page keeps it itself.
export function adoptTokenFromAddress(): void {
  const { token: found, search } = splitToken(window.location.search);
  try {
    if (found) window.sessionStorage.setItem(TOKEN_KEY, found);
    token = found ?? window.sessionStorage.getItem(TOKEN_KEY);
  } catch {
    token = found;
  }
  if (found !== null || window.location.search.includes("token=")) {
    const url = window.location.pathname + search + window.location.hash;
    window.history.replaceState(window.history.state, "", url);
  }
}

export class ApiError extends Error {}

// A Blob body goes as its own bytes (an archive may be far larger than the page could parse).
async function request(method: string, path: string, body?: unknown): Promise<unknown> {
  const headers: Record<string, string> = {};
  if (token) headers["Authorization"] = `Bearer ${token}`;
  const raw = body instanceof Blob;
  if (body !== undefined) headers["Content-Type"] = raw ? "application/octet-stream" : "application/json";
  let response: Response;
  try {
    response = await fetch(path, {
      method,
      headers,
      body: body === undefined ? undefined : raw ? body : JSON.stringify(body),
      credentials: "omit",
    });
  } catch {
    throw new ApiError("The studio is not answering.");
  }
  const text = await response.text();
  let value: unknown = null;
  try {
    value = text ? JSON.parse(text) : null;
  } catch {
    value = null;
  }
  if (!response.ok) {
    const message =
      value && typeof value === "object" && typeof (value as { error?: unknown }).error === "string"
        ? (value as { error: string }).error
        : `Request failed (${response.status})`;
    throw new ApiError(message);
  }
  return value;
}

export function query<T>(path: string, body?: unknown): Promise<T> {
  return request(body === undefined ? "GET" : "POST", path, body) as Promise<T>;
}

// Operations answer once accepted; a refusal is shown, since the screen would otherwise do nothing.
export async function operate(path: string, body: unknown = {}): Promise<boolean> {
  try {
    await request("POST", path, body);
    return true;
  } catch (error) {
    console.error("Operation failed:", path, error);
    window.alert(error instanceof Error ? error.message : String(error));
    return false;
  }
}

export const ops = {
  view: (action: ViewAction) => operate("/api/view", { action }),
  photos: (photos: string[]) => operate("/api/photos", { photos }),
  addScene: (instruction: string) => operate("/api/scenes/add", { instruction }),
  makeVideo: (sceneId: SceneId) => operate("/api/scenes/video", { sceneId }),
  reshoot: (sceneId: SceneId) => operate("/api/scenes/reshoot", { sceneId }),
  cut: (sceneId: SceneId) => operate("/api/scenes/cut", { sceneId }),
  reorder: (sceneIds: SceneId[]) => operate("/api/scenes/reorder", { sceneIds }),
  toggleDream: () => operate("/api/dream/toggle", {}),
  openShow: (id: string | number) => operate("/api/shows/open", { id }),
  removeShow: (id: string | number) => operate("/api/shows/remove", { id }),
  cloneShow: (id: string | number) => operate("/api/shows/clone", { id }),
  // The chosen file as it is; the studio parses it as a stream and reports in an alert.
  importArchive: (file: Blob) => operate("/api/import", file),
  dismissNotice: () => operate("/api/notice/dismiss", {}),
  undo: () => operate("/api/undo", {}),
  cancelWork: () => operate("/api/work/cancel", {}),
};

// The address of something the browser loads by itself, signed (see path_signature.ts). Only the
// studio's own paths are signed; anything else (data: of a captured frame) goes as it is.
export function signed(path: string): string {
  return token && path.startsWith("/") && !path.startsWith("//") ? signedPath(token, path) : path;
}

// A still or clip of a show: the studio's own media are signed, data: URLs pass, and any other
// address is the page's policy to refuse.
export function mediaSrc(url: string): string {
  return url.startsWith("/media/") ? signed(url) : url;
}

// The id goes as JSON, so the show 5 and the show "5" stay apart.
const idSegment = (id: string | number) => encodeURIComponent(JSON.stringify(id));
export const downloads = {
  showArchive: (id: string | number) => signed(`/download/show/${idSegment(id)}`),
  broadcastPage: (id: string | number) => signed(`/download/broadcast/${idSegment(id)}`),
  library: () => signed("/download/library"),
};

// Snapshot store: the newest snapshot wins; an older one arriving late is ignored. Snapshots on
// the event stream come without the listing and the open show, which arrive apart when they
// change; the store puts the newest of each into every snapshot it hands out.
let current: Snapshot | null = null;
let listing: LibraryState | null = null;
let openShow: ShowState | null = null;
const listeners = new Set<(s: Snapshot | null) => void>();

export function publishSnapshot(next: Snapshot): void {
  if (current && typeof next.version === "number" && next.version < current.version) return;
  if (Array.isArray(next.library) && typeof next.libraryVersion === "number") {
    listing = applyLibraryMessage(listing, { version: next.libraryVersion, library: next.library });
  }
  let show = next.currentShow ?? null;
  if (typeof next.showVersion === "number") {
    if (next.currentShow !== undefined) {
      openShow = applyShowMessage(openShow, { version: next.showVersion, show: next.currentShow });
    }
    show = openShow?.show ?? null;
  }
  current = { ...next, library: listing?.list ?? current?.library ?? [], currentShow: show };
  for (const listener of listeners) listener(current);
}

// False when the message could not be applied (the page must fetch the whole snapshot).
export function publishShow(message: ShowMessage): boolean {
  const next = applyShowMessage(openShow, message);
  if (!next) return false;
  openShow = next;
  return true;
}

// False when the message could not be applied (the page must fetch the whole snapshot).
export function publishLibrary(message: LibraryMessage): boolean {
  const next = applyLibraryMessage(listing, message);
  if (!next) return false;
  listing = next;
  return true;
}

export function currentSnapshot(): Snapshot | null {
  return current;
}

export function useSnapshot(): Snapshot | null {
  const [value, setValue] = useState<Snapshot | null>(current);
  useEffect(() => {
    listeners.add(setValue);
    setValue(current);
    return () => {
      listeners.delete(setValue);
    };
  }, []);
  return value;
}

const connectionListeners = new Set<(failed: boolean) => void>();
let connectionFailed = false;

function setConnectionFailed(failed: boolean) {
  if (failed === connectionFailed) return;
  connectionFailed = failed;
  for (const listener of connectionListeners) listener(failed);
}

export function useConnectionFailed(): boolean {
  const [value, setValue] = useState(connectionFailed);
  useEffect(() => {
    connectionListeners.add(setValue);
    setValue(connectionFailed);
    return () => {
      connectionListeners.delete(setValue);
    };
  }, []);
  return value;
}

function fetchSnapshot(): void {
  query<Snapshot>("/api/snapshot")
    .then((s) => {
      setConnectionFailed(false);
      publishSnapshot(s);
    })
    .catch((error) => {
      console.error("Snapshot failed:", error);
      setConnectionFailed(true);
    });
}

// The stream's first events carry the listing, the open show and the snapshot, each once.
export function connect(): void {
  openEvents();
  // Renders started before this page opened.
  query<{ renders: unknown[] }>("/api/episode/list", {})
    .then(({ renders }) => renders.forEach(publishEpisode))
    .catch((error) => console.error("Episode list failed:", error));
}

function openEvents(): void {
  const source = new EventSource(signed("/api/events"));
  source.addEventListener("snapshot", (event) => {
    try {
      publishSnapshot(JSON.parse((event as MessageEvent<string>).data) as Snapshot);
      setConnectionFailed(false);
    } catch (error) {
      console.error("Bad snapshot event:", error);
    }
  });
  source.addEventListener("library", (event) => {
    try {
      if (!publishLibrary(JSON.parse((event as MessageEvent<string>).data) as LibraryMessage)) fetchSnapshot();
    } catch (error) {
      console.error("Bad library event:", error);
    }
  });
  source.addEventListener("show", (event) => {
    try {
      if (!publishShow(JSON.parse((event as MessageEvent<string>).data) as ShowMessage)) fetchSnapshot();
    } catch (error) {
      console.error("Bad show event:", error);
    }
  });
  source.addEventListener("episode", (event) => {
    try {
      publishEpisode(JSON.parse((event as MessageEvent<string>).data));
    } catch (error) {
      console.error("Bad episode event:", error);
    }
  });
  source.addEventListener("alert", (event) => {
    try {
      const { message } = JSON.parse((event as MessageEvent<string>).data) as { message?: unknown };
      window.alert(String(message ?? ""));
    } catch (error) {
      console.error("Bad alert event:", error);
    }
  });
  source.onerror = () => {
    // EventSource retries by itself unless the server refused the stream outright.
    if (source.readyState === EventSource.CLOSED) {
      setConnectionFailed(true);
      window.setTimeout(openEvents, 2000);
    }
  };
}
