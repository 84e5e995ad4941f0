import { describe, expect, it } from "vitest";
import { failoverOn, fallbackFor, fallbackTitle, setFailover } from "./failover";

describe("the failover setting", () => {
  it.each([
    [{}, false],
    [{ failover: false }, false],
    [{ failover: "true" }, false],
    [{ failover: 1 }, false],
    [{ failover: true }, true],
  ])("%j is on: %s", (settings, on) => {
    expect(failoverOn(settings)).toBe(on);
  });

  it("sets the key and keeps the rest", () => {
    const before = { provider: "gemini", autoRoute: true };
    expect(setFailover(before, true)).toEqual({ provider: "gemini", autoRoute: true, failover: true });
    expect(setFailover(before, false)).toEqual({ provider: "gemini", autoRoute: true, failover: false });
    expect(before).toEqual({ provider: "gemini", autoRoute: true });
  });
});

describe("fallbackFor", () => {
  const mark = {
    failedModelId: "gemini-3-flash-preview",
    failed: "Gemini 3 Flash",
    servedModelId: "claude-fable-5",
    served: "Claude Fable 5",
    reason: "service unavailable (HTTP 503)",
  };

  it("marks the row that still shows the model that failed", () => {
    expect(fallbackFor({ WRITE: mark }, "WRITE", "gemini-3-flash-preview")).toEqual(mark);
    expect(fallbackTitle(mark)).toBe("Served by Claude Fable 5 after Gemini 3 Flash failed: service unavailable (HTTP 503)");
  });

  it.each([
    ["another role", { WRITE: mark }, "ANALYZE", "gemini-3-flash-preview"],
    ["a route changed since", { WRITE: mark }, "WRITE", "gpt-5.2"],
    ["no fallbacks", undefined, "WRITE", "gemini-3-flash-preview"],
    ["a malformed mark", { WRITE: { failedModelId: "gemini-3-flash-preview" } }, "WRITE", "gemini-3-flash-preview"],
  ])("no mark for %s", (_name, fallbacks, role, modelId) => {
    expect(fallbackFor(fallbacks, role, modelId)).toBeNull();
  });
});
