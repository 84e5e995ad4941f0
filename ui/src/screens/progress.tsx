// The production progress screen: phase, still count and batch position; no controls.
import { useEffect, useState } from "preact/hooks";
import { barWidth, batchBanner, progressPercent, progressTexts, waitingLine, type ProgressState } from "../lib/progress";

interface Props {
  state: ProgressState;
  scene: number;
  total: number;
  batchItem: number;
  batchSize: number;
  // When this stage began (studio clock, ms since the epoch); 0 when unknown.
  stageSince: number;
}

// The time, once a second.
function useNow(): number {
  const [now, setNow] = useState(() => Date.now());
  useEffect(() => {
    const timer = setInterval(() => setNow(Date.now()), 1000);
    return () => clearInterval(timer);
  }, []);
  return now;
}

export function ProgressScreen({ state, scene, total, batchItem, batchSize, stageSince }: Props) {
  const texts = progressTexts(state, scene, total);
  const now = useNow();
  const waiting = stageSince > 0 ? waitingLine(state, scene, total, now - stageSince) : null;
  const banner = batchBanner(batchItem, batchSize);
  const width = barWidth(progressPercent(scene, total));
  const analysisDot = state === "ANALYZING" ? "animate-pulse bg-accent" : "bg-[#22c55e]";
  const productionDot = state === "ANALYZING" ? "bg-rule-strong" : "animate-pulse bg-accent";
  return (
    <section class="flex flex-col items-center p-8 text-center" data-testid="progress-screen">
      {banner && (
        <div class="mb-8 bg-batch px-4 py-2 text-sm font-black tracking-widest text-black uppercase shadow-[4px_4px_0_0_#fff]">
          {banner}
        </div>
      )}
      <div class="relative mb-8 h-24 w-24">
        <div class="absolute inset-0 rounded-full border-4 border-accent/20" />
        <div class="absolute inset-0 animate-spin rounded-full border-4 border-accent border-t-transparent" />
        <div class="absolute inset-0 flex items-center justify-center text-[30px]">{texts.emblem}</div>
      </div>
      <h2 class="mb-2 text-2xl font-bold text-white">{texts.heading}</h2>
      <p class="mb-6 max-w-sm text-lg text-balance text-accent-text">{texts.status}</p>
      {waiting && (
        <p class="mb-6 font-mono text-xs tracking-widest text-muted uppercase" data-testid="progress-waiting">
          {waiting}
        </p>
      )}
      {state === "GENERATING_IMAGES" && (
        <div class="mb-6 h-2 w-64 overflow-hidden rounded-full bg-rule">
          <div class="h-full rounded-full bg-accent transition-[width] duration-500" style={{ width: `${width}%` }} data-testid="progress-fill" />
        </div>
      )}
      <ul class="flex flex-col gap-2 text-left text-xs font-bold tracking-widest text-muted uppercase">
        <li class="flex items-center gap-2">
          <span class={`inline-block h-2 w-2 rounded-full ${analysisDot}`} />
          Analysis Phase
        </li>
        <li class="flex items-center gap-2">
          <span class={`inline-block h-2 w-2 rounded-full ${productionDot}`} />
          Scene Production
        </li>
      </ul>
    </section>
  );
}
