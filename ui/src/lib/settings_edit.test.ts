import { describe, expect, it } from "vitest";
import {
  applyConnectLinkTo,
  copySettings,
  removeCustomProvider,
  setAutoRoute,
  setCustomProviders,
  setField,
  setModelPref,
  setRuntime,
} from "./settings_edit";
import type { ConnectLink, RuntimePatch } from "./runtime_link";
import type { Settings } from "./catalog_view";

// A link as the studio answers it, with the patch it computed.
const link = (patch: RuntimePatch): ConnectLink => ({
  baseUrl: patch.baseUrl,
  apiKey: patch.apiKey,
  model: "quorvel/auto",
  app: patch.appName,
  origin: "http://10.0.0.2:8088",
  loopback: false,
  pageLoopback: true,
  patch,
});

const stored = (): Settings => ({
  provider: "gemini",
  videoProvider: "veo",
  autoRoute: true,
  modelPrefs: { WRITE: "claude-fable-5" },
  customProviders: [],
  quorvel: { enabled: true, baseUrl: "http://127.0.0.1:8088/v1", apiKey: "dv-basic", appName: "old-app", disposition: "auto" },
  somethingNew: { kept: [1, 2] },
});

describe("working copy edits", () => {
  it("copies deeply, so edits of the copy never reach the original", () => {
    const original = stored();
    const copy = copySettings(original);
    (copy.quorvel as Record<string, unknown>).enabled = false;
    (copy.somethingNew as { kept: number[] }).kept.push(3);
    expect(original).toEqual(stored());
  });

  it("pins and unpins a role without touching the others", () => {
    const s = stored();
    const pinned = setModelPref(s, "IMAGE", "gpt-image-1");
    expect(pinned.modelPrefs).toEqual({ WRITE: "claude-fable-5", IMAGE: "gpt-image-1" });
    const auto = setModelPref(pinned, "WRITE", "");
    expect(auto.modelPrefs).toEqual({ IMAGE: "gpt-image-1" });
    expect("WRITE" in (auto.modelPrefs as object)).toBe(false);
    expect(s.modelPrefs).toEqual({ WRITE: "claude-fable-5" });
    expect(setModelPref({}, "VIDEO", "sora-2").modelPrefs).toEqual({ VIDEO: "sora-2" });
  });

  it("sets and removes runtime fields, making the sub-record when absent", () => {
    const s = stored();
    const reset = setRuntime(s, { appName: undefined, disposition: "cluster" });
    expect(reset.quorvel).not.toHaveProperty("appName");
    expect((reset.quorvel as Settings).disposition).toBe("cluster");
    expect((s.quorvel as Settings).appName).toBe("old-app");
    expect(setRuntime({}, { enabled: false }).quorvel).toEqual({ enabled: false });
  });

  it("writes simple fields", () => {
    expect(setAutoRoute(stored(), false).autoRoute).toBe(false);
    expect(setField(stored(), "openAiKey", "sk-typed").openAiKey).toBe("sk-typed");
    const list = [{ id: "a-0000", name: "A", baseUrl: "http://a", requiresAuth: false, models: [] }];
    expect(setCustomProviders(stored(), list).customProviders).toBe(list);
  });
});

describe("applyConnectLinkTo", () => {
  it.each<[string, RuntimePatch, Settings]>([
    [
      "a link with app name and disposition",
      { baseUrl: "http://10.0.0.2:8088/v1", apiKey: "key-from-link", appName: "phone", disposition: "fast" },
      { enabled: true, baseUrl: "http://10.0.0.2:8088/v1", apiKey: "key-from-link", appName: "phone", disposition: "fast" },
    ],
    // No app name in the link removes the earlier one; no disposition keeps the stored one.
    [
      "a link without either",
      { baseUrl: "http://10.0.0.2:8088/v1", apiKey: "key-from-link", appName: null },
      { enabled: true, baseUrl: "http://10.0.0.2:8088/v1", apiKey: "key-from-link", disposition: "cluster" },
    ],
  ])("%s", (_name, patch, expected) => {
    const start = setRuntime(stored(), { enabled: false, disposition: "cluster" });
    const next = applyConnectLinkTo(start, link(patch));
    expect(next.quorvel).toEqual(expected);
    expect(next.somethingNew).toEqual({ kept: [1, 2] });
    expect((start.quorvel as Settings).appName).toBe("old-app");
  });
});

describe("removeCustomProvider", () => {
  const endpoint = (id: string) => ({ id, name: id, baseUrl: "http://h/v1", models: [{ id: "m" }] });
  it("removes by id only, and the pins of that endpoint's models with it", () => {
    const start: Settings = {
      customProviders: [endpoint("lab-a1b2"), endpoint("lab-a1b2x")],
      modelPrefs: { WRITE: "custom:lab-a1b2:m", ANALYZE: "custom:lab-a1b2:other", IMAGE: "custom:lab-a1b2x:m", VIDEO: "veo-3" },
    };
    const { settings, unpinned } = removeCustomProvider(start, "lab-a1b2");
    expect(settings.customProviders).toEqual([endpoint("lab-a1b2x")]);
    expect(settings.modelPrefs).toEqual({ IMAGE: "custom:lab-a1b2x:m", VIDEO: "veo-3" });
    expect(unpinned).toEqual(["WRITE", "ANALYZE"]);
    expect(start.customProviders).toHaveLength(2);
    expect(removeCustomProvider(start, "nope")).toEqual({ settings: start, unpinned: [] });
  });
});
