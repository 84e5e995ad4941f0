// The progress screen's texts, chosen by the view state alone.
import type { AppState } from "../types";

export type ProgressState = Extract<AppState, "ANALYZING" | "GENERATING_IMAGES" | "ADDING_SCENE">;

export function isProgressState(state: AppState): state is ProgressState {
  return state === "ANALYZING" || state === "GENERATING_IMAGES" || state === "ADDING_SCENE";
}

export function progressTexts(state: ProgressState, scene: number, total: number) {
  switch (state) {
    case "ANALYZING":
      return {
        emblem: "📽️",
        heading: "Consulting the Writers...",
        status: "Finding the comedic core of your essence...",
      };
    case "GENERATING_IMAGES":
      return {
        emblem: "🎞️",
        heading: "Filming the Pilot...",
        status: `Rendering classic 90s scene ${scene} of ${total}...`,
      };
    case "ADDING_SCENE":
      return {
        emblem: "✍️",
        heading: "Rewriting the Script...",
        status: "Your plot twist is being storyboarded right now...",
      };
  }
}

export function progressPercent(scene: number, total: number): number {
  if (total <= 0) return 0;
  return Math.round((scene / total) * 100);
}

// The fill stays inside its track even when the count runs past the total.
export function barWidth(percent: number): number {
  return Math.max(0, Math.min(100, percent));
}

export function batchBanner(item: number, size: number): string | null {
  return size > 1 ? `BATCH PROCESSING: ARCHIVE ${item} OF ${size}` : null;
}

// After this long on one stage the screen says what it waits for: a slow runtime otherwise looks hung.
export const WAIT_TOLD_AFTER_MS = 5000;

// "Waiting for the series bible: 42 s so far", or null while the stage is young or its start unknown.
export function waitingLine(state: ProgressState, scene: number, total: number, waitedMs: number): string | null {
  if (!(waitedMs >= WAIT_TOLD_AFTER_MS)) return null;
  const what =
    state === "ANALYZING" ? "the series bible" : state === "GENERATING_IMAGES" ? `still ${scene} of ${total}` : "the new scene";
  return `Waiting for ${what}: ${Math.floor(waitedMs / 1000)} s so far`;
}
