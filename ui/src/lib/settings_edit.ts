// Edits of the Command Center's working copy. Each returns a new record and leaves its input as it
// was, so a screen can compare and undo by dropping the copy.
import type { CustomProvider, Role, Settings } from "./catalog_view";
import { runtimeOf } from "./catalog_view";
import type { ConnectLink } from "./runtime_link";

export function copySettings(settings: Settings | null | undefined): Settings {
  return settings ? (JSON.parse(JSON.stringify(settings)) as Settings) : {};
}

export function setAutoRoute(settings: Settings, on: boolean): Settings {
  return { ...settings, autoRoute: on };
}

// An empty id is the AUTO choice: the role's pin goes away.
export function setModelPref(settings: Settings, role: Role, modelId: string): Settings {
  const current = settings.modelPrefs && typeof settings.modelPrefs === "object" ? settings.modelPrefs : {};
  const prefs = { ...(current as Record<string, unknown>) };
  if (modelId) prefs[role] = modelId;
  else delete prefs[role];
  return { ...settings, modelPrefs: prefs };
}

// Fields given as undefined are removed from the runtime sub-record.
export function setRuntime(settings: Settings, changes: Record<string, unknown>): Settings {
  const runtime = { ...runtimeOf(settings) };
  for (const [key, value] of Object.entries(changes)) {
    if (value === undefined) delete runtime[key];
    else runtime[key] = value;
  }
  return { ...settings, quorvel: runtime };
}

export function setField(settings: Settings, field: string, value: string): Settings {
  return { ...settings, [field]: value };
}

export function setCustomProviders(settings: Settings, providers: CustomProvider[]): Settings {
  return { ...settings, customProviders: providers };
}

// The studio's patch for the link, with the runtime switched on; a null in the patch removes the field.
export function applyConnectLinkTo(settings: Settings, link: ConnectLink): Settings {
  const changes: Record<string, unknown> = { enabled: true };
  for (const [key, value] of Object.entries(link.patch)) changes[key] = value === null ? undefined : value;
  return setRuntime(settings, changes);
}

// Removes a custom endpoint, and the pins of its models with it: a pin of a model that is gone
// would only be passed over. Gives the roles whose pin went.
export function removeCustomProvider(settings: Settings, id: string): { settings: Settings; unpinned: Role[] } {
  const list = Array.isArray(settings.customProviders) ? (settings.customProviders as CustomProvider[]) : [];
  let next = setCustomProviders(
    settings,
    list.filter((p) => p.id !== id),
  );
  const prefs = settings.modelPrefs && typeof settings.modelPrefs === "object" ? settings.modelPrefs : {};
  const unpinned: Role[] = [];
  for (const [role, model] of Object.entries(prefs as Record<string, unknown>)) {
    if (typeof model === "string" && model.startsWith(`custom:${id}:`)) {
      next = setModelPref(next, role as Role, "");
      unpinned.push(role as Role);
    }
  }
  return { settings: next, unpinned };
}
