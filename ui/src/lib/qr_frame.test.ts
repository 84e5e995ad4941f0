import { describe, expect, it, vi } from "vitest";
import {
  decodeQrFrame,
  decodeQrImageFile,
  findQrDetector,
  fitFrame,
  makeDecoderLoader,
  type DrawContext,
  type QrDetector,
  type QrFrameEnv,
  type QrSurface,
} from "./qr_frame";

// A drawing surface that records how it is sized and drawn on.
class FakeSurface implements QrSurface {
  resizes = 0;
  draws: unknown[][] = [];
  contextOptions: unknown[] = [];
  private w: number;
  private h: number;
  constructor(width = 300, height = 150, private readonly hasContext = true) {
    this.w = width;
    this.h = height;
  }
  get width() {
    return this.w;
  }
  set width(v: number) {
    this.resizes++;
    this.w = v;
  }
  get height() {
    return this.h;
  }
  set height(v: number) {
    this.resizes++;
    this.h = v;
  }
  getContext(_kind: "2d", options?: { willReadFrequently?: boolean }): DrawContext | null {
    this.contextOptions.push(options);
    if (!this.hasContext) return null;
    return { drawImage: (...args: unknown[]) => void this.draws.push(args) } as DrawContext;
  }
}

function makeEnv(options: { detector?: QrDetector | null; decoded?: string | null; surface?: FakeSurface } = {}) {
  const surface = options.surface ?? new FakeSurface();
  const decode = vi.fn(async (_s: QrSurface, _w: number, _h: number) => options.decoded ?? null);
  const env: QrFrameEnv & { created: number } = {
    created: 0,
    detector: async () => options.detector ?? null,
    createSurface: () => {
      env.created++;
      return surface;
    },
    decoder: async () => decode,
  };
  return { env, decode, surface };
}

describe("fitFrame", () => {
  it.each([
    [0, 480, null],
    [640, 0, null],
    [NaN, 480, null],
    [640, 480, { width: 640, height: 480 }],
    [1024, 1024, { width: 1024, height: 1024 }],
    [2048, 1536, { width: 1024, height: 768 }],
    [1536, 2048, { width: 768, height: 1024 }],
    [1025, 683, { width: 1024, height: 682 }],
    [4000, 3, { width: 1024, height: 1 }],
    [5000, 1, { width: 1024, height: 1 }],
  ])("%s x %s fits as %j", (width, height, expected) => {
    expect(fitFrame(width, height)).toEqual(expected);
  });
});

describe("findQrDetector", () => {
  function detectorClass(formats: () => Promise<unknown>, { listable = true, throws = false } = {}) {
    const made: unknown[] = [];
    class Detector {
      constructor(options: unknown) {
        if (throws) throw new Error("no detector here");
        made.push(options);
      }
      async detect() {
        return [];
      }
      static getSupportedFormats = listable ? formats : undefined;
    }
    return { Detector, made };
  }

  it("gives nothing where the platform has no detector", async () => {
    expect(await findQrDetector({})).toBeNull();
  });

  it.each([
    ["lists qr_code", () => Promise.resolve(["ean_13", "qr_code"]), {}, true],
    ["lists other formats only", () => Promise.resolve(["ean_13"]), {}, false],
    ["cannot list (rejects)", () => Promise.reject(new Error("no")), {}, true],
    ["cannot list (no such call)", () => Promise.resolve([]), { listable: false }, true],
    ["cannot be created", () => Promise.resolve(["qr_code"]), { throws: true }, false],
  ])("a detector that %s", async (_name, formats, options, found) => {
    const { Detector, made } = detectorClass(formats, options);
    const detector = await findQrDetector({ BarcodeDetector: Detector });
    expect(detector !== null).toBe(found);
    if (found) expect(made).toEqual([{ formats: ["qr_code"] }]);
  });
});

describe("makeDecoderLoader", () => {
  it("loads once and keeps the decoder", async () => {
    const decoder = async () => "text";
    const load = vi.fn(async () => decoder);
    const loadQrDecoder = makeDecoderLoader(load);
    expect(load).not.toHaveBeenCalled();
    expect(await loadQrDecoder()).toBe(decoder);
    expect(await loadQrDecoder()).toBe(decoder);
    expect(load).toHaveBeenCalledTimes(1);
  });

  it("keeps a failed load, so every later decode fails", async () => {
    const load = vi.fn(() => Promise.reject(new Error("chunk missing")));
    const loadQrDecoder = makeDecoderLoader(load);
    await expect(loadQrDecoder()).rejects.toThrow("chunk missing");
    await expect(loadQrDecoder()).rejects.toThrow("chunk missing");
    expect(load).toHaveBeenCalledTimes(1);
  });
});

describe("decodeQrFrame", () => {
  const source = { kind: "video frame" };

  it.each([
    [0, 480],
    [640, 0],
  ])("a %s x %s frame gives nothing without touching detector or decoder", async (w, h) => {
    const detect = vi.fn(async () => [{ rawValue: "x" }]);
    const { env, decode } = makeEnv({ detector: { detect }, decoded: "y" });
    expect(await decodeQrFrame(source, w, h, undefined, env)).toBeNull();
    expect(detect).not.toHaveBeenCalled();
    expect(decode).not.toHaveBeenCalled();
  });

  it("takes the platform detector's first code and leaves the surface alone", async () => {
    const detect = vi.fn(async () => [{ rawValue: "first" }, { rawValue: "second" }]);
    const { env, decode, surface } = makeEnv({ detector: { detect }, decoded: "decoder" });
    expect(await decodeQrFrame(source, 640, 480, surface, env)).toBe("first");
    expect(detect).toHaveBeenCalledWith(source);
    expect(decode).not.toHaveBeenCalled();
    expect(surface.draws).toEqual([]);
  });

  it.each([
    ["finds no code", vi.fn(async () => [])],
    ["finds a code without text", vi.fn(async () => [{ rawValue: "" }])],
    ["fails", vi.fn(() => Promise.reject(new Error("detector broke")))],
  ])("falls back to the decoder when the detector %s", async (_name, detect) => {
    const { env, decode } = makeEnv({ detector: { detect }, decoded: "from decoder" });
    expect(await decodeQrFrame(source, 640, 480, undefined, env)).toBe("from decoder");
    expect(decode).toHaveBeenCalledTimes(1);
  });

  it.each([
    [2400, 1200, 1024, 512],
    [800, 600, 800, 600],
    [600, 1800, 341, 1024],
  ])("draws a %s x %s image at %s x %s for the decoder", async (w, h, tw, th) => {
    const { env, decode, surface } = makeEnv({ decoded: "text" });
    expect(await decodeQrFrame(source, w, h, undefined, env)).toBe("text");
    expect(env.created).toBe(1);
    expect([surface.width, surface.height]).toEqual([tw, th]);
    expect(surface.draws).toEqual([[source, 0, 0, tw, th]]);
    expect(surface.contextOptions).toEqual([{ willReadFrequently: true }]);
    expect(decode).toHaveBeenCalledWith(surface, tw, th);
  });

  it("reuses the given surface and resizes it only when the size changes", async () => {
    const surface = new FakeSurface(640, 480);
    const { env } = makeEnv({ surface });
    await decodeQrFrame(source, 640, 480, surface, env);
    await decodeQrFrame(source, 640, 480, surface, env);
    expect(surface.resizes).toBe(0);
    await decodeQrFrame(source, 1280, 720, surface, env);
    expect(surface.resizes).toBe(2);
    expect([surface.width, surface.height]).toEqual([1024, 576]);
    expect(env.created).toBe(0);
  });

  it("gives nothing when the surface has no drawing context", async () => {
    const { env, decode } = makeEnv({ surface: new FakeSurface(1, 1, false), decoded: "text" });
    expect(await decodeQrFrame(source, 640, 480, undefined, env)).toBeNull();
    expect(decode).not.toHaveBeenCalled();
  });

  it("passes a decoder failure on to the caller", async () => {
    const { env } = makeEnv();
    env.decoder = () => Promise.reject(new Error("decoder unavailable"));
    await expect(decodeQrFrame(source, 640, 480, undefined, env)).rejects.toThrow("decoder unavailable");
  });
});

describe("decodeQrImageFile", () => {
  const file = new Blob(["png bytes"]);

  it("decodes a bitmap at its own size and releases it, also after a failure", async () => {
    for (const fails of [false, true]) {
      const close = vi.fn();
      const { env, decode, surface } = makeEnv({ decoded: "bitmap text" });
      if (fails) decode.mockRejectedValueOnce(new Error("studio down"));
      const bitmap = { width: 3000, height: 2000, close };
      const result = decodeQrImageFile(file, {
        createImageBitmap: async (f) => {
          expect(f).toBe(file);
          return bitmap;
        },
        createObjectURL: () => {
          throw new Error("not used");
        },
        revokeObjectURL: () => {},
        loadImage: () => Promise.reject(new Error("not used")),
        frame: env,
      });
      if (fails) await expect(result).rejects.toThrow("studio down");
      else await expect(result).resolves.toBe("bitmap text");
      expect(surface.draws).toEqual([[bitmap, 0, 0, 1024, 683]]);
      expect(close).toHaveBeenCalledTimes(1);
    }
  });

  it("fails when the platform cannot make a bitmap of the file", async () => {
    const { env } = makeEnv();
    const result = decodeQrImageFile(file, {
      createImageBitmap: () => Promise.reject(new DOMException("not an image", "InvalidStateError")),
      createObjectURL: () => "blob:x",
      revokeObjectURL: () => {},
      loadImage: () => Promise.reject(new Error("not used")),
      frame: env,
    });
    await expect(result).rejects.toThrow("not an image");
  });

  it("without bitmaps, loads the file from an object URL and always revokes it", async () => {
    for (const loads of [true, false]) {
      const { env, surface } = makeEnv({ decoded: null });
      const revoked: string[] = [];
      const image = { naturalWidth: 500, naturalHeight: 400 };
      const result = decodeQrImageFile(file, {
        createObjectURL: (f) => (f === file ? "blob:studio/1" : "wrong"),
        revokeObjectURL: (url) => void revoked.push(url),
        loadImage: (url) =>
          loads && url === "blob:studio/1" ? Promise.resolve(image) : Promise.reject(new Error("load failed")),
        frame: env,
      });
      if (loads) {
        await expect(result).resolves.toBeNull();
        expect(surface.draws).toEqual([[image, 0, 0, 500, 400]]);
      } else {
        await expect(result).rejects.toThrow("load failed");
      }
      expect(revoked).toEqual(["blob:studio/1"]);
    }
  });
});
