import type { WorkProgress } from "./lib/work_progress";
// Shapes of what the studio API sends. Records keep unknown keys, so every type is open.

export type AppState =
  | "IDLE"
  | "ANALYZING"
  | "GENERATING_IMAGES"
  | "VIEWING"
  | "ADDING_SCENE"
  | "LIBRARY"
  | "SETTINGS"
  | "RETRO_TV"
  | "ERROR";

export type SceneId = number | string;

export interface Scene {
  id: SceneId;
  title?: string;
  description?: string;
  visualPrompt?: string;
  imageUrl?: string;
  videoUrl?: string;
  videoStatus?: "processing" | "completed" | "failed" | string;
  videoError?: string;
  [key: string]: unknown;
}

export interface Entity {
  id?: string;
  name: string;
  type: string;
  description?: string;
  [key: string]: unknown;
}

export interface Sitcom {
  id: string | number;
  showTitle: string;
  tagline?: string;
  setting?: string;
  entities?: Entity[];
  scenes?: Scene[];
  timestamp?: number;
  [key: string]: unknown;
}

export interface LibraryEntry {
  id: string | number;
  showTitle: string;
  tagline?: string;
  timestamp?: number;
  sceneCount: number;
  thumbnailUrl?: string | null; // the still's small rendition: only ever a /media/ URL
  placeholderStill?: boolean; // the first still is the studio's placeholder
  placeholderRendition?: boolean; // the first still is beyond the rendition budgets: never shown in the grid
}

export interface Snapshot {
  version: number;
  viewState: AppState;
  library: LibraryEntry[];
  libraryVersion?: number;
  settings: Record<string, unknown>;
  // On the event stream only showVersion comes; the show arrives apart (see lib/show_changes).
  currentShow: Sitcom | null;
  showVersion?: number;
  sceneCounter: number;
  // When the view state or the scene counter last changed, ms since the epoch.
  stageSince?: number;
  batch: { item: number; size: number };
  work?: WorkProgress | null; // long work under way (import, export, renditions)
  errorMessage: string | null;
  notice: string | null;
  noticeTone?: "info" | "error";
  undo?: { serial: number; kind: "show" | "scene"; message: string; windowMs: number } | null;
  // Roles whose last job a fallback model served after failover (see lib/failover).
  fallbacks?: Record<string, unknown>;
  entityLabOpen: boolean;
  reshootingSceneId: SceneId | null;
  dreamMode: boolean;
  dreamPrompt: string;
}

export type ViewAction =
  | "studio"
  | "archives"
  | "cmd"
  | "idle"
  | "retroTv"
  | "exitRetroTv"
  | "openLab"
  | "closeLab";
