import { describe, expect, it } from "vitest";
import {
  broadcastSceneLine,
  captionStatus,
  clipButton,
  reshootButton,
  sameId,
  segmentTone,
  segmentTooltip,
} from "./scene_controls";
import type { Scene } from "../types";

const base: Scene = { id: 17, title: "Pilot", description: "d", imageUrl: "/media/x" };

describe("clipButton", () => {
  it.each([
    ["no clip", {}, "Action!", "Generate AI Video", false],
    ["has a clip", { videoUrl: "/media/v", videoStatus: "completed" }, "Re-Film", "Re-Film", false],
    ["processing", { videoStatus: "processing" }, "Filming...", "Generate AI Video", true],
    ["processing again over an old clip", { videoUrl: "/media/v", videoStatus: "processing" }, "Filming...", "Generate AI Video", true],
    ["failed without a clip", { videoStatus: "failed" }, "Action!", "Generate AI Video", false],
  ])("%s", (_name, extra, label, title, disabled) => {
    const b = clipButton({ ...base, ...extra });
    expect([b.label, b.title, b.disabled]).toEqual([label, title, disabled]);
  });
});

describe("reshootButton", () => {
  it.each([
    ["nothing re-rendered", null, {}, "Reshoot", false],
    ["this scene re-rendered, id as text", "17", {}, "Rendering...", true],
    ["another scene re-rendered", 99, {}, "Reshoot", true],
    ["this scene's clip processing", null, { videoStatus: "processing" }, "Reshoot", true],
  ])("%s", (_name, reshooting, extra, label, disabled) => {
    const b = reshootButton({ ...base, ...extra }, reshooting);
    expect([b.label, b.disabled]).toEqual([label, disabled]);
  });
});

describe("captionStatus", () => {
  it.each([
    [{}, null],
    [{ videoStatus: "completed", videoUrl: "/v" }, null],
    [{ videoStatus: "processing" }, { kind: "processing" }],
    [{ videoStatus: "failed", videoError: "Quota gone" }, { kind: "failed", message: "Quota gone" }],
    [{ videoStatus: "failed" }, { kind: "failed", message: "Video generation failed." }],
    [{ videoStatus: "failed", videoError: "" }, { kind: "failed", message: "Video generation failed." }],
  ])("%j", (extra, expected) => {
    expect(captionStatus({ ...base, ...extra })).toEqual(expected);
  });
});

describe("timeline", () => {
  it.each([
    [0, 2, "earlier"],
    [2, 2, "current"],
    [3, 2, "later"],
  ] as const)("segment %i with current %i is %s", (index, current, tone) => {
    expect(segmentTone(index, current)).toBe(tone);
  });

  it.each([
    [0, "The Big Couch Incident", "1. The Big Couch I..."],
    [3, "Short", "4. Short..."],
    [1, undefined, "2. ..."],
  ])("tooltip of %i %j", (index, title, expected) => {
    expect(segmentTooltip(index, title)).toBe(expected);
  });
});

describe("ids and lines", () => {
  it.each([
    [17, "17", true],
    [1.5, "1.5", true],
    [17, 18, false],
    [null, 17, false],
    [null, null, false],
  ])("sameId(%j, %j)", (a, b, expected) => {
    expect(sameId(a, b)).toBe(expected);
  });

  it("numbers the broadcast scene line in capitals", () => {
    expect(broadcastSceneLine(2, 4)).toBe("S1 E1 • SCENE 3 OF 4");
  });
});
