// "List Models" of the custom endpoints editor: the studio's answer read defensively, and the
// notices the editor shows for it.

export interface ModelListing {
  models: string[];
  error: string | null;
}

// Anything that is not a list of texts counts as no models; the studio's error text is kept.
export function readListing(answer: unknown): ModelListing {
  const record = answer && typeof answer === "object" ? (answer as Record<string, unknown>) : {};
  const models = Array.isArray(record.models) ? record.models.filter((m): m is string => typeof m === "string") : [];
  const error = typeof record.error === "string" ? record.error : null;
  return { models, error };
}

// The List Models button while its answer is out.
export const LISTING_LABEL = "Listing…";

export function listingNotice(url: string): string {
  return `Listing models at ${url}...`;
}

export function listedNotice(listing: ModelListing): string {
  if (listing.error !== null) return listing.error;
  if (listing.models.length === 0) return "The endpoint lists no models.";
  return listing.models.length === 1 ? "Found 1 model." : `Found ${listing.models.length} models.`;
}
