import { describe, expect, it } from "vitest";
import {
  availabilitySuffix,
  classChip,
  healthBadge,
  modesLine,
  pickerGroups,
  pinnedModel,
  routeTarget,
  type ModelInfo,
  type Role,
  type RoutesAnswer,
} from "./catalog_view";

// As the studio hands them out with its answer.
const PROVIDER_LABELS: Record<string, string> = {
  google: "Google",
  openai: "OpenAI",
  anthropic: "Anthropic",
  "opencode-go": "OpenCode Go",
  openrouter: "OpenRouter",
  quorvel: "Quorvel Runtime",
  "openai-compatible": "Custom",
  runway: "Runway",
  luma: "Luma",
};

const runtimeMode = (id: string, roles: string[], availability?: string, ready = true): ModelInfo => ({
  id,
  name: id.replace("quorvel/", "Quorvel "),
  provider: "quorvel",
  roles,
  ready,
  quorvel: availability === undefined ? { cls: "detect" } : { cls: "detect", availability },
});

const catalog: ModelInfo[] = [
  runtimeMode("quorvel/auto", ["ANALYZE", "WRITE", "IMAGE", "VIDEO"], "ready"),
  runtimeMode("quorvel/vision", ["ANALYZE", "WRITE"], "admittable"),
  runtimeMode("quorvel/deep", ["ANALYZE", "WRITE"], "cloud"),
  runtimeMode("quorvel/perception", ["ANALYZE"], "unavailable", false),
  { id: "gemini-3-flash-preview", name: "Gemini 3 Flash", provider: "google", roles: ["ANALYZE", "WRITE"], ready: false },
  { id: "gemini-2.5-flash-image", name: "Gemini 2.5 Flash Image", provider: "google", roles: ["IMAGE"], ready: false },
  { id: "claude-fable-5", name: "Claude Fable 5", provider: "anthropic", roles: ["ANALYZE", "WRITE"], ready: true },
  {
    id: "openrouter/google/gemma-4-26b-a4b-it:free",
    name: "Gemma 4 26B MoE Free",
    provider: "openrouter",
    roles: ["ANALYZE", "WRITE"],
    isFree: true,
    ready: false,
  },
  { id: "gpt-5.2", name: "GPT-5.2", provider: "openai", roles: ["ANALYZE", "WRITE"], ready: false },
  {
    id: "custom:lab-x1y2:qwen:7b",
    name: "Lab · Qwen",
    provider: "openai-compatible",
    roles: ["WRITE", "ANALYZE"],
    ready: false,
  },
];

// The studio's per-role lists: the catalog's entries with the role, in catalog order.
function answerFor(models: ModelInfo[]): Pick<RoutesAnswer, "catalog" | "roleModels"> {
  const roleModels: Partial<Record<Role, string[]>> = {};
  for (const role of ["ANALYZE", "WRITE", "IMAGE", "VIDEO"] as Role[]) {
    roleModels[role] = models.filter((m) => m.roles.includes(role)).map((m) => m.id);
  }
  return { catalog: models, roleModels };
}

describe("pickerGroups", () => {
  it("groups ANALYZE models by provider label in catalog order with suffixes", () => {
    expect(pickerGroups(answerFor(catalog), "ANALYZE", PROVIDER_LABELS)).toEqual([
      {
        label: "Quorvel Runtime",
        options: [
          { value: "quorvel/auto", label: "Quorvel auto" },
          { value: "quorvel/vision", label: "Quorvel vision — may take a moment to load" },
          { value: "quorvel/deep", label: "Quorvel deep — leaves the box" },
          { value: "quorvel/perception", label: "Quorvel perception — unavailable on this box" },
        ],
      },
      { label: "Google", options: [{ value: "gemini-3-flash-preview", label: "Gemini 3 Flash — no key" }] },
      { label: "Anthropic", options: [{ value: "claude-fable-5", label: "Claude Fable 5" }] },
      {
        label: "OpenRouter",
        options: [{ value: "openrouter/google/gemma-4-26b-a4b-it:free", label: "Gemma 4 26B MoE Free — no key · FREE" }],
      },
      { label: "OpenAI", options: [{ value: "gpt-5.2", label: "GPT-5.2 — no key" }] },
      { label: "Custom", options: [{ value: "custom:lab-x1y2:qwen:7b", label: "Lab · Qwen — no key" }] },
    ]);
  });

  it("a group comes back where its first model stands when models of one provider are apart", () => {
    const mixed: ModelInfo[] = [
      { id: "a", name: "A", provider: "google", roles: ["IMAGE"] },
      { id: "b", name: "B", provider: "openai", roles: ["IMAGE"] },
      { id: "c", name: "C", provider: "google", roles: ["IMAGE"] },
      { id: "d", name: "D", provider: "google", roles: ["VIDEO"] },
    ];
    const groups = pickerGroups(answerFor(mixed), "IMAGE", PROVIDER_LABELS);
    expect(groups.map((g) => [g.label, g.options.map((o) => o.value)])).toEqual([
      ["Google", ["a", "c"]],
      ["OpenAI", ["b"]],
    ]);
  });

  it("an unknown provider keeps its id as label", () => {
    const models: ModelInfo[] = [{ id: "x", name: "X", provider: "acme", roles: ["WRITE"] }];
    expect(pickerGroups(answerFor(models), "WRITE", PROVIDER_LABELS)[0].label).toBe("acme");
  });

  it("lists what the studio lists for the role, skipping ids its catalog lacks", () => {
    const answer = { catalog, roleModels: { VIDEO: ["gpt-5.2", "gone", "quorvel/auto"] } };
    expect(pickerGroups(answer, "VIDEO", PROVIDER_LABELS).map((g) => g.options.map((o) => o.value))).toEqual([
      ["gpt-5.2"],
      ["quorvel/auto"],
    ]);
    expect(pickerGroups(answer, "IMAGE", PROVIDER_LABELS)).toEqual([]);
  });

  it("the availability suffix of a runtime mode ignores readiness", () => {
    expect(availabilitySuffix(runtimeMode("quorvel/text", ["WRITE"], "ready", false))).toBe("");
    expect(availabilitySuffix(runtimeMode("quorvel/text", ["WRITE"], "unavailable", false))).toBe(
      " — unavailable on this box",
    );
  });
});

describe("small views", () => {
  it("pinnedModel reads the role's entry or empty", () => {
    expect(pinnedModel({ modelPrefs: { WRITE: "gpt-5.2" } }, "WRITE")).toBe("gpt-5.2");
    expect(pinnedModel({ modelPrefs: { WRITE: "gpt-5.2" } }, "IMAGE")).toBe("");
    expect(pinnedModel({}, "IMAGE")).toBe("");
  });

  it("routeTarget prefers the runtime mode", () => {
    expect(routeTarget({ quorvelMode: "quorvel/vision", wireModelId: "quorvel/vision" })).toBe("quorvel/vision");
    expect(routeTarget({ wireModelId: "google/gemma-4-31b-it:free" })).toBe("google/gemma-4-31b-it:free");
    expect(routeTarget(undefined)).toBe("");
  });

  it.each<[unknown, string, string, string]>([
    ["online", "online", "#10b981", "#000000"],
    ["offline", "offline", "#dc2626", "#ffffff"],
    ["unauthorized", "key rejected", "#f59e0b", "#000000"],
    ["checking", "checking", "#facc15", "#000000"],
    ["unknown", "unknown", "#334155", "#cbd5e1"],
    ["weird", "weird", "#334155", "#cbd5e1"],
    [undefined, "unknown", "#334155", "#cbd5e1"],
  ])("health badge for %j", (health, text, background, color) => {
    expect(healthBadge(health)).toEqual({ text, background, color });
  });

  it.each<[string, string]>([
    ["ready", "#10b981"],
    ["admittable", "#facc15"],
    ["cloud", "#0ea5e9"],
    ["unavailable", "#1e293b"],
  ])("class chip for %s", (availability, background) => {
    const chip = classChip({ class: "vision", availability, why: "because" });
    expect(chip.text).toBe(`vision · ${availability}`);
    expect(chip.title).toBe("because");
    expect(chip.background).toBe(background);
  });

  it("joins mode ids with spaced middle dots", () => {
    expect(modesLine([runtimeMode("quorvel/a", []), runtimeMode("quorvel/b", [])])).toBe("quorvel/a  ·  quorvel/b");
  });
});
