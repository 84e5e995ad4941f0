// Reading QR codes from camera frames and image files: the platform's barcode detector where it
// has one, else a scaled frame on a drawing surface handed to the decoder (the studio's own, over
// its API; loaded on first use).

export const FRAME_MAX_SIDE = 1024;

export interface DetectedCode {
  rawValue?: unknown;
}

export interface QrDetector {
  detect(source: unknown): Promise<DetectedCode[]>;
}

interface DetectorClass {
  new (options: { formats: string[] }): QrDetector;
  getSupportedFormats?: () => Promise<unknown>;
}

export interface DrawContext {
  drawImage(source: never, dx: number, dy: number, dw: number, dh: number): void;
}

// An HTMLCanvasElement or OffscreenCanvas, or a stand-in in tests.
export interface QrSurface {
  width: number;
  height: number;
  getContext(kind: "2d", options?: { willReadFrequently?: boolean }): DrawContext | null;
  toDataURL?(type?: string): string;
}

// The decoder's contract: the pixels on the surface at the given size, both colour polarities tried.
export type QrSurfaceDecoder = (surface: QrSurface, width: number, height: number) => Promise<string | null>;

export interface QrFrameEnv {
  detector(): Promise<QrDetector | null>;
  createSurface(): QrSurface;
  decoder(): Promise<QrSurfaceDecoder>;
}

export function fitFrame(width: number, height: number): { width: number; height: number } | null {
  if (!width || !height || width <= 0 || height <= 0) return null;
  const factor = Math.min(1, FRAME_MAX_SIDE / Math.max(width, height));
  return {
    width: Math.max(1, Math.round(width * factor)),
    height: Math.max(1, Math.round(height * factor)),
  };
}

// Looks for a detector that reads QR Code; any failure means none.
export async function findQrDetector(scope: { BarcodeDetector?: unknown }): Promise<QrDetector | null> {
  try {
    const Detector = scope.BarcodeDetector as DetectorClass | undefined;
    if (typeof Detector !== "function") return null;
    let formats: unknown = null;
    if (typeof Detector.getSupportedFormats === "function") {
      try {
        formats = await Detector.getSupportedFormats();
      } catch {
        formats = null;
      }
    }
    // A detector that cannot list its formats is trusted to read QR Code.
    if (Array.isArray(formats) && !formats.includes("qr_code")) return null;
    return new Detector({ formats: ["qr_code"] });
  } catch {
    return null;
  }
}

let detectorLookup: Promise<QrDetector | null> | null = null;

// Looked up once per page and kept.
export function systemQrDetector(): Promise<QrDetector | null> {
  detectorLookup ??= findQrDetector(globalThis as { BarcodeDetector?: unknown });
  return detectorLookup;
}

// Loads once and keeps the result, a failure included: every later decode fails the same way.
export function makeDecoderLoader(load: () => Promise<QrSurfaceDecoder>): () => Promise<QrSurfaceDecoder> {
  let loading: Promise<QrSurfaceDecoder> | null = null;
  return () => {
    loading ??= load();
    return loading;
  };
}

export const loadQrDecoder = makeDecoderLoader(() =>
  import("./qr_server_decoder").then((module) => module.decodeSurface),
);

const browserFrameEnv: QrFrameEnv = {
  detector: systemQrDetector,
  createSurface: () => document.createElement("canvas"),
  decoder: loadQrDecoder,
};

export async function decodeQrFrame(
  source: unknown,
  width: number,
  height: number,
  surface?: QrSurface,
  env: QrFrameEnv = browserFrameEnv,
): Promise<string | null> {
  const target = fitFrame(width, height);
  if (!target) return null;
  const detector = await env.detector();
  if (detector) {
    try {
      const codes = await detector.detect(source);
      const text = codes[0]?.rawValue;
      if (typeof text === "string" && text !== "") return text;
    } catch {
      // The software decoder below still gets its turn.
    }
  }
  const canvas = surface ?? env.createSurface();
  if (canvas.width !== target.width || canvas.height !== target.height) {
    canvas.width = target.width;
    canvas.height = target.height;
  }
  const context = canvas.getContext("2d", { willReadFrequently: true });
  if (!context) return null;
  context.drawImage(source as never, 0, 0, target.width, target.height);
  const decode = await env.decoder();
  const text = await decode(canvas, target.width, target.height);
  return text === "" ? null : text;
}

export interface ImageFileEnv {
  // Missing where the platform cannot make bitmaps from files.
  createImageBitmap?: (file: Blob) => Promise<{ width: number; height: number; close?: () => void }>;
  createObjectURL(file: Blob): string;
  revokeObjectURL(url: string): void;
  // Resolves once the image at the address has loaded; rejects when it cannot be.
  loadImage(url: string): Promise<{ naturalWidth: number; naturalHeight: number }>;
  frame?: QrFrameEnv;
}

function loadBrowserImage(url: string): Promise<HTMLImageElement> {
  return new Promise((resolve, reject) => {
    const image = new Image();
    image.onload = () => resolve(image);
    image.onerror = () => reject(new Error("The image could not be loaded."));
    image.src = url;
  });
}

function browserFileEnv(): ImageFileEnv {
  return {
    createImageBitmap: typeof createImageBitmap === "function" ? (file) => createImageBitmap(file) : undefined,
    createObjectURL: (file) => URL.createObjectURL(file),
    revokeObjectURL: (url) => URL.revokeObjectURL(url),
    loadImage: loadBrowserImage,
  };
}

// The text of the QR in an image file, or null; fails when the file is not a readable image.
export async function decodeQrImageFile(file: Blob, env: ImageFileEnv = browserFileEnv()): Promise<string | null> {
  if (env.createImageBitmap) {
    const bitmap = await env.createImageBitmap(file);
    try {
      return await decodeQrFrame(bitmap, bitmap.width, bitmap.height, undefined, env.frame);
    } finally {
      bitmap.close?.();
    }
  }
  const url = env.createObjectURL(file);
  try {
    const image = await env.loadImage(url);
    return await decodeQrFrame(image, image.naturalWidth, image.naturalHeight, undefined, env.frame);
  } finally {
    env.revokeObjectURL(url);
  }
}
