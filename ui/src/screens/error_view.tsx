import { ops } from "../api";

export function ErrorView({ message }: { message: string }) {
  return (
    <section class="mx-auto w-full max-w-md border-4 border-danger-soft bg-red-950/30 p-8 text-center shadow-[8px_8px_0_0_#ef4444]" data-testid="error-view">
      <h2 class="mb-4 text-2xl font-black text-danger-soft uppercase italic">Static Signal</h2>
      <p class="mb-6 font-sans text-red-200">{message}</p>
      <button
        type="button"
        onClick={() => ops.view("idle")}
        class="cursor-pointer bg-danger-soft px-6 py-3 text-xs font-black text-white uppercase hover:bg-danger"
      >
        Reconnect
      </button>
    </section>
  );
}
