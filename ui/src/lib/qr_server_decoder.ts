// The QR decoder for web views without a barcode detector: the studio reads the frame (zxing-cpp,
// both colour polarities) behind POST /api/qr/decode. Loaded on first use by loadQrDecoder.
import { query } from "../api";
import type { QrSurface } from "./qr_frame";

export async function decodeSurface(surface: QrSurface): Promise<string | null> {
  if (typeof surface.toDataURL !== "function") throw new Error("This drawing surface cannot be read back.");
  // Lossless, so the code's edges reach the decoder as drawn.
  const image = surface.toDataURL("image/png");
  const answer = await query<{ text?: unknown }>("/api/qr/decode", { image });
  return typeof answer?.text === "string" && answer.text !== "" ? answer.text : null;
}
