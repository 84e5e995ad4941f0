import { describe, expect, it } from "vitest";
import { MAX_PHOTO_BYTES, partitionFiles, payloadOf, skippedMessage } from "./intake";

describe("partitionFiles", () => {
  it.each([
    ["exactly the limit", "image/jpeg", 10_485_760, true],
    ["one byte over", "image/jpeg", 10_485_761, false],
    ["png", "image/png", 10, true],
    ["gif passes though the caption names jpeg and png", "image/gif", 10, true],
    ["webp", "image/webp", 10, true],
    ["bmp", "image/bmp", 10, true],
    ["not an image", "application/pdf", 10, false],
    ["undeclared type", "", 10, false],
    ["text that mentions image", "text/image", 10, false],
    ["empty image", "image/png", 0, true],
  ])("%s", (_name, type, size, accepted) => {
    const result = partitionFiles([{ type, size }]);
    expect(result.accepted.length === 1).toBe(accepted);
    expect(result.skipped).toBe(accepted ? 0 : 1);
  });

  it("keeps the chooser's order and counts the rest", () => {
    const files = [
      { name: "a", type: "image/png", size: 1 },
      { name: "big", type: "image/png", size: MAX_PHOTO_BYTES + 1 },
      { name: "b", type: "image/jpeg", size: 2 },
    ];
    const result = partitionFiles(files);
    expect(result.accepted.map((f) => f.name)).toEqual(["a", "b"]);
    expect(result.skipped).toBe(1);
    expect(skippedMessage(result.skipped)).toBe("1 file(s) skipped: only images up to 10MB are accepted.");
  });
});

describe("payloadOf", () => {
  it.each([
    ["data:image/png;base64,iVBORw0KGgo=", "iVBORw0KGgo="],
    ["data:;base64,QUJD", "QUJD"],
    ["data:image/png;base64,", ""],
    ["no comma", ""],
  ])("%s", (url, payload) => {
    expect(payloadOf(url)).toBe(payload);
  });
});
