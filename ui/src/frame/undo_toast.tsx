// "Show deleted. Undo": a removal is done at once, and can be taken back while this shows.
import { useEffect, useState } from "preact/hooks";
import { ops } from "../api";
import type { Snapshot } from "../types";

export function UndoToast({ offer }: { offer: Snapshot["undo"] }) {
  const [hidden, setHidden] = useState<number | null>(null);
  const serial = offer?.serial ?? null;
  const windowMs = offer?.windowMs ?? 0;
  useEffect(() => {
    if (serial === null) return;
    const timer = window.setTimeout(() => setHidden(serial), windowMs);
    return () => window.clearTimeout(timer);
  }, [serial, windowMs]);
  if (!offer || hidden === offer.serial) return null;
  return (
    <div
      role="status"
      data-testid="undo-toast"
      class="fixed bottom-6 left-1/2 z-[110] flex -translate-x-1/2 items-center gap-4 border-2 border-white bg-black px-4 py-3 font-sans text-sm text-white shadow-[4px_4px_0_0_#000]"
    >
      <span>{offer.message}</span>
      <button
        type="button"
        data-testid="undo-button"
        class="cursor-pointer font-mono font-black text-[#facc15] uppercase hover:text-white"
        onClick={() => {
          setHidden(offer.serial);
          void ops.undo();
        }}
      >
        Undo
      </button>
    </div>
  );
}
