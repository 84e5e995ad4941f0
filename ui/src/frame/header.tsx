import { ops } from "../api";
import { highlightedButton, type NavButton } from "../lib/frame";
import type { AppState } from "../types";

const buttons: { id: NavButton; label: string; action: "studio" | "archives" | "cmd" }[] = [
  { id: "studio", label: "Studio", action: "studio" },
  { id: "archives", label: "Archives", action: "archives" },
  { id: "cmd", label: "CMD", action: "cmd" },
];

export function Header({ state }: { state: AppState }) {
  const lit = highlightedButton(state);
  return (
    <header class="mb-12 flex flex-col items-center gap-6 border-b-4 border-white pb-6 text-center md:flex-row md:justify-between md:text-left">
      <button type="button" class="group cursor-pointer text-left" onClick={() => ops.view("studio")} data-testid="wordmark">
        <h1 class="text-4xl font-black tracking-tighter uppercase italic">
          <span class="text-paper">REEL</span>
          <span class="text-accent">WRIGHT</span>
        </h1>
        <div class="mt-1 flex items-center justify-center gap-2 md:justify-start">
          <span class="inline-block h-2 w-2 animate-pulse bg-[#22c55e]" />
          <span class="text-[10px] tracking-widest text-muted uppercase">V.2.5 Archives Active</span>
        </div>
      </button>
      <nav class="flex gap-2">
        {buttons.map((b) => (
          <button
            type="button"
            key={b.id}
            aria-pressed={lit === b.id}
            onClick={() => ops.view(b.action)}
            class={
              "cursor-pointer border-2 px-4 py-2 text-xs font-black uppercase transition-colors " +
              (lit === b.id
                ? "border-white bg-white text-black"
                : "border-rule text-muted hover:border-white hover:text-white")
            }
          >
            {b.label}
          </button>
        ))}
      </nav>
    </header>
  );
}
