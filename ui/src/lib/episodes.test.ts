import { describe, expect, it, beforeEach } from "vitest";
import { clampSeconds, clearEpisodes, episodePercent, episodeStatus, latestRenderFor, publishEpisode, type EpisodeRender } from "./episodes";

const render = (over: Partial<EpisodeRender>): EpisodeRender => ({
  renderId: "1",
  showId: 5,
  showTitle: "Night Desk",
  format: "mp4",
  state: "rendering",
  segment: 1,
  segments: 6,
  scene: null,
  progress: 0,
  ...over,
});

describe("episode renders", () => {
  beforeEach(() => clearEpisodes());

  it("tells where the render is", () => {
    const cases: [Partial<EpisodeRender>, string][] = [
      [{ segment: 1 }, "Rendering the title card..."],
      [{ segment: 2, scene: "Pilot" }, "Rendering scene 1 of 4: Pilot"],
      [{ segment: 5, scene: "Finale" }, "Rendering scene 4 of 4: Finale"],
      [{ segment: 6 }, "Rendering the end card..."],
      [{ state: "done", seconds: 74.4 }, "Episode ready (1:14)."],
      [{ state: "cancelled" }, "Render cancelled."],
      [{ state: "failed", message: "disk full" }, "Render failed: disk full"],
    ];
    for (const [over, text] of cases) expect(episodeStatus(render(over))).toBe(text);
  });

  it("keeps a still's seconds inside what the studio takes", () => {
    expect([0, 1, 2.5, 30, 31, Number.NaN].map(clampSeconds)).toEqual([1, 1, 2.5, 30, 30, 6]);
  });

  it("keeps the progress inside 0 to 100", () => {
    expect([-0.2, 0, 0.456, 1, 1.3].map((p) => episodePercent(render({ progress: p })))).toEqual([0, 0, 46, 100, 100]);
  });

  it("picks the newest render of a show, by number, and keeps 5 apart from \"5\"", () => {
    const all = [render({ renderId: "9" }), render({ renderId: "10" }), render({ renderId: "11", showId: "5" })];
    expect(latestRenderFor(5, all)?.renderId).toBe("10");
    expect(latestRenderFor("5", all)?.renderId).toBe("11");
    expect(latestRenderFor(6, all)).toBeNull();
  });

  it("never takes a finished render back to rendering, and ignores what is no render", () => {
    publishEpisode(render({ state: "done", progress: 1 }));
    publishEpisode(render({ state: "rendering", progress: 0.5 }));
    publishEpisode({ nonsense: true });
    publishEpisode(null);
    expect(latestRenderFor(5)?.state).toBe("done");
    publishEpisode(render({ renderId: "2", progress: 0.25 }));
    expect(latestRenderFor(5)?.progress).toBe(0.25);
  });
});
