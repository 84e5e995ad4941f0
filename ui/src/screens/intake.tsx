// Photo intake: pick any number of images, refuse what is too large or not an image, read the rest together.
import { useRef, useState } from "preact/hooks";
import { ops } from "../api";
import { partitionFiles, payloadOf, skippedMessage, unreadableMessage } from "../lib/intake";

// Decoded before anything is sent: a text file named .jpg, or a JPEG cut short, is no photo.
async function decodes(file: File): Promise<boolean> {
  try {
    (await createImageBitmap(file)).close();
    return true;
  } catch {
    return false;
  }
}

function readAsDataUrl(file: File): Promise<string> {
  return new Promise((resolve, reject) => {
    const reader = new FileReader();
    reader.onload = () => resolve(String(reader.result ?? ""));
    reader.onerror = () => reject(reader.error ?? new Error("read failed"));
    reader.readAsDataURL(file);
  });
}

export function PhotoIntake() {
  const input = useRef<HTMLInputElement>(null);
  const [busy, setBusy] = useState(false);

  const finish = () => {
    setBusy(false);
    if (input.current) input.current.value = "";
  };

  const onChange = async () => {
    const files = Array.from(input.current?.files ?? []);
    if (files.length === 0) return;
    setBusy(true);
    const { accepted: fitting, skipped } = partitionFiles(files);
    if (skipped > 0) window.alert(skippedMessage(skipped));
    const readable = await Promise.all(fitting.map(decodes));
    const accepted = fitting.filter((_, i) => readable[i]);
    if (accepted.length < fitting.length) window.alert(unreadableMessage(fitting.length - accepted.length));
    if (accepted.length === 0) {
      finish();
      return;
    }
    try {
      const urls = await Promise.all(accepted.map(readAsDataUrl));
      // Delivered without waiting: the studio's own work is not part of the pick.
      void ops.photos(urls.map(payloadOf));
    } catch (error) {
      console.error("Error reading files:", error);
      window.alert("Failed to read image files.");
    }
    finish();
  };

  return (
    <div class="flex flex-col items-center gap-4">
      <input ref={input} type="file" accept="image/*" multiple class="hidden" onChange={onChange} data-testid="photo-input" />
      <button
        type="button"
        disabled={busy}
        onClick={() => input.current?.click()}
        class="flex cursor-pointer items-center gap-3 rounded-xl bg-primary px-8 py-4 font-sans font-bold text-white shadow-lg shadow-primary/40 transition-colors hover:bg-accent disabled:cursor-wait disabled:opacity-50"
      >
        {busy ? (
          <>
            <span class="inline-block h-4 w-4 animate-spin rounded-full border-2 border-white border-t-transparent" />
            Loading Media...
          </>
        ) : (
          <>
            <svg width="24" height="24" viewBox="0 0 24 24" fill="none" stroke="currentColor" stroke-width="2" stroke-linecap="round" stroke-linejoin="round" aria-hidden="true">
              <path d="M21 15v4a2 2 0 0 1-2 2H5a2 2 0 0 1-2-2v-4" />
              <polyline points="17 8 12 3 7 8" />
              <line x1="12" y1="3" x2="12" y2="15" />
            </svg>
            Choose Photos (Batch Ready)
          </>
        )}
      </button>
      <p class="font-sans text-xs text-muted">JPEG or PNG, Max 10MB per file. Multi-select supported.</p>
    </div>
  );
}
