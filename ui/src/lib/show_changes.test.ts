import { describe, expect, it } from "vitest";
import { applyShowMessage, type ShowState } from "./show_changes";
import type { Scene } from "../types";

const scene = (id: number, title = `S${id}`): Scene => ({ id, title, imageUrl: `/media/${id}` });
const held = (): ShowState => ({
  version: 7,
  show: { id: "show", showTitle: "Show", entities: [], scenes: [scene(1), scene(2), scene(3), scene(4)] },
});
const ids = (state: ShowState | null) => state?.show?.scenes?.map((s) => s.id);

describe("the open show beside the snapshots", () => {
  it("applies each kind of change in order, from the version held", () => {
    const cases = [
      { change: { op: "add", index: 4, scene: scene(5) }, ids: [1, 2, 3, 4, 5] },
      { change: { op: "add", index: 0, scene: scene(9) }, ids: [9, 1, 2, 3, 4] },
      { change: { op: "remove", index: 1 }, ids: [1, 3, 4] },
      { change: { op: "move", from: 3, to: 0 }, ids: [4, 1, 2, 3] },
      { change: { op: "move", from: 0, to: 3 }, ids: [2, 3, 4, 1] },
      { change: { op: "replace", index: 2, scene: scene(3, "Retaken") }, ids: [1, 2, 3, 4] },
    ] as const;
    for (const c of cases) {
      const before = held();
      const after = applyShowMessage(before, { version: 8, from: 7, changes: [c.change] });
      expect(ids(after), JSON.stringify(c.change)).toEqual(c.ids);
      expect(after?.version).toBe(8);
      expect(before.show?.scenes?.map((s) => s.id), "the held show is not changed in place").toEqual([1, 2, 3, 4]);
    }
    const retaken = applyShowMessage(held(), { version: 8, from: 7, changes: [cases[5].change] });
    expect(retaken?.show?.scenes?.[2].title).toBe("Retaken");
  });

  it("sets and unsets the show's own fields", () => {
    const after = applyShowMessage(held(), {
      version: 8,
      from: 7,
      changes: [
        { op: "set", key: "entities", value: [{ name: "Carla", type: "CHARACTER" }] },
        { op: "unset", key: "showTitle" },
        { op: "add", index: 4, scene: scene(5) },
      ],
    });
    expect(after?.show?.entities).toEqual([{ name: "Carla", type: "CHARACTER" }]);
    expect(after?.show && "showTitle" in after.show).toBe(false);
    expect(ids(after)).toEqual([1, 2, 3, 4, 5]);
  });

  it("takes a whole show at once and ignores an older message", () => {
    const whole = applyShowMessage(null, { version: 3, show: { id: 1, showTitle: "One", scenes: [scene(1)] } });
    expect(ids(whole)).toEqual([1]);
    expect(applyShowMessage(whole, { version: 2, show: null })).toBe(whole);
    expect(applyShowMessage(whole, { version: 4, show: null })).toEqual({ version: 4, show: null });
  });

  it("refuses changes that do not start from the show held, or do not fit it", () => {
    const refused = [
      { version: 9, from: 8, changes: [] },
      { version: 8, from: 7, changes: [{ op: "remove", index: 4 }] },
      { version: 8, from: 7, changes: [{ op: "add", index: 6, scene: scene(6) }] },
      { version: 8, from: 7, changes: [{ op: "replace", index: -1, scene: scene(6) }] },
      { version: 8, from: 7, changes: [{ op: "move", from: 0, to: 4 }] },
      { version: 8, from: 7, changes: [{ op: "set", key: "scenes", value: [] }] },
      { version: 8, from: 7, changes: [{ op: "shuffle" }] },
    ];
    for (const message of refused) {
      expect(applyShowMessage(held(), message as never), JSON.stringify(message)).toBeNull();
    }
    expect(applyShowMessage(null, { version: 8, from: 7, changes: [] })).toBeNull();
  });
});
