import { describe, expect, it } from "vitest";
import { splitCopySuffix } from "./card_title";

describe("splitCopySuffix", () => {
  it.each([
    ["The Bunch", "The Bunch", ""],
    ["The Bunch (Copy)", "The Bunch", " (Copy)"],
    ["The Bunch (Copy) (Copy)", "The Bunch", " (Copy) (Copy)"],
    ["(Copy) Shop", "(Copy) Shop", ""],
    ["The Bunch (copy)", "The Bunch (copy)", ""],
    [" (Copy) (Copy)", " (Copy)", " (Copy)"],
    ["", "", ""],
  ])("%j splits into %j and %j, losing nothing", (title, base, suffix) => {
    expect(splitCopySuffix(title)).toEqual({ base, suffix });
    expect(base + suffix).toBe(title);
  });
});
