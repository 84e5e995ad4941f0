import { describe, expect, it } from "vitest";
import { workFraction, workText, type WorkProgress } from "./work_progress";

const work = (over: Partial<WorkProgress>): WorkProgress => ({
  kind: "import",
  unit: "bytes",
  done: 0,
  total: 0,
  cancellable: true,
  ...over,
});

describe("work progress", () => {
  it.each([
    [work({ done: 12e6, total: 54e6 }), "Importing 12.0 MB of 54.0 MB (42.0 MB left)", 12 / 54],
    [work({ kind: "export", done: 1.5e9, total: 2e9 }), "Exporting 1.50 GB of 2.00 GB (500.0 MB left)", 0.75],
    [work({ kind: "renditions", unit: "shows", done: 1, total: 10 }), "Making previews 1 show of 10 shows (9 shows left)", 0.1],
    [work({ done: 40e3, total: 0 }), "Importing: 40 KB", 0],
    // A count past its total (the file grew meanwhile) never reads as more than whole.
    [work({ unit: "shows", done: 12, total: 10 }), "Importing 10 shows of 10 shows (0 shows left)", 1],
  ])("tells %j as done and left", (given, text, fraction) => {
    expect(workText(given)).toBe(text);
    expect(workFraction(given)).toBeCloseTo(fraction);
  });
});
