// The scene viewer: how the user is looking at the open show. Every change to the show goes to the studio.
import { useCallback, useEffect, useLayoutEffect, useMemo, useRef, useState } from "preact/hooks";
import { downloads, ops } from "../../api";
import {
  applyOrder,
  correctIndex,
  indexAfterMove,
  moveItem,
  nextIndex,
  orderSettled,
  previousIndex,
} from "../../lib/stepping";
import type { SceneId, Sitcom } from "../../types";
import { SceneScreen } from "./slides";
import { Timeline } from "./timeline";
import { DirectionPanel } from "./direction";
import { Broadcast } from "./broadcast";
import { EpisodeExport } from "../episode_export";

export const SLIDE_MS = 10000;

interface Props {
  show: Sitcom;
  adding: boolean;
  dreaming: boolean;
  dreamPrompt: string;
  reshootingSceneId: SceneId | null;
}

export function SceneViewer({ show, adding, dreaming, dreamPrompt, reshootingSceneId }: Props) {
  const [index, setIndex] = useState(0);
  const [step, setStep] = useState(0);
  const [broadcast, setBroadcast] = useState(false);
  const [playing, setPlaying] = useState(true);
  const [dragged, setDraggedState] = useState<number | null>(null);
  // Read by the drop handler, which may run before the drag start has re-rendered.
  const draggedRef = useRef<number | null>(null);
  const setDragged = useCallback((value: number | null) => {
    draggedRef.current = value;
    setDraggedState(value);
  }, []);
  const [exportOpen, setExportOpen] = useState(false);
  const exportButton = useRef<HTMLButtonElement>(null);
  const [episodeOpen, setEpisodeOpen] = useState(false);
  const [order, setOrder] = useState<string[] | null>(null);

  useEffect(() => {
    const stored = (show.scenes ?? []).map((s) => String(s.id));
    // Judged on the newest held order: this effect may run just before the render of a move made
    // since, and letting go of that move would lose it.
    setOrder((held) => (orderSettled(stored, held) ? null : held));
  }, [show]);
  const scenes = useMemo(() => applyOrder(show.scenes ?? [], order), [show, order]);
  const count = scenes.length;

  const countRef = useRef(count);
  countRef.current = count;
  const next = useCallback(() => {
    setIndex((i) => nextIndex(i, countRef.current));
    setStep((s) => s + 1);
  }, []);
  const previous = useCallback(() => {
    setIndex((i) => previousIndex(i, countRef.current));
    setStep((s) => s + 1);
  }, []);

  useEffect(() => {
    if (adding || dragged !== null || !playing) return;
    const timer = window.setInterval(next, SLIDE_MS);
    return () => window.clearInterval(timer);
  }, [adding, dragged, playing, count, next]);

  useEffect(() => {
    setIndex((i) => correctIndex(i, count, adding));
  }, [count, adding]);

  // Attached with the broadcast face itself, so a key pressed as soon as it shows is not lost.
  useLayoutEffect(() => {
    if (!broadcast) return;
    const onKey = (e: KeyboardEvent) => {
      if (e.key === "ArrowRight") next();
      else if (e.key === "ArrowLeft") previous();
      else if (e.key === " " || e.code === "Space") {
        e.preventDefault();
        setPlaying((p) => !p);
        setStep((s) => s + 1);
      }
    };
    window.addEventListener("keydown", onKey);
    return () => window.removeEventListener("keydown", onKey);
  }, [broadcast, next, previous]);

  const pending = useRef<number | undefined>(undefined);
  useEffect(() => () => window.clearTimeout(pending.current), []);
  const onSubmitted = () => {
    // The new scene will land at the end; until it does, no slide is current.
    const landing = countRef.current;
    window.clearTimeout(pending.current);
    pending.current = window.setTimeout(() => setIndex(landing), 100);
  };

  const select = (i: number) => {
    setIndex(i);
    setStep((s) => s + 1);
  };

  const drop = (to: number) => {
    const from = draggedRef.current;
    setDragged(null);
    if (from !== null) move(from, to);
  };

  // Moves reach the studio one after another: calls sent side by side may be served out of
  // order, and an older order would then be the one stored.
  const reorders = useRef<Promise<unknown>>(Promise.resolve());

  // Drag and drop and the keyboard move a scene the same way.
  const move = (from: number, to: number) => {
    if (from === to) return;
    const moved = moveItem(scenes, from, to);
    setOrder(moved.map((s) => String(s.id)));
    setIndex((i) => indexAfterMove(i, from, to));
    const ids = moved.map((s) => s.id);
    reorders.current = reorders.current
      .then(() => ops.reorder(ids))
      .then((stored) => {
        // A refused move is not held; the studio's order shows again.
        if (!stored) setOrder(null);
      });
  };

  return (
    <section data-testid="scene-viewer" data-current-index={index} data-playing={playing ? "true" : "false"}>
      <div class="mb-8 flex flex-col gap-6 border-l-8 border-accent pl-6 md:flex-row md:items-end md:justify-between">
        <div class="min-w-0">
          <h2 class="text-4xl font-black tracking-tighter uppercase italic md:text-5xl" data-testid="show-title">
            {show.showTitle}
          </h2>
          <p class="mt-1 text-sm font-bold tracking-[0.2em] text-[#facc15] uppercase">{show.tagline}</p>
        </div>
        <div class="flex shrink-0 flex-wrap gap-4 text-xs font-black uppercase">
          <button
            type="button"
            onClick={() => setBroadcast(true)}
            data-testid="broadcast-button"
            class="cursor-pointer border-2 border-accent bg-primary px-4 py-2 text-white shadow-[4px_4px_0_0_#000] hover:bg-white hover:text-primary"
          >
            📺 Broadcast Mode
          </button>
          <button
            type="button"
            onClick={() => ops.view("openLab")}
            class="cursor-pointer border-2 border-rule-strong bg-panel px-4 py-2 text-[#cbd5e1] hover:border-white"
          >
            📂 World DB
          </button>
          <div
            class="relative"
            onKeyDown={(e) => {
              if (e.key !== "Escape" || !exportOpen) return;
              e.stopPropagation();
              setExportOpen(false);
              exportButton.current?.focus();
            }}
          >
            <button
              type="button"
              ref={exportButton}
              onClick={() => setExportOpen((o) => !o)}
              aria-expanded={exportOpen}
              data-testid="export-button"
              class="flex cursor-pointer items-center gap-2 bg-white px-4 py-2 text-black hover:bg-[#facc15]"
            >
              Export
              <svg width="12" height="12" viewBox="0 0 24 24" fill="none" stroke="currentColor" stroke-width="3" class={exportOpen ? "rotate-180" : ""} aria-hidden="true">
                <polyline points="6 9 12 15 18 9" />
              </svg>
            </button>
            {exportOpen && (
              <div class="absolute top-full right-0 z-50 mt-2 flex w-48 flex-col border-2 border-black bg-white text-black" data-testid="export-menu">
                <a href={downloads.broadcastPage(show.id)} download onClick={() => setExportOpen(false)} class="px-4 py-3 hover:bg-[#facc15]">
                  Download .HTML
                </a>
                <a href={downloads.showArchive(show.id)} download onClick={() => setExportOpen(false)} class="px-4 py-3 hover:bg-[#facc15]">
                  Download .JSON
                </a>
                <button
                  type="button"
                  onClick={() => {
                    setExportOpen(false);
                    setEpisodeOpen(true);
                  }}
                  class="cursor-pointer px-4 py-3 text-left hover:bg-[#facc15]"
                  data-testid="export-episode"
                >
                  Export Episode
                </button>
              </div>
            )}
          </div>
        </div>
      </div>

      <SceneScreen
        scenes={scenes}
        index={index}
        adding={adding}
        reshootingSceneId={reshootingSceneId}
        onPrevious={previous}
        onNext={next}
      />

      <Timeline
        scenes={scenes}
        index={index}
        dragged={dragged}
        canDrag={!adding && !dreaming}
        onSelect={select}
        onDragStart={setDragged}
        onDrop={drop}
        onDragEnd={() => setDragged(null)}
        onMove={move}
      />

      <DirectionPanel
        entities={show.entities ?? []}
        adding={adding}
        dreaming={dreaming}
        dreamPrompt={dreamPrompt}
        onSubmitted={onSubmitted}
      />

      {episodeOpen && <EpisodeExport showId={show.id} showTitle={show.showTitle} onClose={() => setEpisodeOpen(false)} />}
      {broadcast && (
        <Broadcast
          showTitle={show.showTitle}
          scenes={scenes}
          index={index}
          playing={playing}
          step={step}
          onClose={() => setBroadcast(false)}
          onEscape={() => {
            setBroadcast(false);
            setPlaying(true);
          }}
        />
      )}
    </section>
  );
}
