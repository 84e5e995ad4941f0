// Quick Connect's behaviour apart from the page: which text is taken as a connect link, the camera
// and its scan loop, image files, pasting, and the done flag that lets only one link through.
import type { ConnectLink } from "./runtime_link";

export const SCAN_PAUSE_MS = 250;

export const QUICK_CONNECT_MESSAGES = {
  cameraNeedsSecureOrigin: "The camera needs https or localhost. Scan a screenshot of the QR instead, or paste the link.",
  cameraNotOffered: "This browser does not offer a camera here. Scan a screenshot of the QR instead, or paste the link.",
  cameraRefused: "Camera permission was refused. Allow it in the browser, or scan a screenshot of the QR instead.",
  cameraFailed: "No camera could be opened. Scan a screenshot of the QR instead, or paste the link.",
  qrNotALink:
    "That QR is not a Quorvel connect link. Use Show QR on the runtime (Console › OpenAI-compatible endpoint, or Setup › Providers).",
  readingImage: "Reading the QR…",
  noQrInImage: "No QR code found in that image. Crop closer to the code and try again.",
  unreadableImage: "Could not read that image.",
  pasteNotALink:
    "That is not a connect link. It looks like http://<host>:8088/connect#k=…, the text of the runtime’s QR.",
} as const;

export interface TrackLike {
  stop(): void;
}

export interface StreamLike {
  getTracks(): TrackLike[];
}

export interface CameraFrame {
  source: unknown;
  width: number;
  height: number;
}

export interface CameraPort {
  // Whether the platform offers camera capture at all, and whether the page is on a secure origin.
  available(): boolean;
  secure(): boolean;
  // A video stream, rear camera preferred, no audio.
  open(): Promise<StreamLike>;
  // Shows the stream in the camera view and starts playing it (a failure to play is ignored).
  attach(stream: StreamLike): void;
  detach(): void;
  // The camera view's current frame, or null when it has none yet.
  frame(): CameraFrame | null;
}

export interface QuickConnectDeps {
  // The studio's reading of the text (null when it is no connect link).
  parseLink(text: string): Promise<ConnectLink | null>;
  onLink(link: ConnectLink): void;
  camera: CameraPort;
  decodeFrame(frame: CameraFrame): Promise<string | null>;
  decodeFile(file: Blob): Promise<string | null>;
  sleep(ms: number): Promise<void>;
  onChange?(): void;
}

export function cameraUnavailableMessage(secure: boolean): string {
  return secure ? QUICK_CONNECT_MESSAGES.cameraNotOffered : QUICK_CONNECT_MESSAGES.cameraNeedsSecureOrigin;
}

export function cameraFailureMessage(error: unknown): string {
  const name = error && typeof error === "object" ? (error as { name?: unknown }).name : undefined;
  return name === "NotAllowedError" || name === "SecurityError" || name === "PermissionDeniedError"
    ? QUICK_CONNECT_MESSAGES.cameraRefused
    : QUICK_CONNECT_MESSAGES.cameraFailed;
}

function stopTracks(stream: StreamLike): void {
  for (const track of stream.getTracks()) {
    try {
      track.stop();
    } catch {
      // A track that cannot stop is already gone.
    }
  }
}

export class QuickConnectSession {
  done = false;
  cameraOn = false;
  status: string | null = null;
  private stream: StreamLike | null = null;
  private opening = false;

  constructor(private readonly deps: QuickConnectDeps) {}

  private changed(): void {
    this.deps.onChange?.();
  }

  private show(message: string | null): void {
    if (this.done) return;
    this.status = message;
    this.changed();
  }

  // True when the text was taken as a link (or the dialog is already done), false when it is none.
  // Only the first link to be read is handed on, however the readings overlap.
  async acceptScannedText(text: string): Promise<boolean> {
    if (this.done) return true;
    let link: ConnectLink | null;
    try {
      link = await this.deps.parseLink(text);
    } catch (error) {
      console.error("Connect link check failed:", error);
      link = null;
    }
    if (this.done) return true;
    if (!link) return false;
    this.done = true;
    this.stopCamera();
    this.deps.onLink(link);
    return true;
  }

  async startCamera(): Promise<void> {
    if (this.done || this.opening || this.stream) return;
    this.show(null);
    const camera = this.deps.camera;
    if (!camera.available()) {
      this.show(cameraUnavailableMessage(camera.secure()));
      return;
    }
    this.opening = true;
    let stream: StreamLike;
    try {
      stream = await camera.open();
    } catch (error) {
      this.show(cameraFailureMessage(error));
      return;
    } finally {
      this.opening = false;
    }
    // The dialog went away (or took a link) while the permission prompt was open.
    if (this.done) {
      stopTracks(stream);
      return;
    }
    this.stream = stream;
    this.cameraOn = true;
    camera.attach(stream);
    this.changed();
    void this.scanLoop(stream);
  }

  stopCamera(): void {
    const stream = this.stream;
    this.stream = null;
    const wasOn = this.cameraOn;
    this.cameraOn = false;
    if (stream) {
      stopTracks(stream);
      this.deps.camera.detach();
    }
    if (wasOn) this.changed();
  }

  private async scanLoop(stream: StreamLike): Promise<void> {
    let lastRejected: string | null = null;
    while (this.stream === stream && !this.done) {
      const frame = this.deps.camera.frame();
      if (frame && frame.width > 0) {
        let text: string | null = null;
        try {
          text = await this.deps.decodeFrame(frame);
        } catch {
          text = null;
        }
        if (text) {
          const taken = await this.acceptScannedText(text);
          // A code held in front of the camera is read on every frame; say so once per code.
          if (!taken && text !== lastRejected) {
            lastRejected = text;
            this.show(QUICK_CONNECT_MESSAGES.qrNotALink);
          }
        }
      }
      if (this.stream !== stream || this.done) break;
      await this.deps.sleep(SCAN_PAUSE_MS);
    }
  }

  async scanImageFile(file: Blob | null | undefined): Promise<void> {
    if (!file || this.done) return;
    this.show(QUICK_CONNECT_MESSAGES.readingImage);
    let text: string | null;
    try {
      text = await this.deps.decodeFile(file);
    } catch {
      this.show(QUICK_CONNECT_MESSAGES.unreadableImage);
      return;
    }
    if (text === null || text === "") {
      this.show(QUICK_CONNECT_MESSAGES.noQrInImage);
      return;
    }
    if (!(await this.acceptScannedText(text))) this.show(QUICK_CONNECT_MESSAGES.qrNotALink);
  }

  async applyPaste(text: string): Promise<void> {
    if (text.trim() === "") return;
    if (!(await this.acceptScannedText(text))) this.show(QUICK_CONNECT_MESSAGES.pasteNotALink);
  }

  // The dialog went away: nothing more is taken, and any stream, held or still to come, stops.
  dispose(): void {
    this.stopCamera();
    this.done = true;
  }
}
