// The studio queries the Command Center asks; keys travel only to the studio itself. The studio
// owns the rules behind the answers (readiness, normal forms, connect links, the rule tables).
import { useEffect, useState } from "preact/hooks";
import { query } from "../../api";
import { EMPTY_ROUTES, type Role, type RoutesAnswer, type Settings } from "../../lib/catalog_view";
import { readListing, type ModelListing } from "../../lib/endpoint_models";
import type { CheckAnswer, CheckServices, NormalForms } from "../../lib/runtime_checks";
import type { ConnectLink, RuntimePatch } from "../../lib/runtime_link";
import { readAnswering } from "../../lib/runtime_identity";
import type { Vocabulary } from "../../lib/vocabulary";

function textsByRole(value: unknown): Partial<Record<Role, string>> {
  const out: Partial<Record<Role, string>> = {};
  if (!value || typeof value !== "object") return out;
  for (const [role, text] of Object.entries(value as Record<string, unknown>)) {
    if (typeof text === "string") out[role as Role] = text;
  }
  return out;
}

export async function fetchRoutes(settings: Settings): Promise<RoutesAnswer> {
  const answer = await query<Partial<RoutesAnswer> | null>("/api/routes", { settings });
  return {
    routes: answer?.routes ?? EMPTY_ROUTES.routes,
    catalog: Array.isArray(answer?.catalog) ? answer.catalog : [],
    roleModels: answer?.roleModels ?? {},
    providersReady: answer?.providersReady ?? {},
    pinNotices: textsByRole(answer?.pinNotices),
  };
}

// The tables never change while the studio runs: asked once, shared by every screen.
let vocabulary: Promise<Vocabulary> | null = null;

export function fetchVocabulary(): Promise<Vocabulary> {
  vocabulary ??= query<Vocabulary>("/api/vocabulary").catch((error) => {
    vocabulary = null; // the next screen asks again
    throw error;
  });
  return vocabulary;
}

// Null until the tables arrive.
export function useVocabulary(): Vocabulary | null {
  const [value, setValue] = useState<Vocabulary | null>(null);
  useEffect(() => {
    let live = true;
    fetchVocabulary()
      .then((v) => {
        if (live) setValue(v);
      })
      .catch((error) => console.error("Vocabulary failed:", error));
    return () => {
      live = false;
    };
  }, []);
  return value;
}

interface LinkAnswer {
  link: Omit<ConnectLink, "patch" | "pageLoopback"> | null;
  patch: RuntimePatch | null;
  pageLoopback?: boolean;
}

export async function parseConnectLink(text: string): Promise<ConnectLink | null> {
  const answer = await query<LinkAnswer | null>("/api/runtime/connect-link", {
    text,
    pageOrigin: window.location.origin,
  });
  if (!answer?.link || !answer.patch) return null;
  return { ...answer.link, patch: answer.patch, pageLoopback: answer.pageLoopback === true };
}

export const runtimeServices: CheckServices = {
  async check(baseUrl, apiKey) {
    const answer = await query<Partial<CheckAnswer>>("/api/runtime/check", { baseUrl, apiKey });
    return {
      health: typeof answer?.health === "string" ? answer.health : "offline",
      modes: Array.isArray(answer?.modes) ? answer.modes : [],
      classes: Array.isArray(answer?.classes) ? answer.classes : [],
      baseUrl: typeof answer?.baseUrl === "string" ? answer.baseUrl : undefined,
      keyIsPlaceholder: answer?.keyIsPlaceholder === true,
      answering: readAnswering(answer?.answering),
    };
  },
  async detect(baseUrl, apiKey) {
    const answer = await query<{ baseUrl?: unknown }>("/api/runtime/detect", { baseUrl, apiKey });
    return typeof answer?.baseUrl === "string" && answer.baseUrl ? answer.baseUrl : null;
  },
  parseLink: parseConnectLink,
  normalise: (baseUrl, apiKey) => query<NormalForms>("/api/runtime/normalise", { baseUrl, apiKey }),
  now: () => Date.now(),
};

// The studio sends the test request: a page cannot read another origin's answer without its consent.
// Resolves with the endpoint's HTTP status, or null when no answer came.
export async function testEndpoint(baseUrl: string, apiKey: string): Promise<number | null> {
  const answer = await query<{ status?: unknown }>("/api/endpoints/test", { baseUrl, apiKey });
  return typeof answer?.status === "number" ? answer.status : null;
}

// The studio asks the endpoint for its models, for the same reason as the test.
export async function listEndpointModels(baseUrl: string, apiKey: string): Promise<ModelListing> {
  return readListing(await query<unknown>("/api/endpoints/models", { baseUrl, apiKey }));
}

// The studio puts the runtime address and key in their normal forms before it saves.
export async function applySettings(settings: Settings): Promise<void> {
  await query("/api/settings/apply", { settings });
}
