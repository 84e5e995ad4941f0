// The progress bar of long work (import, export, renditions), with its cancel button.
import { ops } from "../api";
import { workFraction, workText, type WorkProgress } from "../lib/work_progress";

export function WorkProgressBar({ work }: { work: WorkProgress }) {
  const percent = Math.round(workFraction(work) * 1000) / 10;
  return (
    <div class="mb-8 border-4 border-[#4338ca] bg-panel p-4" data-testid="work-progress" role="status">
      <div class="mb-2 flex items-center justify-between gap-4">
        <span class="text-xs font-black tracking-widest uppercase" data-testid="work-progress-text">
          {workText(work)}
        </span>
        {work.cancellable && (
          <button
            type="button"
            onClick={() => void ops.cancelWork()}
            data-testid="work-cancel"
            class="cursor-pointer border-2 border-danger-soft px-3 py-1 text-[10px] font-black tracking-widest text-danger-soft uppercase hover:bg-danger-soft hover:text-black"
          >
            Cancel
          </button>
        )}
      </div>
      <div
        class="h-2 w-full bg-white/20"
        role="progressbar"
        aria-valuemin={0}
        aria-valuemax={100}
        aria-valuenow={percent}
        aria-label={workText(work)}
      >
        <div class="h-full bg-batch transition-[width] duration-200" style={{ width: `${percent}%` }} data-testid="work-progress-fill" />
      </div>
    </div>
  );
}
