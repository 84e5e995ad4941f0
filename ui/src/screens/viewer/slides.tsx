// The 4:3 screen of the studio view: status overlay, one slide per scene with its caption, and the arrows.
import { mediaSrc, ops } from "../../api";
import { captionStatus, clipButton, reshootButton } from "../../lib/scene_controls";
import type { Scene, SceneId } from "../../types";

const CUT_QUESTION = "Are you sure you want to cut this scene from the pilot?";

interface Props {
  scenes: Scene[];
  index: number;
  adding: boolean;
  reshootingSceneId: SceneId | null;
  onPrevious: () => void;
  onNext: () => void;
}

export function SceneScreen({ scenes, index, adding, reshootingSceneId, onPrevious, onNext }: Props) {
  const current = scenes[index];
  return (
    <div
      // No taller than the window, so the slide and its controls are seen together.
      class="relative mx-auto aspect-[4/3] w-full max-w-[max(36rem,calc((100vh-4rem)*4/3))] overflow-hidden border-4 border-white bg-black shadow-[15px_15px_0_0_rgba(255,255,255,0.1)]"
      data-testid="scene-screen"
    >
      <div class="pointer-events-none absolute top-4 left-4 z-20 font-mono text-[10px] leading-relaxed text-white/50">
        <div class="flex items-center gap-2">
          <span class={`inline-block h-2 w-2 animate-pulse ${adding ? "bg-accent" : "bg-danger"}`} />
          {adding ? "BUFF_WRITING..." : "LIVE_SIGNAL"}
        </div>
        <div data-testid="scene-id">SCENE_ID: {current ? String(current.id) : ""}</div>
        <div>BITRATE: 4.5MB/S</div>
      </div>

      {scenes.map((scene, i) => (
        <Slide
          key={String(scene.id)}
          scene={scene}
          position={i}
          current={i === index}
          reshootingSceneId={reshootingSceneId}
        />
      ))}

      <button
        type="button"
        aria-label="Previous scene"
        onClick={onPrevious}
        class="absolute top-1/2 left-4 z-30 flex h-12 w-12 -translate-y-1/2 cursor-pointer items-center justify-center border border-white/20 bg-black/50 text-white hover:bg-black/80"
      >
        ←
      </button>
      <button
        type="button"
        aria-label="Next scene"
        onClick={onNext}
        class="absolute top-1/2 right-4 z-30 flex h-12 w-12 -translate-y-1/2 cursor-pointer items-center justify-center border border-white/20 bg-black/50 text-white hover:bg-black/80"
      >
        →
      </button>
    </div>
  );
}

function Slide({
  scene,
  position,
  current,
  reshootingSceneId,
}: {
  scene: Scene;
  position: number;
  current: boolean;
  reshootingSceneId: SceneId | null;
}) {
  const clip = clipButton(scene);
  const reshoot = reshootButton(scene, reshootingSceneId);
  const status = captionStatus(scene);
  const button =
    "flex min-w-[140px] cursor-pointer items-center justify-center gap-2 border-2 px-3 py-2 text-[10px] font-black tracking-widest uppercase transition-colors disabled:cursor-not-allowed";
  return (
    <div
      class={
        "absolute inset-0 transition-all duration-700 " +
        (current ? "z-10 scale-100 opacity-100" : "pointer-events-none z-0 scale-110 opacity-0")
      }
      inert={!current}
      data-testid="slide"
      data-current={current ? "true" : "false"}
      data-scene-id={String(scene.id)}
    >
      {scene.videoUrl ? (
        <video src={mediaSrc(scene.videoUrl)} muted loop autoplay playsInline class="h-full w-full object-cover" data-testid="slide-video" />
      ) : scene.imageUrl ? (
        <img src={mediaSrc(scene.imageUrl)} alt={scene.title ?? ""} decoding="async" class="h-full w-full object-cover" />
      ) : null}

      <div class="absolute inset-x-0 bottom-0 flex flex-col gap-4 border-t-2 border-accent bg-black/80 p-8 md:flex-row md:items-end md:justify-between">
        <div class="min-w-0">
          <div class="mb-2 flex flex-wrap items-center gap-3">
            <h3 class="text-2xl font-black text-accent-text uppercase italic" data-testid="slide-heading">
              {position + 1}. {scene.title}
            </h3>
            {scene.videoUrl && (
              <span class="animate-pulse bg-danger px-2 py-0.5 text-[10px] font-black text-white">MOTION ACTIVE</span>
            )}
            <span class="bg-accent px-2 py-0.5 text-[10px] font-black text-white">TAKE {position + 1}</span>
          </div>
          <p class="max-w-3xl font-sans text-sm leading-relaxed text-[#cbd5e1]">{scene.description}</p>
          {status?.kind === "failed" && (
            <div class="mt-3 border-l-4 border-danger bg-red-950/60 p-2 font-mono text-xs text-red-200" data-testid="clip-error">
              <strong>PRODUCTION ERROR:</strong> {status.message}
            </div>
          )}
          {status?.kind === "processing" && (
            <div class="mt-3 animate-pulse border-l-4 border-batch bg-yellow-950/60 p-2 font-mono text-xs text-yellow-200">
              <strong>STATUS:</strong> Rendering video on backlot... continue navigating freely.
            </div>
          )}
        </div>
        <div class="flex shrink-0 flex-col gap-2" onClick={(e) => e.stopPropagation()}>
          <button
            type="button"
            disabled={clip.disabled}
            title={clip.title}
            onClick={() => ops.makeVideo(scene.id)}
            data-testid="clip-button"
            class={
              button +
              (clip.busy ? " border-batch bg-batch text-black" : " border-primary bg-primary text-white hover:bg-accent")
            }
          >
            <span class={clip.busy ? "inline-block animate-spin" : ""}>{clip.icon}</span>
            {clip.label}
          </button>
          <button
            type="button"
            disabled={reshoot.disabled}
            title="Regenerate this specific scene's image"
            onClick={() => ops.reshoot(scene.id)}
            data-testid="reshoot-button"
            class={button + " border-faint bg-rule text-[#cbd5e1] hover:bg-rule-strong disabled:opacity-50"}
          >
            <span class={reshoot.busy ? "inline-block animate-spin" : ""}>{reshoot.icon}</span>
            {reshoot.label}
          </button>
          <button
            type="button"
            title="Delete this scene permanently"
            onClick={() => {
              if (window.confirm(CUT_QUESTION)) void ops.cut(scene.id);
            }}
            data-testid="delete-button"
            class={button + " border-red-900 bg-red-950 text-[#f87171] hover:bg-danger hover:text-white"}
          >
            🗑️ Delete
          </button>
        </div>
      </div>
    </div>
  );
}
