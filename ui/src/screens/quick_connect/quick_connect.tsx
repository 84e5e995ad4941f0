// Quick Connect: join a runtime by its QR code (camera or screenshot) or by pasting its connect
// link. The Command Center opens it and applies the link it hands back.
import { useEffect, useReducer, useRef, useState } from "preact/hooks";
import { decodeQrFrame, decodeQrImageFile, type QrSurface } from "../../lib/qr_frame";
import { QuickConnectSession, type CameraPort } from "../../lib/quick_connect";
import type { ConnectLink } from "../../lib/runtime_link";
import { parseConnectLink } from "../command_center/studio_calls";
import { useDialogFocus } from "../../lib/dialog_focus";

export interface QuickConnectProps {
  // Receives the one link the dialog accepts; the caller applies it and closes the dialog.
  onLink(link: ConnectLink): void;
  onClose(): void;
}

const HAVE_CURRENT_DATA = 2;

const PRIMARY_BUTTON =
  "cursor-pointer bg-white px-4 py-2 text-[10px] font-black text-black uppercase hover:bg-runtime hover:text-white disabled:cursor-not-allowed disabled:opacity-40 disabled:hover:bg-white disabled:hover:text-black";
const SECONDARY_BUTTON =
  "cursor-pointer border-2 border-rule-strong px-4 py-2 text-[10px] font-black text-slate-200 uppercase hover:border-white disabled:cursor-not-allowed disabled:opacity-40";

function browserCamera(video: { current: HTMLVideoElement | null }): CameraPort {
  return {
    available: () =>
      typeof navigator !== "undefined" &&
      Boolean(navigator.mediaDevices) &&
      typeof navigator.mediaDevices.getUserMedia === "function",
    secure: () => window.isSecureContext,
    open: () =>
      navigator.mediaDevices.getUserMedia({ video: { facingMode: { ideal: "environment" } }, audio: false }),
    attach: (stream) => {
      const element = video.current;
      if (!element) return;
      element.srcObject = stream as MediaStream;
      element.play().catch(() => {
        // Autoplay rules may refuse; frames still arrive once the user interacts.
      });
    },
    detach: () => {
      if (video.current) video.current.srcObject = null;
    },
    frame: () => {
      const element = video.current;
      if (!element || element.readyState < HAVE_CURRENT_DATA || !element.videoWidth) return null;
      return { source: element, width: element.videoWidth, height: element.videoHeight };
    },
  };
}

export function QuickConnect({ onLink, onClose }: QuickConnectProps) {
  const video = useRef<HTMLVideoElement>(null);
  const picker = useRef<HTMLInputElement>(null);
  const [text, setText] = useState("");
  const [, rerender] = useReducer((n: number) => n + 1, 0);
  const alive = useRef(true);
  const latest = useRef({ onLink, onClose });
  latest.current = { onLink, onClose };

  const sessionRef = useRef<QuickConnectSession | null>(null);
  if (!sessionRef.current) {
    // One drawing surface for every camera frame.
    let surface: QrSurface | undefined;
    sessionRef.current = new QuickConnectSession({
      parseLink: parseConnectLink,
      onLink: (link) => latest.current.onLink(link),
      camera: browserCamera(video),
      decodeFrame: (frame) => {
        surface ??= document.createElement("canvas");
        return decodeQrFrame(frame.source, frame.width, frame.height, surface);
      },
      decodeFile: (file) => decodeQrImageFile(file),
      sleep: (ms) => new Promise((resolve) => window.setTimeout(resolve, ms)),
      onChange: () => {
        if (alive.current) rerender(0);
      },
    });
  }
  const session = sessionRef.current;

  useEffect(() => {
    alive.current = true;
    return () => {
      alive.current = false;
      session.dispose();
    };
  }, [session]);

  const dialog = useDialogFocus("Quick Connect", { onEscape: () => latest.current.onClose() });

  const apply = () => void session.applyPaste(text);

  return (
    <div
      {...dialog}
      class="fixed inset-0 z-[260] flex overflow-y-auto bg-black/80 p-4 outline-none"
      onClick={(event) => {
        if (event.target === event.currentTarget) onClose();
      }}
      data-testid="quick-connect"
    >
      <div class="m-auto flex w-full max-w-md flex-col gap-4 border-4 border-white bg-panel p-6 shadow-[8px_8px_0_0_#10b981]">
        <div class="flex items-center justify-between gap-4">
          <h3 class="text-2xl font-black uppercase italic">Quick Connect</h3>
          <button
            type="button"
            class="cursor-pointer text-xs font-black text-muted uppercase hover:text-white"
            onClick={onClose}
          >
            Close [X]
          </button>
        </div>

        <p class="font-sans text-[10px] text-slate-400">
          On the computer running Quorvel, open the Console's <b>OpenAI-compatible endpoint</b> card (or Setup ›
          Providers) and press <b>Show QR</b>. Reelwright fills in the base URL, the runtime key and the model from it.
        </p>

        <div class="flex aspect-[4/3] w-full items-center justify-center overflow-hidden border-2 border-rule bg-black">
          <video
            ref={video}
            muted
            playsInline
            autoplay
            class={session.cameraOn ? "h-full w-full object-cover" : "hidden"}
            data-testid="quick-connect-video"
          />
          {!session.cameraOn && (
            <button type="button" class={PRIMARY_BUTTON} onClick={() => void session.startCamera()}>
              Start camera
            </button>
          )}
        </div>

        <div class="flex flex-wrap gap-2">
          {session.cameraOn && (
            <button type="button" class={SECONDARY_BUTTON} onClick={() => session.stopCamera()}>
              Stop camera
            </button>
          )}
          <button type="button" class={SECONDARY_BUTTON} onClick={() => picker.current?.click()}>
            Scan an image
          </button>
          <input
            ref={picker}
            type="file"
            accept="image/*"
            class="hidden"
            data-testid="quick-connect-file"
            onChange={(event) => {
              const input = event.currentTarget as HTMLInputElement;
              const file = input.files?.[0];
              // Cleared, so that choosing the same file again is a change too.
              input.value = "";
              void session.scanImageFile(file);
            }}
          />
        </div>

        <div>
          <label class="mb-2 block text-[10px] font-black tracking-widest text-muted uppercase" for="quick-connect-link">
            Or paste the connect link
          </label>
          <div class="flex gap-2">
            <input
              id="quick-connect-link"
              type="text"
              class="min-w-0 flex-1 border-2 border-rule-strong bg-panel p-2 font-mono text-xs text-white outline-none focus:border-runtime"
              placeholder="http://192.168.1.20:8088/connect#k=…"
              autocomplete="off"
              autocapitalize="off"
              spellcheck={false}
              value={text}
              onInput={(event) => setText((event.currentTarget as HTMLInputElement).value)}
              onKeyDown={(event) => {
                if (event.key === "Enter") apply();
              }}
            />
            <button type="button" class={PRIMARY_BUTTON} disabled={!text.trim()} onClick={apply}>
              Apply
            </button>
          </div>
        </div>

        {session.status && (
          <p role="status" class="font-mono text-[10px] text-amber-300">
            {session.status}
          </p>
        )}

        <p class="border-t border-rule pt-3 font-sans text-[10px] text-muted">
          The link <b>is</b> the key: scan only your own runtime's code. Nothing is sent anywhere except the runtime the
          link names.
        </p>
      </div>
    </div>
  );
}
