// The Retro TV: the library as channels on a drawn television set, covering the whole window.
import "./retro_tv.css";
import { useEffect, useRef, useState } from "preact/hooks";
import { ops, query } from "../../api";
import { RetroTvSet, displayState, libraryKey, screenContent, type TvState } from "../../lib/retro_tv";
import type { LibraryEntry, Sitcom } from "../../types";
import { ControlPanel } from "./control_panel";
import { useDialogFocus } from "../../lib/dialog_focus";
import { TvScreen } from "./tv_screen";

export function RetroTv({ library }: { library: LibraryEntry[] }) {
  const setRef = useRef<RetroTvSet | null>(null);
  const [state, setState] = useState<TvState | null>(null);
  if (!setRef.current) {
    setRef.current = new RetroTvSet({ onExit: () => void ops.view("exitRetroTv"), onChange: setState });
  }
  const set = setRef.current;
  const tv = state ?? set.state;

  useEffect(() => () => set.dispose(), []);
  const dialog = useDialogFocus("Retro TV", { onEscape: () => set.leave() });

  // Snapshots carry a fresh library array each time; only a different library restarts the set.
  const key = libraryKey(library);
  useEffect(() => {
    set.setLibrary(library);
  }, [key]);

  // The library holds summaries; each show is loaded in full whenever its channel comes up, so a clip
  // finished meanwhile plays. The copy loaded before stays on screen until the new one arrives.
  const [shows, setShows] = useState<{ key: string; byId: Map<string, Sitcom> }>({ key, byId: new Map() });
  const loaded = shows.key === key ? shows.byId : new Map<string, Sitcom>();
  const entry = tv.playlist[tv.channel];
  const entryId = entry ? String(entry.id) : null;
  useEffect(() => {
    if (entryId === null) return;
    let live = true;
    query<Sitcom>(`/api/shows/${encodeURIComponent(entryId)}`)
      .then((show) => {
        if (!live) return;
        set.showLoaded(entryId, Array.isArray(show.scenes) ? show.scenes.length : 0);
        setShows((prev) => {
          const byId = new Map(prev.key === key ? prev.byId : []);
          byId.set(entryId, show);
          return { key, byId };
        });
      })
      .catch((error) => console.error("Could not load the channel's show:", error));
    return () => {
      live = false;
    };
  }, [entryId, key, tv.tuning]);

  const show = entryId === null ? undefined : loaded.get(entryId);
  const scene = show?.scenes?.[tv.scene];
  const display = displayState(tv);

  return (
    <div
      {...dialog}
      class="fixed inset-0 z-[100] overflow-hidden bg-[#1a1a1a] outline-none"
      data-testid="retro-tv"
      data-display={display}
      data-channel={tv.channel}
      data-scene={tv.scene}
    >
      <div
        class="pointer-events-none absolute inset-0 transition-opacity duration-1000"
        style={{
          opacity: tv.power ? 0.3 : 0,
          background: "radial-gradient(circle, rgba(255,255,255,0.1) 0%, rgba(0,0,0,0.9) 70%)",
        }}
      />
      <div class="pointer-events-none absolute inset-x-0 bottom-0 h-48 bg-gradient-to-t from-black/80 to-transparent" />

      <div class="relative flex h-full w-full flex-col items-center justify-center gap-4 p-2 md:flex-row md:gap-8 md:p-6 short:md:p-3">
        <div class="rw-tv-stage flex min-h-0 w-full min-w-0 flex-1 items-center justify-center self-stretch">
          <div class="rw-tv-set flex flex-col rounded-[32px] border-r-[12px] border-b-[12px] border-[#111] bg-[#2a2a2a] p-4 shadow-[0_25px_60px_rgba(0,0,0,0.7)] md:rounded-[48px] md:p-8 short:p-3">
            <div class="relative min-h-0 flex-1 rounded-2xl border-4 border-[#333] bg-[#111] p-2 shadow-[inset_0_0_40px_rgba(0,0,0,0.95)] md:p-3">
              <TvScreen
                tv={tv}
                content={screenContent(tv, scene)}
                scene={scene}
                showTitle={show?.showTitle ?? entry?.showTitle ?? ""}
              />
            </div>
            <div class="mt-3 flex shrink-0 items-center justify-center gap-3 md:mt-4">
              <span class="h-0.5 w-12 bg-[#444]" />
              <span class="font-bungee text-[8px] tracking-[0.3em] text-[#444] uppercase md:text-[10px]">
                Reelwright Vision
              </span>
              <span class="h-0.5 w-12 bg-[#444]" />
            </div>
          </div>
        </div>

        <ControlPanel tv={tv} set={set} />
      </div>
    </div>
  );
}
