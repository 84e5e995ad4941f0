// "Export Episode": renders the show into one video file on the studio, with the render's progress,
// a Cancel button, and the finished file saved through the same download path as the other exports.
import { useRef, useState } from "preact/hooks";
import { query, signed } from "../api";
import { useDialogFocus } from "../lib/dialog_focus";
import {
  clampSeconds,
  DEFAULT_STILL_SECONDS,
  episodePercent,
  episodeStatus,
  useEpisodeRender,
  type EpisodeFormat,
  type EpisodeRender,
  type EpisodeSize,
} from "../lib/episodes";

interface Props {
  showId: string | number;
  showTitle: string;
  onClose: () => void;
}

const field = "border-2 border-rule-strong bg-ink px-3 py-2 text-white";
const action =
  "cursor-pointer border-2 border-black px-4 py-2 font-black uppercase shadow-[4px_4px_0_0_#000] disabled:cursor-not-allowed disabled:opacity-50";

export function EpisodeExport({ showId, showTitle, onClose }: Props) {
  const render = useEpisodeRender(showId);
  const [format, setFormat] = useState<EpisodeFormat>("mp4");
  const [size, setSize] = useState<EpisodeSize>("640x480");
  const [sceneSeconds, setSceneSeconds] = useState(DEFAULT_STILL_SECONDS);
  const [error, setError] = useState<string | null>(null);
  const [starting, setStarting] = useState(false);
  const first = useRef<HTMLSelectElement>(null);
  const dialog = useDialogFocus("Export Episode", { onEscape: onClose, initial: first });
  const rendering = render?.state === "rendering";

  const start = async () => {
    setError(null);
    setStarting(true);
    try {
      await query<EpisodeRender>("/api/episode/start", { id: showId, format, size, sceneSeconds });
    } catch (e) {
      setError(e instanceof Error ? e.message : String(e));
    } finally {
      setStarting(false);
    }
  };
  const cancel = () => {
    if (render) query("/api/episode/cancel", { renderId: render.renderId }).catch((e) => setError(String(e)));
  };

  return (
    <div {...dialog} class="fixed inset-0 z-[400] flex items-center justify-center bg-black/80 p-4 outline-none" data-testid="episode-export">
      <div class="w-full max-w-lg border-4 border-white bg-panel p-6 text-white shadow-[12px_12px_0_0_#4f46e5]">
        <h2 class="mb-1 font-bungee text-2xl uppercase">Export Episode</h2>
        <p class="mb-4 font-vt text-lg text-accent-text">{showTitle}</p>
        <p class="mb-4 text-sm text-[#cbd5e1]">
          One video: the title card, every scene (its clip when filmed, else its still), captions and the cast.
        </p>
        <div class="mb-4 flex gap-3">
          <label class="flex flex-1 flex-col gap-1 text-xs font-bold text-muted uppercase">
            Format
            <select ref={first} class={field} value={format} disabled={rendering} onChange={(e) => setFormat((e.target as HTMLSelectElement).value as EpisodeFormat)} data-testid="episode-format">
              <option value="mp4">MP4 (H.264)</option>
              <option value="webm">WebM (VP8)</option>
            </select>
          </label>
          <label class="flex flex-1 flex-col gap-1 text-xs font-bold text-muted uppercase">
            Size
            <select class={field} value={size} disabled={rendering} onChange={(e) => setSize((e.target as HTMLSelectElement).value as EpisodeSize)} data-testid="episode-size">
              <option value="640x480">640 × 480</option>
              <option value="960x720">960 × 720</option>
            </select>
          </label>
          <label class="flex w-28 flex-col gap-1 text-xs font-bold text-muted uppercase">
            Still (s)
            <input
              type="number"
              min={1}
              max={30}
              class={field}
              value={sceneSeconds}
              disabled={rendering}
              onInput={(e) => setSceneSeconds(clampSeconds(Number((e.target as HTMLInputElement).value)))}
              data-testid="episode-seconds"
            />
          </label>
        </div>
        {render && (
          <div class="mb-4" data-testid="episode-progress" data-state={render.state}>
            <div
              role="progressbar"
              aria-label="Episode render"
              aria-valuemin={0}
              aria-valuemax={100}
              aria-valuenow={episodePercent(render)}
              class="h-4 w-full border-2 border-black bg-ink"
            >
              <div class="h-full bg-primary" style={{ width: `${episodePercent(render)}%` }} />
            </div>
            <p class="mt-2 font-vt text-lg" data-testid="episode-status">{episodeStatus(render)}</p>
          </div>
        )}
        {error && <p class="mb-4 text-sm text-danger-soft" role="alert">{error}</p>}
        <div class="flex flex-wrap gap-3">
          {rendering ? (
            <button type="button" onClick={cancel} class={`${action} bg-danger text-white`} data-testid="episode-cancel">
              Cancel
            </button>
          ) : (
            <button type="button" onClick={start} disabled={starting} class={`${action} bg-primary text-white`} data-testid="episode-render">
              Render
            </button>
          )}
          {render?.state === "done" && render.download && (
            <>
              <a href={signed(render.download)} download class={`${action} bg-white text-black`} data-testid="episode-download">
                Download .{render.format.toUpperCase()}
              </a>
              {render.captions && (
                <a href={signed(render.captions)} download class={`${action} bg-rule text-white`}>
                  Captions .VTT
                </a>
              )}
            </>
          )}
          <button type="button" onClick={onClose} class={`${action} ml-auto bg-rule text-white`}>
            Close
          </button>
        </div>
      </div>
    </div>
  );
}
