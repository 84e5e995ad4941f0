import { describe, expect, it } from "vitest";
import {
  applyOrder,
  correctIndex,
  indexAfterMove,
  moveItem,
  nextIndex,
  orderSettled,
  previousIndex,
  segmentFocusTarget,
  segmentMoveTarget,
} from "./stepping";

describe("stepping", () => {
  it.each([
    // index, count, next, previous
    [0, 4, 1, 3],
    [3, 4, 0, 2],
    [0, 1, 0, 0],
    [0, 0, 0, 0],
    [2, 3, 0, 1],
  ])("index %i of %i steps to %i and back to %i", (index, count, next, previous) => {
    expect(nextIndex(index, count)).toBe(next);
    expect(previousIndex(index, count)).toBe(previous);
  });
});

describe("correctIndex", () => {
  it.each([
    ["inside the list", 2, 4, false, 2],
    ["past the end after a cut", 3, 3, false, 2],
    ["far past the end", 9, 2, false, 1],
    ["while adding the pending index stays", 4, 4, true, 4],
    ["empty list leaves it", 2, 0, false, 2],
    ["a failed addition falls back to the last", 4, 4, false, 3],
  ])("%s", (_name, index, count, adding, expected) => {
    expect(correctIndex(index, count, adding)).toBe(expected);
  });
});

describe("drag and drop keeps the same scene current", () => {
  const scenes = ["a", "b", "c", "d", "e"];
  it.each([
    // current, from, to
    [0, 0, 2],
    [2, 0, 4],
    [2, 4, 0],
    [2, 1, 3],
    [2, 3, 1],
    [1, 3, 4],
    [4, 0, 1],
    [2, 2, 2],
    [3, 1, 3],
    [1, 3, 1],
  ])("current %i, move %i to %i", (current, from, to) => {
    const moved = moveItem(scenes, from, to);
    expect(moved).toHaveLength(scenes.length);
    expect(moved[to]).toBe(scenes[from]);
    expect(moved[indexAfterMove(current, from, to)]).toBe(scenes[current]);
  });

  it("moves the first of four to the third place", () => {
    expect(moveItem(["a", "b", "c", "d"], 0, 2)).toEqual(["b", "c", "a", "d"]);
    expect(indexAfterMove(0, 0, 2)).toBe(2);
  });

  it("leaves the input list untouched", () => {
    const input = ["a", "b", "c"];
    moveItem(input, 2, 0);
    expect(input).toEqual(["a", "b", "c"]);
  });
});

describe("applyOrder", () => {
  const scenes = [{ id: 1 }, { id: 2.5 }, { id: 3 }];
  it.each([
    ["no order", null, [1, 2.5, 3]],
    ["a fitting order", ["3", "1", "2.5"], [3, 1, 2.5]],
    ["an order of another length", ["3", "1"], [1, 2.5, 3]],
    ["an order naming an unknown scene", ["3", "1", "9"], [1, 2.5, 3]],
  ])("%s", (_name, order, ids) => {
    expect(applyOrder(scenes, order).map((s) => s.id)).toEqual(ids);
  });
});

describe("segmentFocusTarget", () => {
  it.each<[string, boolean, number, number, number | null]>([
    ["ArrowLeft", false, 2, 4, 1],
    ["ArrowRight", false, 2, 4, 3],
    ["ArrowLeft", false, 0, 4, null],
    ["ArrowRight", false, 3, 4, null],
    ["Home", false, 2, 4, 0],
    ["End", false, 1, 4, 3],
    ["End", false, 3, 4, null],
    ["ArrowRight", true, 1, 4, null],
    ["Tab", false, 1, 4, null],
    ["Home", false, 0, 0, null],
  ])("%s (ctrl %s) from %i of %i focuses %s", (key, ctrlKey, from, count, to) => {
    expect(segmentFocusTarget({ key, ctrlKey }, from, count)).toBe(to);
  });
});

describe("segmentMoveTarget", () => {
  it.each<[string, boolean, number, number, number | null]>([
    ["ArrowLeft", true, 2, 4, 1],
    ["ArrowRight", true, 2, 4, 3],
    ["ArrowLeft", true, 0, 4, null],
    ["ArrowRight", true, 3, 4, null],
    ["ArrowRight", false, 1, 4, null],
    ["Enter", true, 1, 4, null],
    ["ArrowRight", true, 0, 1, null],
  ])("%s (ctrl %s) on segment %i of %i moves to %s", (key, ctrlKey, from, count, to) => {
    expect(segmentMoveTarget({ key, ctrlKey }, from, count)).toBe(to);
  });
});

describe("orderSettled", () => {
  it.each<[string, string[], string[] | null, boolean]>([
    ["no held order", ["a", "b"], null, true],
    ["the show caught up", ["b", "a", "c"], ["b", "a", "c"], true],
    ["an earlier move's snapshot", ["a", "b", "c"], ["b", "a", "c"], false],
    ["a scene cut meanwhile", ["a", "c"], ["b", "a", "c"], true],
    ["a scene added meanwhile", ["a", "b", "c", "d"], ["b", "a", "c"], true],
    ["other scenes of the same count", ["a", "b", "x"], ["b", "a", "c"], true],
  ])("%s: %j against %j", (_, ids, order, settled) => {
    expect(orderSettled(ids, order)).toBe(settled);
  });
});
