import { describe, expect, it } from "vitest";
import { applyLibraryMessage } from "./library_listing";
import type { LibraryEntry } from "../types";

const entry = (id: string | number, sceneCount = 4): LibraryEntry => ({ id, showTitle: `Show ${id}`, sceneCount });

describe("library listing on the event stream", () => {
  const held = { version: 3, list: [entry("a"), entry("b"), entry("c")] };

  it("takes a whole listing, and splices onto the one it holds", () => {
    expect(applyLibraryMessage(null, { version: 1, library: [entry(5)] })).toEqual({ version: 1, list: [entry(5)] });
    // an edit of "b" replaces it in place; a clone goes first; a removal leaves
    expect(applyLibraryMessage(held, { version: 4, from: 3, start: 1, deleteCount: 1, insert: [entry("b", 5)] })?.list).toEqual(
      [entry("a"), entry("b", 5), entry("c")],
    );
    expect(applyLibraryMessage(held, { version: 4, from: 3, start: 0, deleteCount: 0, insert: [entry("z")] })?.list.map((e) => e.id)).toEqual(
      ["z", "a", "b", "c"],
    );
    expect(applyLibraryMessage(held, { version: 4, from: 3, start: 2, deleteCount: 1, insert: [] })?.list.map((e) => e.id)).toEqual(["a", "b"]);
    expect(held.list).toHaveLength(3); // the held listing is not changed in place
  });

  it("asks again when a splice does not start from the listing held", () => {
    expect(applyLibraryMessage(held, { version: 5, from: 4, start: 0, deleteCount: 0, insert: [] })).toBeNull();
    expect(applyLibraryMessage(null, { version: 5, from: 4, start: 0, deleteCount: 0, insert: [] })).toBeNull();
    expect(applyLibraryMessage(held, { version: 4, from: 3, start: 2, deleteCount: 5, insert: [] })).toBeNull();
  });

  it("ignores a message older than the listing held", () => {
    expect(applyLibraryMessage(held, { version: 2, library: [] })).toBe(held);
  });

  it("keeps 5 and \"5\" as two shows", () => {
    const state = applyLibraryMessage(null, { version: 1, library: [entry(5), entry("5")] });
    expect(state?.list.map((e) => typeof e.id)).toEqual(["number", "string"]);
  });
});
