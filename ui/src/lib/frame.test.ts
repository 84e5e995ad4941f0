import { describe, expect, it } from "vitest";
import { highlightedButton, mainScreen, progressCounts, showsChrome } from "./frame";
import type { AppState } from "../types";

describe("screen choice", () => {
  it.each<[AppState, boolean, ReturnType<typeof mainScreen>, ReturnType<typeof highlightedButton>, boolean]>([
    ["IDLE", false, "pilot", null, true],
    ["ANALYZING", false, "progress", "studio", true],
    ["GENERATING_IMAGES", true, "progress", "studio", true],
    ["ADDING_SCENE", true, "progressAndViewer", "studio", true],
    ["VIEWING", true, "viewer", "studio", true],
    ["VIEWING", false, "none", "studio", true],
    ["LIBRARY", false, "archives", "archives", true],
    ["SETTINGS", true, "none", "cmd", true],
    ["RETRO_TV", true, "none", "studio", false],
    ["ERROR", false, "error", "studio", true],
  ])("%s (show: %s)", (state, hasShow, screen, highlight, chrome) => {
    expect(mainScreen(state, hasShow)).toBe(screen);
    expect(highlightedButton(state)).toBe(highlight);
    expect(showsChrome(state)).toBe(chrome);
  });
});

describe("progressCounts", () => {
  it.each<[AppState, number, { number: number; total: number }]>([
    ["GENERATING_IMAGES", 2, { number: 2, total: 4 }],
    ["ANALYZING", 0, { number: 0, total: 4 }],
    ["ADDING_SCENE", 3, { number: 1, total: 1 }],
    ["GENERATING_IMAGES", 5, { number: 5, total: 4 }],
  ])("%s with counter %i", (state, counter, expected) => {
    expect(progressCounts(state, counter)).toEqual(expected);
  });
});
