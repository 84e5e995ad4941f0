import { describe, expect, it } from "vitest";
import { barWidth, batchBanner, progressPercent, progressTexts, waitingLine } from "./progress";

describe("progressTexts", () => {
  it.each([
    ["ANALYZING", 0, 4, "📽️", "Consulting the Writers...", "Finding the comedic core of your essence..."],
    ["GENERATING_IMAGES", 2, 4, "🎞️", "Filming the Pilot...", "Rendering classic 90s scene 2 of 4..."],
    ["GENERATING_IMAGES", 5, 4, "🎞️", "Filming the Pilot...", "Rendering classic 90s scene 5 of 4..."],
    ["ADDING_SCENE", 1, 1, "✍️", "Rewriting the Script...", "Your plot twist is being storyboarded right now..."],
  ] as const)("%s %i of %i", (state, scene, total, emblem, heading, status) => {
    expect(progressTexts(state, scene, total)).toEqual({ emblem, heading, status });
  });
});

describe("progress bar", () => {
  it.each([
    [1, 4, 25, 25],
    [2, 4, 50, 50],
    [4, 4, 100, 100],
    [5, 4, 125, 100],
    [1, 3, 33, 33],
    [2, 3, 67, 67],
    [0, 4, 0, 0],
    [1, 0, 0, 0],
  ])("scene %i of %i is %i%% drawn as %i%%", (scene, total, percent, width) => {
    expect(progressPercent(scene, total)).toBe(percent);
    expect(barWidth(progressPercent(scene, total))).toBe(width);
  });
});

describe("batchBanner", () => {
  it.each([
    [0, 0, null],
    [1, 1, null],
    [4, 6, "BATCH PROCESSING: ARCHIVE 4 OF 6"],
    [1, 2, "BATCH PROCESSING: ARCHIVE 1 OF 2"],
  ])("item %i of %i", (item, size, expected) => {
    expect(batchBanner(item, size)).toBe(expected);
  });
});

describe("waitingLine", () => {
  it.each([
    ["ANALYZING", 0, 4, 4999, null],
    ["ANALYZING", 0, 4, 5000, "Waiting for the series bible: 5 s so far"],
    ["GENERATING_IMAGES", 2, 4, 61_900, "Waiting for still 2 of 4: 61 s so far"],
    ["ADDING_SCENE", 1, 1, 12_000, "Waiting for the new scene: 12 s so far"],
    ["GENERATING_IMAGES", 1, 4, -3000, null],
    ["GENERATING_IMAGES", 1, 4, Number.NaN, null],
  ] as const)("%s, scene %i of %i, waited %i ms", (state, scene, total, waited, expected) => {
    expect(waitingLine(state, scene, total, waited)).toBe(expected);
  });
});
