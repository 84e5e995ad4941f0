// What the Command Center shows of the catalog and the routes: role cards, model pickers with
// readiness, key cards, badges and chips. The studio computes catalog, routes and readiness for the
// working copy (POST /api/routes); its answer may trail the copy by a request.

export type Settings = Record<string, unknown>;
export type Role = "ANALYZE" | "WRITE" | "IMAGE" | "VIDEO";

export interface KeyProvider {
  id: string;
  label: string;
  field: string;
  hint: string;
}

export const KEY_PROVIDERS: readonly KeyProvider[] = [
  { id: "google", label: "Google Gemini", field: "geminiKey", hint: "AIza..." },
  { id: "openai", label: "OpenAI", field: "openAiKey", hint: "sk-..." },
  { id: "anthropic", label: "Anthropic", field: "anthropicKey", hint: "sk-ant-..." },
  { id: "openrouter", label: "OpenRouter", field: "openRouterKey", hint: "sk-or-..." },
  { id: "opencode-go", label: "OpenCode Go", field: "openCodeGoKey", hint: "sk-..." },
  { id: "runway", label: "RunwayML", field: "runwayKey", hint: "key_..." },
  { id: "luma", label: "Luma Dream Machine", field: "lumaKey", hint: "luma-..." },
];

export interface ModelInfo {
  id: string;
  name: string;
  provider: string;
  roles: string[];
  isFree?: boolean;
  ready?: boolean; // modelReady for the working copy the answer was made for
  quorvel?: { cls?: string; disposition?: string; availability?: string; [key: string]: unknown };
  [key: string]: unknown;
}

export interface CustomModel {
  id: string;
  name?: string;
  contextWindow?: number;
  roles?: string[];
  [key: string]: unknown;
}

export interface CustomProvider {
  id: string;
  name: string;
  baseUrl: string;
  apiKey?: string;
  requiresAuth?: boolean;
  models: CustomModel[];
  [key: string]: unknown;
}

export interface RouteView {
  modelId?: string;
  wireModelId?: string;
  quorvelMode?: string;
  reason?: string;
  model?: { name?: string };
}

export function runtimeOf(settings: Settings): Record<string, unknown> {
  const q = settings.quorvel;
  return q && typeof q === "object" && !Array.isArray(q) ? (q as Record<string, unknown>) : {};
}

export function customProvidersOf(settings: Settings): CustomProvider[] {
  return Array.isArray(settings.customProviders) ? (settings.customProviders as CustomProvider[]) : [];
}

// The studio's answer for one working copy.
export interface RoutesAnswer {
  routes: Record<string, RouteView>;
  catalog: ModelInfo[];
  roleModels: Partial<Record<Role, string[]>>; // catalog ids per role, in catalog order
  providersReady: Record<string, boolean>;
  pinNotices: Partial<Record<Role, string>>; // a pin the routes pass over, and why
}

export const EMPTY_ROUTES: RoutesAnswer = { routes: {}, catalog: [], roleModels: {}, providersReady: {}, pinNotices: {} };

export function availabilitySuffix(model: ModelInfo): string {
  if (model.provider === "quorvel") {
    switch (model.quorvel?.availability) {
      case "admittable":
        return " — may take a moment to load";
      case "cloud":
        return " — leaves the box";
      case "unavailable":
        return " — unavailable on this box";
      default:
        return "";
    }
  }
  return model.ready === false ? " — no key" : "";
}

export interface PickerOption {
  value: string;
  label: string;
}
export interface PickerGroup {
  label: string;
  options: PickerOption[];
}

export const AUTO_OPTION_LABEL = "AUTO — let the registry choose";

// The role's models grouped by provider label, groups in the order of their first model.
export function pickerGroups(
  answer: Pick<RoutesAnswer, "catalog" | "roleModels">,
  role: Role,
  providerLabels: Record<string, string>,
): PickerGroup[] {
  const byId = new Map(answer.catalog.map((m) => [m.id, m]));
  const groups: PickerGroup[] = [];
  for (const id of answer.roleModels[role] ?? []) {
    const model = byId.get(id);
    if (!model) continue;
    const label = providerLabels[model.provider] ?? model.provider;
    let group = groups.find((g) => g.label === label);
    if (!group) {
      group = { label, options: [] };
      groups.push(group);
    }
    group.options.push({
      value: model.id,
      label: model.name + availabilitySuffix(model) + (model.isFree ? " · FREE" : ""),
    });
  }
  return groups;
}

export function pinnedModel(settings: Settings, role: Role): string {
  const prefs = settings.modelPrefs;
  if (!prefs || typeof prefs !== "object") return "";
  const value = (prefs as Record<string, unknown>)[role];
  return typeof value === "string" ? value : "";
}

export function routeTarget(route: RouteView | undefined): string {
  if (!route) return "";
  return route.quorvelMode || route.wireModelId || "";
}

export interface Plate {
  text: string;
  background: string;
  color: string;
}

export function healthBadge(health: unknown): Plate {
  switch (health) {
    case "online":
      return { text: "online", background: "#10b981", color: "#000000" };
    case "offline":
      return { text: "offline", background: "#dc2626", color: "#ffffff" };
    case "unauthorized":
      return { text: "key rejected", background: "#f59e0b", color: "#000000" };
    case "checking":
      return { text: "checking", background: "#facc15", color: "#000000" };
    default:
      return { text: typeof health === "string" && health ? health : "unknown", background: "#334155", color: "#cbd5e1" };
  }
}

export interface RuntimeClassInfo {
  class?: string;
  availability?: string;
  why?: string | null;
  [key: string]: unknown;
}

export function classChip(info: RuntimeClassInfo): Plate & { title: string } {
  const text = `${info.class ?? ""} · ${info.availability ?? ""}`;
  const title = typeof info.why === "string" ? info.why : "";
  switch (info.availability) {
    case "ready":
      return { text, title, background: "#10b981", color: "#000000" };
    case "admittable":
      return { text, title, background: "#facc15", color: "#000000" };
    case "cloud":
      return { text, title, background: "#0ea5e9", color: "#000000" };
    default:
      return { text, title, background: "#1e293b", color: "#64748b" };
  }
}

export function modesLine(modes: readonly ModelInfo[]): string {
  return modes.map((m) => m.id).join("  ·  ");
}
