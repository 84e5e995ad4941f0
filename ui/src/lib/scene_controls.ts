// What a scene's controls, caption states and timeline segment show, from the scene and the studio's flags.
import type { Scene, SceneId } from "../types";

export function sameId(a: SceneId | null | undefined, b: SceneId | null | undefined): boolean {
  return a !== null && a !== undefined && b !== null && b !== undefined && String(a) === String(b);
}

export function clipButton(scene: Scene) {
  if (scene.videoStatus === "processing") {
    return { icon: "⏳", label: "Filming...", title: "Generate AI Video", disabled: true, busy: true };
  }
  const hasClip = Boolean(scene.videoUrl);
  return {
    icon: "🎬",
    label: hasClip ? "Re-Film" : "Action!",
    title: hasClip ? "Re-Film" : "Generate AI Video",
    disabled: false,
    busy: false,
  };
}

export function reshootButton(scene: Scene, reshootingSceneId: SceneId | null) {
  const thisOne = sameId(scene.id, reshootingSceneId);
  return {
    icon: thisOne ? "🔄" : "✨",
    label: thisOne ? "Rendering..." : "Reshoot",
    disabled: reshootingSceneId !== null || scene.videoStatus === "processing",
    busy: thisOne,
  };
}

export type CaptionStatus = { kind: "failed"; message: string } | { kind: "processing" } | null;

export function captionStatus(scene: Scene): CaptionStatus {
  if (scene.videoStatus === "failed") {
    return { kind: "failed", message: scene.videoError || "Video generation failed." };
  }
  if (scene.videoStatus === "processing") return { kind: "processing" };
  return null;
}

export type SegmentTone = "current" | "earlier" | "later";

export function segmentTone(index: number, current: number): SegmentTone {
  if (index === current) return "current";
  return index < current ? "earlier" : "later";
}

export function segmentTooltip(index: number, title: string | undefined): string {
  return `${index + 1}. ${(title ?? "").slice(0, 15)}...`;
}

export function broadcastSceneLine(index: number, count: number): string {
  return `S1 E1 • SCENE ${index + 1} of ${count}`.toUpperCase();
}
