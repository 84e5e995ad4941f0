import { describe, expect, it } from "vitest";
import { downloads, publishLibrary, publishShow, publishSnapshot, currentSnapshot } from "./api";
import type { Snapshot } from "./types";

const snap = (version: number, viewState: Snapshot["viewState"]): Snapshot => ({
  version,
  viewState,
  library: [],
  settings: {},
  currentShow: null,
  sceneCounter: 0,
  batch: { item: 0, size: 0 },
  errorMessage: null,
  notice: null,
  entityLabOpen: false,
  reshootingSceneId: null,
  dreamMode: false,
  dreamPrompt: "",
});

describe("snapshot store", () => {
  it("keeps the newest snapshot when an older one arrives late", () => {
    publishSnapshot(snap(5, "VIEWING"));
    publishSnapshot(snap(4, "ADDING_SCENE"));
    expect(currentSnapshot()?.viewState).toBe("VIEWING");
    publishSnapshot(snap(6, "LIBRARY"));
    expect(currentSnapshot()?.viewState).toBe("LIBRARY");
    publishSnapshot(snap(6, "IDLE"));
    expect(currentSnapshot()?.viewState).toBe("IDLE");
  });
});

describe("download links", () => {
  it("keep the show 5 and the show \"5\" apart", () => {
    expect(downloads.showArchive(5)).toBe("/download/show/5");
    expect(downloads.showArchive("5")).toBe("/download/show/%225%22");
    expect(downloads.broadcastPage("a b/c")).toBe("/download/broadcast/%22a%20b%2Fc%22");
    expect(downloads.library()).toBe("/download/library");
  });
});

describe("the listing beside the snapshots", () => {
  it("puts the newest listing into snapshots that come without one", () => {
    const entry = (id: string) => ({ id, showTitle: id, sceneCount: 1 });
    publishSnapshot({ ...snap(100, "LIBRARY"), library: [entry("a")], libraryVersion: 10 });
    expect(currentSnapshot()?.library.map((e) => e.id)).toEqual(["a"]);
    // the stream: a splice, then a snapshot with only the listing's version
    expect(publishLibrary({ version: 11, from: 10, start: 0, deleteCount: 0, insert: [entry("b")] })).toBe(true);
    const { library: _omitted, ...streamed } = snap(101, "LIBRARY");
    publishSnapshot({ ...streamed, libraryVersion: 11 } as Snapshot);
    expect(currentSnapshot()?.library.map((e) => e.id)).toEqual(["b", "a"]);
    // a splice from a listing the page does not hold asks for the whole snapshot
    expect(publishLibrary({ version: 13, from: 12, start: 0, deleteCount: 1, insert: [] })).toBe(false);
    expect(currentSnapshot()?.library.map((e) => e.id)).toEqual(["b", "a"]);
  });
});

describe("the open show beside the snapshots", () => {
  it("puts the newest show into snapshots that come without one, and asks again when changes do not fit", () => {
    const scene = (id: number) => ({ id, title: `S${id}` });
    publishSnapshot({ ...snap(200, "VIEWING"), currentShow: { id: 1, showTitle: "One", scenes: [scene(1)] }, showVersion: 20 });
    expect(currentSnapshot()?.currentShow?.scenes?.map((s) => s.id)).toEqual([1]);
    // the stream: the change, then a snapshot that names the show's version only
    expect(publishShow({ version: 21, from: 20, changes: [{ op: "add", index: 1, scene: scene(2) }] })).toBe(true);
    const { currentShow: _omitted, ...streamed } = snap(201, "VIEWING");
    publishSnapshot({ ...streamed, showVersion: 21 } as Snapshot);
    expect(currentSnapshot()?.currentShow?.scenes?.map((s) => s.id)).toEqual([1, 2]);
    // a whole snapshot fetched late does not take an older show back
    publishSnapshot({ ...snap(202, "VIEWING"), currentShow: { id: 1, showTitle: "One", scenes: [] }, showVersion: 19 });
    expect(currentSnapshot()?.currentShow?.scenes?.map((s) => s.id)).toEqual([1, 2]);
    expect(publishShow({ version: 23, from: 22, changes: [] })).toBe(false);
    publishSnapshot({ ...streamed, version: 203, showVersion: 21 } as Snapshot);
    expect(currentSnapshot()?.currentShow?.scenes?.map((s) => s.id)).toEqual([1, 2]);
  });
});
