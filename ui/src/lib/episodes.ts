// Episode renders as the studio tells them on the event stream ("episode" events), kept by render
// id, and the texts the export dialog shows for them.
import { useEffect, useState } from "preact/hooks";

export type EpisodeFormat = "mp4" | "webm";
export type EpisodeSize = "640x480" | "960x720";

export interface EpisodeRender {
  renderId: string;
  showId: string | number | null;
  showTitle: string;
  format: EpisodeFormat;
  state: "rendering" | "done" | "cancelled" | "failed";
  segment: number;
  segments: number;
  scene: string | null;
  progress: number;
  seconds?: number;
  download?: string;
  captions?: string;
  message?: string;
}

const renders = new Map<string, EpisodeRender>();
const listeners = new Set<() => void>();

function isRender(value: unknown): value is EpisodeRender {
  const r = value as EpisodeRender;
  return !!r && typeof r === "object" && typeof r.renderId === "string" && typeof r.state === "string";
}

// A state for a render already finished never goes back to rendering (events may cross a list).
export function publishEpisode(value: unknown): void {
  if (!isRender(value)) return;
  const known = renders.get(value.renderId);
  if (known && known.state !== "rendering" && value.state === "rendering") return;
  renders.set(value.renderId, value);
  for (const listener of listeners) listener();
}

export function clearEpisodes(): void {
  renders.clear();
  for (const listener of listeners) listener();
}

// The newest render of a show: ids count up.
export function latestRenderFor(showId: string | number, all: Iterable<EpisodeRender> = renders.values()): EpisodeRender | null {
  let latest: EpisodeRender | null = null;
  for (const r of all) {
    if (r.showId !== showId) continue;
    if (!latest || Number(r.renderId) > Number(latest.renderId)) latest = r;
  }
  return latest;
}

export function useEpisodeRender(showId: string | number): EpisodeRender | null {
  const [, setTick] = useState(0);
  useEffect(() => {
    const listener = () => setTick((t) => t + 1);
    listeners.add(listener);
    return () => {
      listeners.delete(listener);
    };
  }, []);
  return latestRenderFor(showId);
}

// How long a scene without a clip shows its still: the studio takes 1 to 30 seconds.
export const DEFAULT_STILL_SECONDS = 6;
export function clampSeconds(value: number): number {
  return Number.isFinite(value) ? Math.max(1, Math.min(30, value)) : DEFAULT_STILL_SECONDS;
}

export function episodePercent(render: EpisodeRender): number {
  return Math.max(0, Math.min(100, Math.round(render.progress * 100)));
}

// What the progress line says.
export function episodeStatus(render: EpisodeRender): string {
  switch (render.state) {
    case "rendering": {
      const scenes = Math.max(0, render.segments - 2);
      if (render.segment <= 1) return "Rendering the title card...";
      if (render.segment >= render.segments) return "Rendering the end card...";
      return `Rendering scene ${render.segment - 1} of ${scenes}: ${render.scene ?? ""}`;
    }
    case "done":
      return `Episode ready (${formatSeconds(render.seconds ?? 0)}).`;
    case "cancelled":
      return "Render cancelled.";
    case "failed":
      return `Render failed: ${render.message ?? "unknown error"}`;
  }
}

export function formatSeconds(seconds: number): string {
  const whole = Math.round(seconds);
  return `${Math.floor(whole / 60)}:${String(whole % 60).padStart(2, "0")}`;
}
