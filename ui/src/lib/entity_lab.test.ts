import { describe, expect, it } from "vitest";
import type { Entity } from "../types";
import {
  ENTITY_TYPES,
  addBlank,
  applyInvented,
  badgeColors,
  blankEntity,
  chooseType,
  commitList,
  deleteSelected,
  editDescription,
  editName,
  editingId,
  newEntityId,
  openLab,
  parseInvented,
  refreshFromShow,
  select,
  selectedItem,
  workingEntities,
  writeBack,
  type LabState,
} from "./entity_lab";

const world = (): Entity[] => [
  { id: "char_1", name: "Marge", type: "CHARACTER", description: "The landlady", mood: "stern" },
  { id: "loc_1", name: "The Diner", type: "LOCATION", description: "Greasy spoon" },
  { id: "obj_1", name: "Toaster", type: "OBJECT", description: "Always burning" },
];

const keyOf = (state: LabState, name: string) => state.items.find((i) => i.entity.name === name)!.key;

// A scripted random source that walks through the given values.
const scripted = (...values: number[]) => {
  let i = 0;
  return () => values[i++ % values.length];
};

describe("opening the lab", () => {
  it("copies the list deeply, selects nothing and shows the placeholder editor", () => {
    const input = world();
    const state = openLab(input);
    expect(state.selected).toBeNull();
    expect(state.editor).toEqual({ name: "", type: "CHARACTER", description: "" });
    expect(workingEntities(state)).toEqual(input);
    const edited = writeBack(editName(select(state, keyOf(state, "Marge")), "Homer"));
    expect(input[0].name).toBe("Marge");
    expect(commitList(edited)[0]).toEqual({ ...input[0], name: "Homer" });
  });

  it.each([
    ["no entities", undefined],
    ["an empty list", []],
  ])("with %s the list is empty", (_name, entities) => {
    const state = openLab(entities);
    expect(state.items).toEqual([]);
    expect(commitList(state)).toEqual([]);
  });
});

describe("selection and the editor", () => {
  it("loads the editor from the selected entity", () => {
    const state = select(openLab(world()), 2);
    expect(state.editor).toEqual({ name: "The Diner", type: "LOCATION", description: "Greasy spoon" });
    expect(editingId(selectedItem(state)?.entity)).toBe("loc_1");
  });

  it("ignores an unknown key by clearing the selection", () => {
    const state = select(select(openLab(world()), 1), 99);
    expect(state.selected).toBeNull();
    expect(state.editor.name).toBe("");
  });

  it.each([
    ["nine characters", "k3j2h8q1z", "k3j2h8q1"],
    ["short id", "ab", "ab"],
    ["numeric id", 123456789012, "12345678"],
    ["missing id", undefined, ""],
  ])("the heading id of %s", (_name, id, shown) => {
    expect(editingId({ id: id as string | undefined, name: "x", type: "OBJECT" })).toBe(shown);
  });

  it("tells apart entities that share an id", () => {
    const twins: Entity[] = [
      { id: "dup", name: "First", type: "OBJECT", description: "" },
      { id: "dup", name: "Second", type: "OBJECT", description: "" },
    ];
    let state = select(openLab(twins), 2);
    state = writeBack(editName(state, "Second, renamed"));
    expect(commitList(state).map((e) => e.name)).toEqual(["First", "Second, renamed"]);
    state = deleteSelected(state);
    expect(commitList(state).map((e) => e.name)).toEqual(["First"]);
  });
});

describe("new blank entities", () => {
  it("are NEW_ENTITY records of type OBJECT, each appended and selected", () => {
    let state = openLab([]);
    state = addBlank(state, blankEntity(scripted(0.5)));
    state = addBlank(state, blankEntity(scripted(0.1)));
    const list = workingEntities(state);
    expect(list).toHaveLength(2);
    for (const entity of list) {
      expect(entity).toMatchObject({ name: "NEW_ENTITY", type: "OBJECT", description: "Description pending..." });
      expect(entity.id).toMatch(/^[0-9a-z]{9}$/);
    }
    expect(selectedItem(state)?.entity).toBe(list[1]);
    expect(state.editor).toEqual({ name: "NEW_ENTITY", type: "OBJECT", description: "Description pending..." });
  });

  it.each([
    [0, "000000000"],
    [0.999999, "zzzzzzzzz"],
    [10 / 36, "aaaaaaaaa"],
  ])("ids are base-36 digits (random %f gives %s)", (value, id) => {
    expect(newEntityId(() => value)).toBe(id);
  });
});

describe("write-back", () => {
  it("choosing a type writes the editor into the list at once and survives another selection", () => {
    let state = openLab(world());
    const toaster = keyOf(state, "Toaster");
    state = chooseType(select(state, toaster), "LOCATION");
    expect(workingEntities(state)[2].type).toBe("LOCATION");
    expect(badgeColors(workingEntities(state)[2].type).background).toBe("#d97706");
    state = select(state, keyOf(state, "Marge"));
    state = select(state, toaster);
    expect(state.editor.type).toBe("LOCATION");
  });

  it("keeps keys the lab does not know", () => {
    let state = select(openLab(world()), 1);
    state = writeBack(editDescription(state, "Runs the building"));
    expect(commitList(state)[0]).toEqual({
      id: "char_1",
      name: "Marge",
      type: "CHARACTER",
      description: "Runs the building",
      mood: "stern",
    });
  });

  it.each([
    ["empty", ""],
    ["spaces only", "   "],
  ])("a %s name is not written back, and the editor keeps what it shows", (_name, blank) => {
    let state = select(openLab(world()), 1);
    state = editDescription(editName(state, blank), "changed");
    state = writeBack(state);
    expect(workingEntities(state)[0]).toMatchObject({ name: "Marge", description: "The landlady" });
    expect(state.editor).toEqual({ name: blank, type: "CHARACTER", description: "changed" });
    state = chooseType(state, "THEME");
    expect(workingEntities(state)[0].type).toBe("CHARACTER");
    expect(state.editor.type).toBe("THEME");
    // Committing stores what the editor shows, blank name included.
    expect(commitList(state)[0]).toMatchObject({ name: blank, type: "THEME", description: "changed" });
  });

  it("does nothing without a selection", () => {
    const state = openLab(world());
    expect(writeBack(editName(state, "Ghost")).items).toEqual(state.items);
  });
});

describe("delete and commit", () => {
  it("a deleted entity leaves the commit and the selection clears", () => {
    let state = select(openLab(world()), 2);
    state = deleteSelected(state);
    expect(state.selected).toBeNull();
    expect(state.editor).toEqual({ name: "", type: "CHARACTER", description: "" });
    expect(commitList(state).map((e) => e.id)).toEqual(["char_1", "obj_1"]);
  });

  it("commit takes the selected entity's unsaved editor values", () => {
    let state = select(openLab(world()), 3);
    state = editName(state, "Smoke Alarm");
    expect(workingEntities(state)[2].name).toBe("Toaster");
    expect(commitList(state)[2]).toMatchObject({ id: "obj_1", name: "Smoke Alarm", type: "OBJECT" });
  });
});

describe("invented entities", () => {
  const invented = { name: "Mr. Pickles", type: "CHARACTER", description: "A cat with opinions" };

  it("go to the entity selected when the invention started, keeping its id", () => {
    let state = select(openLab(world()), 3);
    state = applyInvented(state, 3, invented);
    expect(commitList(state)[2]).toEqual({ id: "obj_1", ...invented });
    expect(state.editor).toEqual(invented);
  });

  it("land on the old target while the editor reloads from the new selection", () => {
    let state = select(openLab(world()), 3);
    state = editName(select(state, 1), "unsaved");
    state = applyInvented(state, 3, invented);
    expect(workingEntities(state)[2]).toMatchObject(invented);
    expect(state.editor).toEqual({ name: "Marge", type: "CHARACTER", description: "The landlady" });
  });

  it("change nothing when their target was deleted meanwhile", () => {
    let state = select(openLab(world()), 3);
    state = deleteSelected(state);
    const before = workingEntities(state);
    state = applyInvented(state, 3, invented);
    expect(workingEntities(state)).toEqual(before);
    expect(state.editor.name).toBe("");
  });

  it("keep a type outside the six as returned", () => {
    const state = applyInvented(select(openLab(world()), 1), 1, { ...invented, type: "VIBE" });
    expect(state.editor.type).toBe("VIBE");
    expect(ENTITY_TYPES).not.toContain(state.editor.type);
    expect(badgeColors("VIBE").background).toBe("#475569");
  });

  it.each([
    ["a whole reply", { entity: invented }, invented],
    ["extra keys", { entity: { ...invented, id: "x" } }, invented],
  ])("parse %s", (_name, reply, expected) => {
    expect(parseInvented(reply)).toEqual(expected);
  });

  it.each([
    ["nothing", null],
    ["no entity", {}],
    ["an entity that is text", { entity: "Mr. Pickles" }],
    ["a missing name", { entity: { type: "OBJECT", description: "d" } }],
    ["a numeric description", { entity: { name: "n", type: "OBJECT", description: 4 } }],
  ])("refuse %s", (_name, reply) => {
    expect(() => parseInvented(reply)).toThrow();
  });
});

describe("the show's entities change while the lab is open", () => {
  it("the working list is copied again, edits are lost and the selection follows the id", () => {
    let state = select(openLab(world()), 2);
    state = writeBack(editName(state, "Edited Diner"));
    const stored = world().map((e) => (e.id === "obj_1" ? { ...e, name: "Blender" } : e));
    state = refreshFromShow(state, stored);
    expect(workingEntities(state).map((e) => e.name)).toEqual(["Marge", "The Diner", "Blender"]);
    expect(selectedItem(state)?.entity.id).toBe("loc_1");
    expect(state.editor.name).toBe("The Diner");
    // Keys stay unique across copies.
    const added = addBlank(state, blankEntity());
    expect(new Set(added.items.map((i) => i.key)).size).toBe(4);
  });

  it("clears the selection when its entity is gone", () => {
    let state = select(openLab(world()), 1);
    state = refreshFromShow(state, world().slice(1));
    expect(state.selected).toBeNull();
    expect(state.editor).toEqual({ name: "", type: "CHARACTER", description: "" });
  });
});

describe("badges", () => {
  it.each([
    ["CHARACTER", "#4f46e5", "#ffffff"],
    ["OBJECT", "#059669", "#ffffff"],
    ["LOCATION", "#d97706", "#ffffff"],
    ["THEME", "#db2777", "#ffffff"],
    ["PLOT_POINT", "#9333ea", "#ffffff"],
    ["PUNCHLINE", "#0891b2", "#000000"],
    ["character", "#475569", "#ffffff"],
    ["toString", "#475569", "#ffffff"],
    [undefined, "#475569", "#ffffff"],
  ])("%s", (type, background, color) => {
    expect(badgeColors(type)).toEqual({ background, color });
  });
});
