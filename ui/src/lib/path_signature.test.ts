import { describe, expect, it } from "vitest";
import { hmacSha256Hex, sha256, signedPath } from "./path_signature";

// The platform's own Web Crypto is the reference.
const hex = (bytes: ArrayBuffer | Uint8Array) =>
  Array.from(new Uint8Array(bytes), (b) => b.toString(16).padStart(2, "0")).join("");
const encode = (text: string) => new TextEncoder().encode(text);
async function referenceHmac(key: string, message: string): Promise<string> {
  const k = await crypto.subtle.importKey("raw", encode(key), { name: "HMAC", hash: "SHA-256" }, false, ["sign"]);
  return hex(await crypto.subtle.sign("HMAC", k, encode(message)));
}

describe("path signatures", () => {
  // Block edges of the padding: 55/56/63/64 bytes, and text beyond ASCII.
  it.each(["", "abc", "a".repeat(55), "a".repeat(56), "a".repeat(63), "a".repeat(64), "a".repeat(1000), "é☃𝄞"])(
    "sha256 of %j matches the reference",
    async (text) => {
      expect(hex(sha256(encode(text)))).toBe(hex(await crypto.subtle.digest("SHA-256", encode(text))));
    },
  );

  it.each([
    ["t0k3n", "/media/abc"],
    ["k".repeat(64), "/api/events"],
    ["k".repeat(100), '/download/show/"5"'],
  ])("hmac under %s of %s matches the reference", async (key, message) => {
    expect(hmacSha256Hex(key, message)).toBe(await referenceHmac(key, message));
  });

  it("signs the decoded path and keeps the query", async () => {
    const expected = await referenceHmac("tok", '/download/show/"5"');
    expect(signedPath("tok", "/download/show/%225%22")).toBe(`/download/show/%225%22?sig=${expected}`);
    const media = await referenceHmac("tok", "/media/ab");
    expect(signedPath("tok", "/media/ab?thumb=1")).toBe(`/media/ab?thumb=1&sig=${media}`);
  });
});
