import { describe, expect, it } from "vitest";
import { gridColumns, gridWindow } from "./grid_window";

const base = { count: 1000, columns: 3, rowHeight: 400, viewportHeight: 800, overscanRows: 1 };

describe("grid window", () => {
  it.each([
    // viewportTop, start, end, padTop, padBottom (334 rows of 400 px)
    [-300, 0, 9, 0, 331 * 400], // the grid starts below the fold: its first rows and the overscan
    [0, 0, 9, 0, 331 * 400],
    [4000, 27, 39, 9 * 400, 321 * 400],
    [333 * 400 - 800, 990, 1000, 330 * 400, 0], // the end: the last, short row is rendered
    [10_000_000, 999, 1000, 333 * 400, 0], // scrolled past the end still renders the last row
  ])("at %d px renders items %d to %d", (viewportTop, start, end, padTop, padBottom) => {
    expect(gridWindow({ ...base, viewportTop })).toEqual({ start, end, padTop, padBottom });
  });

  it("keeps the number rendered bounded whatever the library holds", () => {
    for (const count of [10, 1000, 100000]) {
      const w = gridWindow({ ...base, count, viewportTop: 20000 });
      expect(w.end - w.start).toBeLessThanOrEqual(3 * 5);
      expect(w.padTop + w.padBottom + Math.ceil((w.end - w.start) / 3) * 400).toBe(Math.ceil(count / 3) * 400);
    }
  });

  it("renders nothing for an empty grid and survives unmeasured rows", () => {
    expect(gridWindow({ ...base, count: 0, viewportTop: 0 })).toEqual({ start: 0, end: 0, padTop: 0, padBottom: 0 });
    const w = gridWindow({ ...base, count: 5, rowHeight: 0, viewportTop: 0 });
    expect(w.start).toBe(0);
    expect(w.end).toBeGreaterThan(0);
  });

  it.each([
    [500, 1],
    [767, 1],
    [768, 2],
    [1023, 2],
    [1024, 3],
  ])("a window %d px wide has %d columns", (width, columns) => {
    expect(gridColumns(width)).toBe(columns);
  });
});
