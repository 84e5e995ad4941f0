// Broadcast mode: the show full window, fading between scenes, with its caption and progress fill.
import { mediaSrc } from "../../api";
import type { Scene } from "../../types";
import { broadcastSceneLine } from "../../lib/scene_controls";
import { useDialogFocus } from "../../lib/dialog_focus";

interface Props {
  showTitle: string;
  scenes: Scene[];
  index: number;
  playing: boolean;
  // Changes at every step, so the progress fill restarts even when the same scene is re-selected.
  step: number;
  onClose: () => void;
  // Leaves broadcast mode and plays again.
  onEscape: () => void;
}

export function Broadcast({ showTitle, scenes, index, playing, step, onClose, onEscape }: Props) {
  const current = scenes[index];
  const dialog = useDialogFocus("Broadcast Mode", { onEscape });
  return (
    <div
      {...dialog}
      class="fixed inset-0 z-[300] overflow-hidden bg-black font-sans text-white outline-none"
      data-testid="broadcast"
      data-playing={playing ? "true" : "false"}
    >
      {scenes.map((scene, i) => {
        const isCurrent = i === index;
        return (
          <div
            key={String(scene.id)}
            class={"absolute inset-0 transition-opacity duration-1000 " + (isCurrent ? "z-10 opacity-100" : "z-0 opacity-0")}
            inert={!isCurrent}
            data-testid="broadcast-layer"
            data-current={isCurrent ? "true" : "false"}
          >
            {scene.videoUrl ? (
              <video src={mediaSrc(scene.videoUrl)} muted loop autoplay playsInline class="h-full w-full object-cover" />
            ) : scene.imageUrl ? (
              <img
                src={mediaSrc(scene.imageUrl)}
                alt={scene.title ?? ""}
                decoding="async"
                class="h-full w-full object-contain transition-transform duration-[20000ms] ease-linear"
                style={{ transform: isCurrent ? "scale(1.1)" : "scale(1)" }}
              />
            ) : null}
          </div>
        );
      })}

      <div class="rw-broadcast-lines pointer-events-none absolute inset-0 z-20 opacity-50" />

      <div class="absolute inset-x-0 bottom-0 z-30 bg-gradient-to-t from-black/90 via-black/50 to-transparent p-12">
        <div class="mx-auto max-w-[1280px]">
          <div class="flex items-end justify-between gap-8">
            {current && (
              <div class="flex max-w-[896px] flex-col gap-4">
                <div class="flex items-center gap-4">
                  <span class="bg-batch px-3 py-1 text-xs font-black tracking-widest text-black uppercase">{showTitle}</span>
                  <span class="font-mono text-xs text-white/60" data-testid="broadcast-line">
                    {broadcastSceneLine(index, scenes.length)}
                  </span>
                </div>
                <h2
                  class="text-5xl leading-none font-black tracking-[-0.05em] uppercase italic [text-shadow:0_2px_2px_rgba(0,0,0,0.8)] md:text-6xl"
                  data-testid="broadcast-title"
                >
                  {current.title}
                </h2>
                <p class="max-w-3xl font-serif text-xl leading-relaxed text-white/90 [text-shadow:0_1px_8px_rgba(0,0,0,0.6)] md:text-2xl">
                  {current.description}
                </p>
              </div>
            )}
            <div class="hidden flex-col gap-1 text-right font-mono text-[10px] text-white/50 uppercase md:flex">
              <span>[SPACE] to Pause/Play</span>
              <span>[ARROWS] to Navigate</span>
              <span>[ESC] to Exit</span>
            </div>
          </div>
          <div class="mt-8 h-1 w-full overflow-hidden rounded-full bg-white/20">
            <div
              key={`${step}-${playing}`}
              class={"h-full bg-batch " + (playing ? "animate-fill" : "w-0")}
              data-testid="broadcast-progress"
            />
          </div>
        </div>
      </div>

      <button
        type="button"
        aria-label="Leave broadcast mode"
        onClick={onClose}
        data-testid="broadcast-close"
        class="group absolute top-8 right-8 z-40 flex h-14 w-14 cursor-pointer items-center justify-center rounded-full border-2 border-white/20 bg-black/50 backdrop-blur-sm hover:bg-white"
      >
        <svg width="24" height="24" viewBox="0 0 24 24" fill="none" stroke="currentColor" stroke-width="2" stroke-linecap="round" class="text-white group-hover:text-black" aria-hidden="true">
          <line x1="18" y1="6" x2="6" y2="18" />
          <line x1="6" y1="6" x2="18" y2="18" />
        </svg>
      </button>

      {!playing && (
        <div class="pointer-events-none absolute inset-0 z-40 flex items-center justify-center" data-testid="pause-mark">
          <div class="rounded-full border-2 border-white/20 bg-black/50 p-6 backdrop-blur-sm">
            <svg width="48" height="48" viewBox="0 0 24 24" fill="none" stroke="white" stroke-width="2" stroke-linecap="round" aria-hidden="true">
              <circle cx="12" cy="12" r="10" />
              <line x1="10" y1="15" x2="10" y2="9" />
              <line x1="14" y1="15" x2="14" y2="9" />
            </svg>
          </div>
        </div>
      )}
    </div>
  );
}
