// Which screen and which header button each view state shows.
import type { AppState } from "../types";

export type NavButton = "studio" | "archives" | "cmd";

export function highlightedButton(state: AppState): NavButton | null {
  switch (state) {
    case "IDLE":
      return null;
    case "LIBRARY":
      return "archives";
    case "SETTINGS":
      return "cmd";
    default:
      return "studio";
  }
}

export type MainScreen = "pilot" | "progress" | "progressAndViewer" | "viewer" | "archives" | "error" | "none";

export function mainScreen(state: AppState, hasShow: boolean): MainScreen {
  switch (state) {
    case "IDLE":
      return "pilot";
    case "ANALYZING":
    case "GENERATING_IMAGES":
      return "progress";
    case "ADDING_SCENE":
      return hasShow ? "progressAndViewer" : "progress";
    case "VIEWING":
      return hasShow ? "viewer" : "none";
    case "LIBRARY":
      return "archives";
    case "ERROR":
      return "error";
    default:
      // SETTINGS and RETRO_TV draw full-window layers instead.
      return "none";
  }
}

export function showsChrome(state: AppState): boolean {
  return state !== "RETRO_TV";
}

// A scene being added counts as one still of one; production counts four stills per photo.
export function progressCounts(state: AppState, sceneCounter: number): { number: number; total: number } {
  return state === "ADDING_SCENE" ? { number: 1, total: 1 } : { number: sceneCounter, total: 4 };
}
