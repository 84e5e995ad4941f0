// The custom endpoints editor's rules: entry ids, the entry an added form makes, the test address
// and the notices of Test and Add Provider.
import type { CustomProvider } from "./catalog_view";

const BASE36 = "0123456789abcdefghijklmnopqrstuvwxyz";

// random() gives numbers in [0, 1), like Math.random.
export function customProviderId(displayName: string, random: () => number = Math.random): string {
  const stem = displayName.toLowerCase().replace(/[^a-z0-9]+/g, "-");
  let tail = "";
  for (let i = 0; i < 4; i++) tail += BASE36[Math.min(35, Math.floor(random() * 36))];
  return `${stem}-${tail}`;
}

export function stripTrailingSlashes(url: string): string {
  return url.replace(/\/+$/, "");
}

export function endpointTestUrl(baseUrl: string): string {
  return stripTrailingSlashes(baseUrl) + "/models";
}

export interface EndpointForm {
  name: string;
  baseUrl: string;
  apiKey: string;
  requiresAuth: boolean;
  modelId: string;
  modelName: string;
  context: string;
}

export const EMPTY_FORM: EndpointForm = {
  name: "",
  baseUrl: "",
  apiKey: "",
  requiresAuth: true,
  modelId: "",
  modelName: "",
  context: "",
};

export const REQUIRED_NOTICE = "Name, base URL and model ID are required.";
export const NO_BASE_URL_NOTICE = "Enter a base URL first.";

// Texts are not trimmed: a field of spaces counts as filled. A base URL of slashes only is stored
// as "" and counts as missing.
export function formMissingRequired(form: EndpointForm): boolean {
  return form.name === "" || stripTrailingSlashes(form.baseUrl) === "" || form.modelId === "";
}

export const NO_ADDRESS_PROBLEM = "Not ready: no base URL, so its models are never used.";

// Why a stored endpoint is not used, or null. The studio routes nothing to an endpoint without an
// address: its key and the photo would otherwise go to another service's host.
export function endpointProblem(provider: { baseUrl?: unknown }): string | null {
  const url = provider.baseUrl;
  return typeof url === "string" && url.trim() !== "" ? null : NO_ADDRESS_PROBLEM;
}

export function providerFromForm(form: EndpointForm, random: () => number = Math.random): CustomProvider {
  return {
    id: customProviderId(form.name, random),
    name: form.name,
    baseUrl: stripTrailingSlashes(form.baseUrl),
    ...(form.apiKey !== "" ? { apiKey: form.apiKey } : {}),
    requiresAuth: form.requiresAuth,
    models: [
      {
        id: form.modelId,
        name: form.modelName || form.modelId,
        // The text is taken as a number unchecked; the catalog only carries it along.
        ...(form.context !== "" ? { contextWindow: Number(form.context) } : {}),
        roles: ["WRITE", "ANALYZE"],
      },
    ],
  };
}

// The form after an entry was added: everything emptied except the auth checkbox.
export function clearedForm(form: EndpointForm): EndpointForm {
  return { ...EMPTY_FORM, requiresAuth: form.requiresAuth };
}

// After Remove: which roles had one of its models pinned and are auto-routed now.
export function removedNotice(name: string, unpinnedRoleLabels: readonly string[]): string {
  if (unpinnedRoleLabels.length === 0) return `Removed ${name}.`;
  return `Removed ${name}. Its model was pinned for ${unpinnedRoleLabels.join(", ")}; that is back to AUTO.`;
}

// The Test button while its answer is out.
export const TESTING_LABEL = "Testing…";

// The studio's refusal of a request (the address or key it will not send), as its own words.
export function refusalNotice(error: unknown): string {
  return error instanceof Error ? error.message : String(error);
}

export function testingNotice(url: string): string {
  return `Testing ${url}...`;
}

// status: the reply's HTTP status, or null when no reply came at all.
export function testResultNotice(status: number | null): string {
  if (status === null) return "Could not reach that endpoint.";
  if (status >= 200 && status <= 299) return `Reachable — ${status}.`;
  return `Endpoint answered ${status}.`;
}

export function addedNotice(name: string): string {
  return `Added ${name}.`;
}
