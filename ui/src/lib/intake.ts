// What the photo intake accepts, and how a read file becomes the payload the studio wants.

export const MAX_PHOTO_BYTES = 10 * 1024 * 1024;

export interface FileLike {
  type: string;
  size: number;
}

export function partitionFiles<T extends FileLike>(files: readonly T[]): { accepted: T[]; skipped: number } {
  const accepted = files.filter((f) => f.type.startsWith("image/") && f.size <= MAX_PHOTO_BYTES);
  return { accepted, skipped: files.length - accepted.length };
}

export function skippedMessage(count: number): string {
  return `${count} file(s) skipped: only images up to 10MB are accepted.`;
}

export function unreadableMessage(count: number): string {
  return `${count} file(s) skipped: not a complete JPEG, PNG, WebP or GIF image.`;
}

// The studio keeps the bare base64 payload: the text after the data URL's comma.
export function payloadOf(dataUrl: string): string {
  const comma = dataUrl.indexOf(",");
  return comma === -1 ? "" : dataUrl.slice(comma + 1);
}
