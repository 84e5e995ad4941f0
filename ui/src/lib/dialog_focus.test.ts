import { describe, expect, it } from "vitest";
import { wrapIndex } from "./dialog_focus";

describe("wrapIndex", () => {
  it.each([
    // current, count, backwards, next
    [0, 3, false, 1],
    [2, 3, false, 0],
    [0, 3, true, 2],
    [1, 3, true, 0],
    [0, 1, false, 0],
    [0, 1, true, 0],
    // Focus outside the stops (on the dialog itself): Tab enters at the first, Shift+Tab at the last.
    [-1, 3, false, 0],
    [-1, 3, true, 2],
    [7, 3, false, 0],
  ])("from %i of %i (backwards %s) goes to %i", (current, count, backwards, next) => {
    expect(wrapIndex(current, count, backwards)).toBe(next);
  });

  it("has nowhere to go without stops", () => {
    expect(wrapIndex(-1, 0, false)).toBe(-1);
    expect(wrapIndex(0, 0, true)).toBe(-1);
  });
});
