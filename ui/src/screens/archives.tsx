// The library as a grid of cards, with import, export and the door to the Retro TV.
import { useEffect, useLayoutEffect, useRef, useState } from "preact/hooks";
import { downloads, mediaSrc, ops } from "../api";
import { splitCopySuffix } from "../lib/card_title";
import { createPortal } from "preact/compat";
import { EpisodeExport } from "./episode_export";
import { gridColumns, gridWindow, type GridWindow } from "../lib/grid_window";
import type { WorkProgress } from "../lib/work_progress";
import type { LibraryEntry } from "../types";
import { WorkProgressBar } from "./work_progress_bar";

const GRID_GAP = 32; // px between cards (gap-8)
const ESTIMATED_ROW = 420; // px, until a card has been measured

function localDate(timestamp: number | undefined): string {
  return typeof timestamp === "number" ? new Date(timestamp).toLocaleDateString() : "";
}

export function Archives({ library, work }: { library: LibraryEntry[]; work: WorkProgress | null }) {
  const chooser = useRef<HTMLInputElement>(null);

  // The file goes to the studio as it is: it parses it as a stream, one show at a time, and
  // answers with the alert (also the one for a file that is not JSON).
  const onImport = () => {
    const file = chooser.current?.files?.[0];
    if (!file) return;
    // Cleared at once so the same file can be picked again.
    if (chooser.current) chooser.current.value = "";
    void ops.importArchive(file);
  };

  const hasShows = library.length > 0;
  const titleButton = "cursor-pointer border-2 px-3 py-2 text-[10px] font-black tracking-widest uppercase transition-colors";

  return (
    <section data-testid="archives">
      <div class="mb-8 flex flex-col gap-4 border-b-4 border-white pb-6 md:flex-row md:items-center md:justify-between">
        <h2 class="text-2xl font-black uppercase italic" data-testid="archives-heading">
          Archives ({library.length})
        </h2>
        <div class="flex flex-wrap gap-2">
          <input ref={chooser} type="file" accept=".json" class="hidden" onChange={onImport} data-testid="import-input" />
          <button
            type="button"
            onClick={() => chooser.current?.click()}
            class={`${titleButton} border-[#4338ca] bg-[#312e81] text-[#e0e7ff] hover:border-white hover:bg-white hover:text-black`}
          >
            📥 Import JSON
          </button>
          {hasShows && (
            <a
              href={downloads.library()}
              download
              class={`${titleButton} border-rule-strong bg-panel text-[#cbd5e1] hover:border-white hover:bg-white hover:text-black`}
            >
              💾 Export All
            </a>
          )}
          <button
            type="button"
            onClick={() => ops.view("idle")}
            class={`${titleButton} border-rule bg-panel text-muted hover:border-danger-soft hover:text-danger-soft`}
          >
            Close [X]
          </button>
        </div>
      </div>

      {work && <WorkProgressBar work={work} />}

      {hasShows && (
        <button
          type="button"
          onClick={() => ops.view("retroTv")}
          data-testid="retro-tv-banner"
          class="group relative mb-12 flex h-32 w-full cursor-pointer flex-col items-center justify-center overflow-hidden border-4 border-rule bg-black transition-all hover:border-[#facc15] hover:shadow-[0_0_20px_rgba(250,204,21,0.2)] md:h-48"
        >
          <span class="rw-tv-noise pointer-events-none absolute inset-0 opacity-20" />
          <span class="rw-tv-stripes pointer-events-none absolute inset-0" />
          <span class="relative font-vt text-3xl tracking-widest uppercase [text-shadow:2px_2px_0_#000] md:text-5xl">
            <span class="text-batch">RETRO TV</span>
            <span class="text-white"> EXPERIENCE</span>
          </span>
          <span class="relative mt-2 font-bungee text-[10px] tracking-[0.5em] text-[#94a3b8] uppercase group-hover:text-white md:text-xs">
            Randomized Broadcast Mode • Channel Surfing
          </span>
        </button>
      )}

      {hasShows ? (
        <CardGrid library={library} />
      ) : (
        <div class="flex flex-col items-center border-4 border-dashed border-rule p-20 text-center" data-testid="archives-empty">
          <div class="mb-4 text-[60px] grayscale">📺</div>
          <h3 class="mb-2 text-2xl uppercase">No Archives Found</h3>
          <p class="mb-8 max-w-xs font-sans text-muted">Your previously generated sitcoms will appear here for playback.</p>
          <button
            type="button"
            onClick={() => ops.view("idle")}
            class="cursor-pointer bg-primary px-6 py-3 font-black text-white uppercase shadow-[6px_6px_0_0_#fff] transition-transform hover:-translate-x-0.5 hover:-translate-y-0.5"
          >
            Begin Production
          </button>
        </div>
      )}
    </section>
  );
}

function sameWindow(a: GridWindow, b: GridWindow): boolean {
  return a.start === b.start && a.end === b.end && a.padTop === b.padTop && a.padBottom === b.padBottom;
}

// Only the cards near the viewport are in the page; the rows above and below are empty space of
// their measured height, so the scroll bar and the position stay true for any library size.
function CardGrid({ library }: { library: LibraryEntry[] }) {
  const grid = useRef<HTMLDivElement>(null);
  const [rowHeight, setRowHeight] = useState(ESTIMATED_ROW);
  const [shown, setShown] = useState<GridWindow>({ start: 0, end: Math.min(library.length, 12), padTop: 0, padBottom: 0 });

  useEffect(() => {
    let frame = 0;
    const measure = () => {
      frame = 0;
      const element = grid.current;
      if (!element) return;
      const viewportHeight = window.innerHeight;
      const next = gridWindow({
        count: library.length,
        columns: gridColumns(window.innerWidth),
        rowHeight,
        viewportTop: -element.getBoundingClientRect().top,
        viewportHeight,
        // About a screen above and below, so fast scrolling rarely shows an empty row.
        overscanRows: Math.ceil(viewportHeight / rowHeight) + 1,
      });
      setShown((previous) => (sameWindow(previous, next) ? previous : next));
    };
    const schedule = () => {
      if (!frame) frame = window.requestAnimationFrame(measure);
    };
    measure();
    window.addEventListener("scroll", schedule, { passive: true });
    window.addEventListener("resize", schedule);
    return () => {
      window.removeEventListener("scroll", schedule);
      window.removeEventListener("resize", schedule);
      if (frame) window.cancelAnimationFrame(frame);
    };
  }, [library.length, rowHeight]);

  useLayoutEffect(() => {
    const card = grid.current?.querySelector<HTMLElement>("[data-testid=show-card]");
    if (!card) return;
    const measured = card.offsetHeight + GRID_GAP;
    if (measured > GRID_GAP && Math.abs(measured - rowHeight) >= 1) setRowHeight(measured);
  });

  return (
    <div ref={grid} style={{ paddingTop: `${shown.padTop}px`, paddingBottom: `${shown.padBottom}px` }}>
      <div class="grid grid-cols-1 gap-8 md:grid-cols-2 lg:grid-cols-3" data-testid="archive-grid">
        {library.slice(shown.start, shown.end).map((show) => (
          <ShowCard key={String(show.id)} show={show} />
        ))}
      </div>
    </div>
  );
}

function ShowCard({ show }: { show: LibraryEntry }) {
  const open = () => ops.openShow(show.id);
  const title = splitCopySuffix(show.showTitle ?? "");
  const [episodeOpen, setEpisodeOpen] = useState(false);
  const iconButton = "flex cursor-pointer items-center justify-center border border-white/20 p-2 text-muted transition-colors";
  return (
    // Each card is its own layer, painted once with its grayscale still: scrolling then moves
    // layers instead of filtering every still again, which dropped frames on software compositing.
    <article
      class="group flex cursor-pointer flex-col border-4 border-white bg-panel transition-shadow will-change-transform hover:shadow-[10px_10px_0_0_#4f46e5]"
      data-testid="show-card"
      data-show-id={String(show.id)}
    >
      <div class="relative aspect-[4/3] overflow-hidden bg-black" onClick={open} data-testid="card-thumbnail">
        {show.thumbnailUrl ? (
          <img
            src={mediaSrc(show.thumbnailUrl)}
            alt={show.showTitle}
            loading="lazy"
            decoding="async"
            data-testid="card-image"
            class="h-full w-full object-cover grayscale transition-[filter] duration-500 group-hover:grayscale-0"
          />
        ) : show.placeholderStill ? (
          <div class="flex h-full w-full items-center justify-center border-8 border-primary font-black text-white grayscale">
            SIGNAL LOST
          </div>
        ) : (
          show.placeholderRendition && (
            <div class="h-full w-full border-8 border-primary/40" data-testid="card-placeholder-rendition" />
          )
        )}
        <div class="pointer-events-none absolute inset-0 bg-primary/10" />
        <span class="absolute top-0 left-0 bg-black px-2 py-1 text-[10px] font-black text-white uppercase">
          {show.sceneCount ?? 0} EPISODES
        </span>
      </div>
      <div class="flex flex-1 flex-col p-4">
        <h3 class="flex min-w-0 text-xl font-black whitespace-pre uppercase" title={show.showTitle} data-testid="card-title">
          <span class="truncate">{title.base}</span>
          {title.suffix && (
            <span class="shrink-0 text-[#22c55e]" data-testid="card-copy">
              {title.suffix}
            </span>
          )}
        </h3>
        <p class="mb-4 text-xs font-bold text-muted uppercase">{localDate(show.timestamp)}</p>
        <div class="mt-auto flex items-stretch gap-2">
          <button
            type="button"
            onClick={open}
            class="flex-1 cursor-pointer bg-white px-3 py-2 text-xs font-black text-black uppercase transition-colors hover:bg-accent hover:text-white"
          >
            Playback
          </button>
          <button
            type="button"
            title="Clone / Duplicate"
            aria-label="Clone / Duplicate"
            onClick={() => ops.cloneShow(show.id)}
            class={`${iconButton} hover:text-[#22c55e]`}
          >
            <svg width="16" height="16" viewBox="0 0 24 24" fill="none" stroke="currentColor" stroke-width="2" stroke-linecap="round" stroke-linejoin="round" aria-hidden="true">
              <rect x="9" y="9" width="13" height="13" rx="2" ry="2" />
              <path d="M5 15H4a2 2 0 0 1-2-2V4a2 2 0 0 1 2-2h9a2 2 0 0 1 2 2v1" />
            </svg>
          </button>
          <a
            href={downloads.broadcastPage(show.id)}
            download
            title="Export Broadcast HTML"
            class="flex cursor-pointer items-center bg-rule px-3 text-xs font-black text-white uppercase transition-colors hover:bg-batch hover:text-black"
          >
            HTML
          </a>
          <button
            type="button"
            title="Export Episode"
            aria-label="Export Episode"
            onClick={() => setEpisodeOpen(true)}
            class="flex cursor-pointer items-center bg-rule px-3 text-xs font-black text-white uppercase transition-colors hover:bg-batch hover:text-black"
            data-testid="card-episode"
          >
            Episode
          </button>
          <button
            type="button"
            aria-label="Delete"
            onClick={() => ops.removeShow(show.id)}
            class={`${iconButton} hover:text-danger-soft`}
            data-testid="card-delete"
          >
            <svg width="16" height="16" viewBox="0 0 24 24" fill="none" stroke="currentColor" stroke-width="2" stroke-linecap="round" stroke-linejoin="round" aria-hidden="true">
              <polyline points="3 6 5 6 21 6" />
              <path d="M19 6l-1 14a2 2 0 0 1-2 2H8a2 2 0 0 1-2-2L5 6" />
              <path d="M10 11v6M14 11v6M9 6V4a1 1 0 0 1 1-1h4a1 1 0 0 1 1 1v2" />
            </svg>
          </button>
        </div>
      </div>
      {/* The card is a layer of its own, which would hold a fixed dialog inside it. */}
      {episodeOpen &&
        createPortal(
          <EpisodeExport showId={show.id} showTitle={show.showTitle} onClose={() => setEpisodeOpen(false)} />,
          document.body,
        )}
    </article>
  );
}
