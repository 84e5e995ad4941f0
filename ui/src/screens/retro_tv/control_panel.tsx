// The set's hardware keys: channel, volume, captions and power.
import type { ComponentChildren } from "preact";
import type { RetroTvSet, TvState } from "../../lib/retro_tv";

const groupLabel = "text-[9px] font-black text-muted uppercase";
const squareKey =
  "rw-tv-key flex h-12 w-12 cursor-pointer items-center justify-center text-[#cbd5e1] md:h-16 md:w-16 short:h-12 short:w-12";
const roundKey = `${squareKey} rounded-full font-vt text-3xl`;

function Chevron({ up }: { up: boolean }) {
  return (
    <svg viewBox="0 0 24 24" class="h-6 w-6" fill="none" stroke="currentColor" stroke-width="3" aria-hidden="true">
      <path d={up ? "M6 15l6-6 6 6" : "M6 9l6 6 6-6"} />
    </svg>
  );
}

function Group({ label, children }: { label: string; children: ComponentChildren }) {
  return (
    <div class="flex flex-col items-center gap-2">
      <span class={groupLabel}>{label}</span>
      <div class="flex gap-2 md:flex-col md:gap-3 short:flex-row short:gap-2">{children}</div>
    </div>
  );
}

export function ControlPanel({ tv, set }: { tv: TvState; set: RetroTvSet }) {
  return (
    <div
      class="flex w-full shrink-0 flex-row flex-wrap items-center justify-around gap-4 rounded-xl border-4 border-[#111] bg-[#222] p-3 md:w-48 md:flex-col md:flex-nowrap md:justify-center md:gap-6 md:p-6 short:gap-3 short:p-3"
      data-testid="tv-controls"
    >
      <div class="hidden w-full md:block tiny:hidden">
        <div class="h-1 w-full bg-gradient-to-r from-yellow-500 via-red-500 to-indigo-500" />
        <div class="mt-2 text-center font-vt text-[30px] text-white">RETRO TV</div>
      </div>

      <Group label="Channel">
        <button type="button" class={squareKey} aria-label="Channel up" data-testid="channel-up" onClick={() => set.channelUp()}>
          <Chevron up />
        </button>
        <button type="button" class={squareKey} aria-label="Channel down" data-testid="channel-down" onClick={() => set.channelDown()}>
          <Chevron up={false} />
        </button>
      </Group>

      <Group label="Volume">
        <button type="button" class={roundKey} aria-label="Volume up" data-testid="volume-up" onClick={() => set.volumeUp()}>
          +
        </button>
        <button type="button" class={roundKey} aria-label="Volume down" data-testid="volume-down" onClick={() => set.volumeDown()}>
          -
        </button>
      </Group>

      <Group label="Captions">
        <button
          type="button"
          aria-pressed={tv.captions}
          data-testid="captions"
          onClick={() => set.toggleCaptions()}
          class={`cursor-pointer border-2 bg-[#1c1c1c] px-3 py-1 font-vt text-xl active:translate-y-[2px] ${
            tv.captions ? "border-[#4ade80] text-[#4ade80] shadow-[0_4px_0_#000,0_0_10px_rgba(74,222,128,0.5)]" : "border-[#444] text-[#6b7280] shadow-[0_4px_0_#000]"
          }`}
        >
          CC
        </button>
      </Group>

      <div class="flex flex-col items-center gap-3">
        <span
          data-testid="power-lamp"
          class={`h-3 w-3 rounded-full ${tv.power ? "bg-[#22c55e] shadow-[0_0_8px_#22c55e]" : "bg-[#7f1d1d]"}`}
        />
        <button
          type="button"
          aria-label="PWR"
          data-testid="power"
          onClick={() => set.pressPower()}
          class="h-14 w-14 cursor-pointer rounded-full border-t-2 border-l-2 border-red-400 bg-[#dc2626] font-vt text-lg text-white shadow-[0_4px_0_#000] active:translate-y-[2px] active:shadow-[0_2px_0_#000] md:h-20 md:w-20 short:h-14 short:w-14"
        >
          PWR
        </button>
      </div>
    </div>
  );
}
