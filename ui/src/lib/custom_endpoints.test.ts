import { describe, expect, it } from "vitest";
import {
  addedNotice,
  clearedForm,
  customProviderId,
  EMPTY_FORM,
  endpointTestUrl,
  endpointProblem,
  formMissingRequired,
  NO_ADDRESS_PROBLEM,
  providerFromForm,
  removedNotice,
  stripTrailingSlashes,
  testingNotice,
  testResultNotice,
  type EndpointForm,
} from "./custom_endpoints";

// A fixed sequence of random numbers.
function sequence(...values: number[]): () => number {
  let i = 0;
  return () => values[i++ % values.length];
}

describe("customProviderId", () => {
  it.each([
    ["Local Ollama", "local-ollama"],
    [" My API! ", "-my-api-"],
    ["!!! ", "-"],
    ["LM Studio (4090)", "lm-studio-4090-"],
    ["a__b--c", "a-b-c"],
    ["Café Ñ", "caf-"],
  ])("%j has the stem %j", (name, stem) => {
    const id = customProviderId(name);
    expect(id.startsWith(stem + "-")).toBe(true);
    expect(id.slice(stem.length + 1)).toMatch(/^[0-9a-z]{4}$/);
  });

  it("draws the tail from base 36", () => {
    expect(customProviderId("x", sequence(0, 0.5, 0.99999, 0.28))).toBe("x-0iza");
  });

  it("two entries with the same name get different ids", () => {
    const ids = new Set(Array.from({ length: 50 }, () => customProviderId("Local Ollama")));
    expect(ids.size).toBeGreaterThan(45);
  });
});

describe("base URL", () => {
  it.each([
    ["http://localhost:11434/v1///", "http://localhost:11434/v1", "http://localhost:11434/v1/models"],
    ["http://h/v1", "http://h/v1", "http://h/v1/models"],
    ["/", "", "/models"],
  ])("%j", (typed, stored, test) => {
    expect(stripTrailingSlashes(typed)).toBe(stored);
    expect(endpointTestUrl(typed)).toBe(test);
  });
});

describe("Add Provider", () => {
  const form = (changes: Partial<EndpointForm>): EndpointForm => ({ ...EMPTY_FORM, ...changes });

  it.each<[Partial<EndpointForm>, boolean]>([
    [{ name: "A", baseUrl: "http://a", modelId: "m" }, false],
    [{ name: "", baseUrl: "http://a", modelId: "m" }, true],
    [{ name: "A", baseUrl: "", modelId: "m" }, true],
    [{ name: "A", baseUrl: "http://a", modelId: "" }, true],
    [{ name: " ", baseUrl: " ", modelId: " " }, false],
    // Stored without its slashes, "/" would be an endpoint without an address.
    [{ name: "A", baseUrl: "/", modelId: "m" }, true],
    [{ name: "A", baseUrl: "///", modelId: "m" }, true],
  ])("%j missing: %s", (fields, missing) => {
    expect(formMissingRequired(form(fields))).toBe(missing);
  });

  it.each<[unknown, string | null]>([
    ["http://a/v1", null],
    ["", NO_ADDRESS_PROBLEM],
    ["   ", NO_ADDRESS_PROBLEM],
    [undefined, NO_ADDRESS_PROBLEM],
    [null, NO_ADDRESS_PROBLEM],
    [5, NO_ADDRESS_PROBLEM],
    [["http://a"], NO_ADDRESS_PROBLEM],
  ])("a stored base URL of %j: %s", (baseUrl, problem) => {
    expect(endpointProblem({ baseUrl })).toBe(problem);
  });

  it("builds the full entry in the documented shape", () => {
    const entry = providerFromForm(
      form({
        name: "Local Ollama",
        baseUrl: "http://localhost:11434/v1///",
        apiKey: "secret",
        modelId: "llama3:8b",
        modelName: "Llama 3",
        context: "8192",
      }),
      sequence(0.1, 0.2, 0.3, 0.4),
    );
    expect(entry).toEqual({
      id: "local-ollama-37ae",
      name: "Local Ollama",
      baseUrl: "http://localhost:11434/v1",
      apiKey: "secret",
      requiresAuth: true,
      models: [{ id: "llama3:8b", name: "Llama 3", contextWindow: 8192, roles: ["WRITE", "ANALYZE"] }],
    });
    expect(Object.keys(entry)).toEqual(["id", "name", "baseUrl", "apiKey", "requiresAuth", "models"]);
  });

  it("leaves key and context out when empty and names the model by its id", () => {
    const entry = providerFromForm(form({ name: "Lab", baseUrl: "http://lab", modelId: "qwen", requiresAuth: false }));
    expect(entry).not.toHaveProperty("apiKey");
    expect(entry.requiresAuth).toBe(false);
    expect(entry.models).toEqual([{ id: "qwen", name: "qwen", roles: ["WRITE", "ANALYZE"] }]);
  });

  it("empties the form but keeps the auth choice", () => {
    const filled = form({ name: "A", baseUrl: "b", apiKey: "c", modelId: "d", modelName: "e", context: "1", requiresAuth: false });
    expect(clearedForm(filled)).toEqual({ ...EMPTY_FORM, requiresAuth: false });
  });

  it.each<[string[], string]>([
    [[], "Removed Lab."],
    [["Script Room"], "Removed Lab. Its model was pinned for Script Room; that is back to AUTO."],
    [["Photo Forensics", "Script Room"], "Removed Lab. Its model was pinned for Photo Forensics, Script Room; that is back to AUTO."],
  ])("tells a removal that unpinned %j", (labels, notice) => {
    expect(removedNotice("Lab", labels)).toBe(notice);
  });
});

describe("notices", () => {
  it.each<[number | null, string]>([
    [200, "Reachable — 200."],
    [204, "Reachable — 204."],
    [299, "Reachable — 299."],
    [301, "Endpoint answered 301."],
    [401, "Endpoint answered 401."],
    [500, "Endpoint answered 500."],
    [null, "Could not reach that endpoint."],
  ])("status %j", (status, text) => {
    expect(testResultNotice(status)).toBe(text);
  });

  it("name the address and the entry as typed", () => {
    expect(testingNotice("http://localhost:11434/v1///")).toBe("Testing http://localhost:11434/v1///...");
    expect(addedNotice(" Lab ")).toBe("Added  Lab .");
  });
});
