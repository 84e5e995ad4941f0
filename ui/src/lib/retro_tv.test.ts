import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import type { LibraryEntry } from "../types";
import {
  RetroTvSet,
  channelLabel,
  displayState,
  libraryKey,
  pictureOf,
  screenContent,
  shuffle,
  volumeLabel,
  wrapChannel,
  type TvState,
} from "./retro_tv";

const entry = (id: string, sceneCount: number): LibraryEntry => ({ id, showTitle: `Show ${id}`, sceneCount });

// random() = 0.999 keeps every element in place, so the playlist follows the library's order.
const inOrder = () => 0.999;

function makeSet(library: LibraryEntry[], random: () => number = inOrder) {
  const onExit = vi.fn();
  const states: TvState[] = [];
  const set = new RetroTvSet({ onExit, random, onChange: (s) => states.push(s) });
  set.setLibrary(library);
  return { set, onExit, states, s: () => set.state, ch: () => set.currentEntry()?.id };
}

beforeEach(() => {
  vi.useFakeTimers();
});
afterEach(() => {
  vi.useRealTimers();
});

describe("labels", () => {
  it.each([
    [0, "CH 01"],
    [11, "CH 12"],
    [99, "CH 100"],
  ])("channel index %i reads %s", (index, label) => {
    expect(channelLabel(index)).toBe(label);
  });

  it.each([
    [5, "VOL 05"],
    [30, "VOL 30"],
    [0, "VOL 00"],
  ])("volume %i reads %s", (volume, label) => {
    expect(volumeLabel(volume)).toBe(label);
  });

  it.each([
    [3, 3, 0],
    [-1, 3, 2],
    [1, 3, 1],
    [1, 1, 0],
    [-1, 1, 0],
    [5, 0, 0],
  ])("channel %i of %i wraps to %i", (index, count, wrapped) => {
    expect(wrapChannel(index, count)).toBe(wrapped);
  });
});

describe("shuffle", () => {
  it("swaps from the last position down to the second with one at or before it", () => {
    // i=3: j=floor(0.5*4)=2; i=2: j=floor(0*3)=0; i=1: j=floor(0.99*2)=1
    const values = [0.5, 0, 0.99];
    let k = 0;
    expect(shuffle(["a", "b", "c", "d"], () => values[k++])).toEqual(["d", "b", "a", "c"]);
    expect(k).toBe(3);
  });

  it("reaches every order of three exactly once over all random choices, leaving the input alone", () => {
    const input = ["a", "b", "c"];
    const seen = new Set<string>();
    for (const first of [0, 1, 2]) {
      for (const second of [0, 1]) {
        const picks = [(first + 0.5) / 3, (second + 0.5) / 2];
        let k = 0;
        seen.add(shuffle(input, () => picks[k++]).join(""));
      }
    }
    expect(seen.size).toBe(6);
    expect(input).toEqual(["a", "b", "c"]);
  });

  it.each([[[]], [["only"]]])("leaves %j as it is", (items) => {
    expect(shuffle(items, () => 0)).toEqual(items);
  });
});

describe("start", () => {
  it("shows CH 01, powers on after 500 ms on static and brings the picture in at 1,500 ms", () => {
    const { s } = makeSet([entry("a", 3), entry("b", 2)]);
    expect(s()).toMatchObject({ osd: "CH 01", power: false, static: true, channel: 0, scene: 0, volume: 15, captions: true });
    expect(displayState(s())).toBe("dark");
    vi.advanceTimersByTime(499);
    expect(s().power).toBe(false);
    vi.advanceTimersByTime(1);
    expect(displayState(s())).toBe("warming");
    vi.advanceTimersByTime(999);
    expect(s().static).toBe(true);
    vi.advanceTimersByTime(1);
    expect(displayState(s())).toBe("playing");
    expect(s().titleVisible).toBe(true);
    vi.advanceTimersByTime(1500);
    expect(s().osd).toBe("");
  });

  it("shuffles the library into the playlist", () => {
    const { s } = makeSet([entry("a", 1), entry("b", 1), entry("c", 1)], () => 0);
    // i=2 swaps with 0, then i=1 swaps with 0: c,b,a -> b,c,a
    expect(s().playlist.map((e) => e.id)).toEqual(["b", "c", "a"]);
  });

  it("an empty library keeps the set dark; PWR gives endless static and PWR again leaves after a second", () => {
    const { set, s, onExit } = makeSet([]);
    vi.advanceTimersByTime(10_000);
    expect(displayState(s())).toBe("dark");
    expect(s().osd).toBe("");
    set.pressPower();
    expect(displayState(s())).toBe("warming");
    vi.advanceTimersByTime(1000);
    expect(screenContent(s(), undefined)).toBe("static");
    vi.advanceTimersByTime(60_000);
    expect(s()).toMatchObject({ power: true, channel: 0, scene: 0 });
    set.pressPower();
    expect(displayState(s())).toBe("closing");
    vi.advanceTimersByTime(999);
    expect(onExit).not.toHaveBeenCalled();
    vi.advanceTimersByTime(1);
    expect(onExit).toHaveBeenCalledTimes(1);
  });
});

describe("scene advance", () => {
  it("plays three scenes for 8 s each and zaps to the next channel 24 s after the show came in", () => {
    const { s, ch } = makeSet([entry("a", 3), entry("b", 2)]);
    vi.advanceTimersByTime(1500);
    expect([ch(), s().scene]).toEqual(["a", 0]);
    vi.advanceTimersByTime(8000);
    expect(s().scene).toBe(1);
    expect(s().titleVisible).toBe(false);
    vi.advanceTimersByTime(8000);
    expect(s().scene).toBe(2);
    vi.advanceTimersByTime(7999);
    expect(s().static).toBe(false);
    vi.advanceTimersByTime(1);
    expect(displayState(s())).toBe("zapping");
    expect([ch(), s().scene]).toEqual(["a", 0]);
    vi.advanceTimersByTime(200);
    expect(ch()).toBe("b");
    expect(s().osd).toBe("CH 02");
    vi.advanceTimersByTime(600);
    expect(displayState(s())).toBe("playing");
    expect(s().scene).toBe(0);
    expect(s().titleVisible).toBe(true);
  });

  it("a show without scenes shows static for 8 s and then zaps up", () => {
    const { s, ch } = makeSet([entry("empty", 0), entry("b", 1)]);
    vi.advanceTimersByTime(1500);
    expect(screenContent(s(), undefined)).toBe("static");
    vi.advanceTimersByTime(8000 + 200);
    expect(ch()).toBe("b");
  });

  it("uses the scene count of the show loaded in full over the library's summary", () => {
    const { set, s, ch } = makeSet([entry("a", 1), entry("b", 1)]);
    set.showLoaded("a", 2);
    vi.advanceTimersByTime(1500 + 8000);
    expect([ch(), s().scene]).toEqual(["a", 1]);
  });

  it("a library of one show zaps back to CH 01, restarts from the first scene and tunes it again", () => {
    const { s, ch } = makeSet([entry("solo", 2)]);
    const tuned = s().tuning;
    vi.advanceTimersByTime(1500 + 8000);
    expect(s().scene).toBe(1);
    expect(s().tuning).toBe(tuned);
    vi.advanceTimersByTime(8000 + 200);
    expect([ch(), s().scene, s().osd]).toEqual(["solo", 0, "CH 01"]);
    expect(s().tuning).toBe(tuned + 1);
    vi.advanceTimersByTime(600);
    expect(displayState(s())).toBe("playing");
  });

  it("does not run while the power is off", () => {
    const { set, s } = makeSet([entry("a", 3)]);
    set.pressPower(); // dark -> on, static
    set.pressPower(); // on -> off, closing
    vi.advanceTimersByTime(20_000);
    expect(s().scene).toBe(0);
  });
});

describe("zapping", () => {
  const library = [entry("a", 1), entry("b", 1), entry("c", 1)];

  it.each([
    ["up from the first", "up", 0, "b", "CH 02"],
    ["down from the first to the last", "down", 0, "c", "CH 03"],
    ["up from the last to the first", "up", 2, "a", "CH 01"],
  ])("%s", (_name, direction, startAt, expected, label) => {
    const { set, s, ch } = makeSet(library);
    vi.advanceTimersByTime(1500);
    for (let i = 0; i < startAt; i++) {
      set.channelUp();
      vi.advanceTimersByTime(800);
    }
    if (direction === "up") set.channelUp();
    else set.channelDown();
    expect(s()).toMatchObject({ static: true, scene: 0 });
    vi.advanceTimersByTime(199);
    expect(ch()).toBe(library[startAt].id);
    vi.advanceTimersByTime(1);
    expect([ch(), s().osd]).toEqual([expected, label]);
    vi.advanceTimersByTime(599);
    expect(s().static).toBe(true);
    vi.advanceTimersByTime(1);
    expect(s().static).toBe(false);
  });

  it("two presses within 200 ms move by one channel", () => {
    const { set, ch } = makeSet(library);
    vi.advanceTimersByTime(1500);
    set.channelUp();
    vi.advanceTimersByTime(150);
    set.channelUp();
    vi.advanceTimersByTime(2000);
    expect(ch()).toBe("b");
  });

  it("keys work before the picture first comes in and the channel index survives", () => {
    const { set, s } = makeSet(library);
    set.channelUp();
    vi.advanceTimersByTime(200);
    expect(s()).toMatchObject({ channel: 1, osd: "CH 02", power: false });
  });
});

describe("title", () => {
  it("shows for 5 s when a channel comes in, also with captions off, and not for the next scene", () => {
    const { set, s } = makeSet([entry("a", 2), entry("b", 1)]);
    vi.advanceTimersByTime(1500);
    set.toggleCaptions();
    expect(s()).toMatchObject({ captions: false, titleVisible: true });
    const run = s().titleRun;
    vi.advanceTimersByTime(4999);
    expect(s().titleVisible).toBe(true);
    vi.advanceTimersByTime(1);
    expect(s().titleVisible).toBe(false);
    vi.advanceTimersByTime(3000); // second scene of the same show
    expect(s()).toMatchObject({ scene: 1, titleVisible: false, titleRun: run });
    set.channelUp();
    vi.advanceTimersByTime(800);
    expect(s().titleVisible).toBe(true);
    expect(s().titleRun).toBe(run + 1);
  });

  it("a channel coming in again keeps its title for a full 5 s", () => {
    const { set, s } = makeSet([entry("a", 1), entry("b", 1)]);
    vi.advanceTimersByTime(1500 + 3000);
    set.channelUp();
    vi.advanceTimersByTime(800 + 1500); // the first title's timer has fired by now
    expect(s().titleVisible).toBe(true);
    vi.advanceTimersByTime(3499);
    expect(s().titleVisible).toBe(true);
    vi.advanceTimersByTime(1);
    expect(s().titleVisible).toBe(false);
  });
});

describe("volume and captions", () => {
  it.each([
    ["up to the top", "up", 20, 30, "VOL 30"],
    ["down to the bottom", "down", 20, 0, "VOL 00"],
    ["one step up", "up", 1, 16, "VOL 16"],
    ["one step down", "down", 1, 14, "VOL 14"],
  ])("%s", (_name, direction, presses, volume, label) => {
    const { set, s } = makeSet([entry("a", 1)]);
    for (let i = 0; i < presses; i++) {
      if (direction === "up") set.volumeUp();
      else set.volumeDown();
    }
    expect([s().volume, s().osd]).toEqual([volume, label]);
  });

  it("captions flip and say so", () => {
    const { set, s } = makeSet([entry("a", 1)]);
    set.toggleCaptions();
    expect([s().captions, s().osd]).toEqual([false, "CC OFF"]);
    set.toggleCaptions();
    expect([s().captions, s().osd]).toEqual([true, "CC ON"]);
  });

  it("each display text starts a 3 s timer that clears whatever is showing", () => {
    const { set, s } = makeSet([entry("a", 1)]);
    vi.advanceTimersByTime(2000);
    set.volumeUp();
    vi.advanceTimersByTime(999);
    expect(s().osd).toBe("VOL 16");
    vi.advanceTimersByTime(1); // the timer of "CH 01" fires
    expect(s().osd).toBe("");
  });
});

describe("power", () => {
  it("off while on: collapses, then exits once after a second whatever is pressed", () => {
    const { set, s, onExit } = makeSet([entry("a", 1), entry("b", 1)]);
    vi.advanceTimersByTime(1500);
    set.pressPower();
    expect(displayState(s())).toBe("closing");
    expect(screenContent(s(), { id: 1 })).toBe("off");
    vi.advanceTimersByTime(300);
    set.pressPower(); // does not turn a closing set back on
    expect(s().power).toBe(false);
    expect(displayState(s())).toBe("closing");
    set.channelUp();
    vi.advanceTimersByTime(300);
    set.pressPower();
    expect(displayState(s())).toBe("closing");
    vi.advanceTimersByTime(400);
    expect(onExit).toHaveBeenCalledTimes(1);
    vi.advanceTimersByTime(5000);
    expect(onExit).toHaveBeenCalledTimes(1);
  });

  it.each([
    ["on", 1500],
    ["dark", 0],
  ])("Escape leaves a set that is %s, once, a second later", (_, warm) => {
    const { set, s, onExit } = makeSet([entry("a", 1)]);
    vi.advanceTimersByTime(warm);
    set.leave();
    expect(displayState(s())).toBe("closing");
    // The start sequence's pending power-on does not wake it.
    vi.advanceTimersByTime(600);
    expect(s().power).toBe(false);
    set.leave();
    set.pressPower();
    vi.advanceTimersByTime(400);
    expect(onExit).toHaveBeenCalledTimes(1);
    vi.advanceTimersByTime(5000);
    expect(onExit).toHaveBeenCalledTimes(1);
  });

  it("on while dark: static, and the picture a second later", () => {
    const { set, s } = makeSet([entry("a", 1)]);
    set.pressPower();
    expect(s()).toMatchObject({ power: true, static: true });
    vi.advanceTimersByTime(1000);
    expect(displayState(s())).toBe("playing");
  });

  it("pending timers have no effect once the set is disposed", () => {
    const { set, states, onExit } = makeSet([entry("a", 2)]);
    vi.advanceTimersByTime(1500);
    set.pressPower();
    set.dispose();
    const seen = states.length;
    vi.advanceTimersByTime(60_000);
    expect(onExit).not.toHaveBeenCalled();
    expect(states).toHaveLength(seen);
    expect(vi.getTimerCount()).toBe(0);
  });
});

describe("the library changes while the set is on", () => {
  it("reshuffles, shows CH 01 and keeps the channel index", () => {
    const { set, s } = makeSet([entry("a", 1), entry("b", 1), entry("c", 1)]);
    vi.advanceTimersByTime(1500);
    set.channelUp();
    set.channelUp();
    vi.advanceTimersByTime(200 + 3000);
    expect(s().channel).toBe(1);
    set.setLibrary([entry("a", 1), entry("b", 2), entry("c", 1), entry("d", 1)]);
    expect(s().osd).toBe("CH 01");
    expect(s().channel).toBe(1);
    expect(s().playlist.map((e) => e.id)).toEqual(["a", "b", "c", "d"]);
  });

  it("restarts the scene advance with the new playlist", () => {
    const { set, s } = makeSet([entry("a", 1), entry("b", 1)]);
    vi.advanceTimersByTime(1500 + 7000);
    set.setLibrary([entry("a", 2), entry("b", 1)]);
    vi.advanceTimersByTime(7999);
    expect([s().channel, s().scene]).toEqual([0, 0]);
    vi.advanceTimersByTime(1);
    expect(s().scene).toBe(1);
  });

  it("keeps the channel inside a shorter playlist", () => {
    const { set, s } = makeSet([entry("a", 1), entry("b", 1), entry("c", 1)]);
    set.channelDown();
    vi.advanceTimersByTime(200);
    expect(s().channel).toBe(2);
    set.setLibrary([entry("a", 1)]);
    expect(s().channel).toBe(0);
  });

  it("ignores an empty library", () => {
    const { set, s } = makeSet([entry("a", 1)]);
    vi.advanceTimersByTime(5000);
    set.setLibrary([]);
    expect(s().playlist).toHaveLength(1);
    expect(s().osd).toBe("");
  });

  it("tells libraries apart by content, not identity", () => {
    expect(libraryKey([entry("a", 1)])).toBe(libraryKey([entry("a", 1)]));
    expect(libraryKey([entry("a", 1)])).not.toBe(libraryKey([entry("a", 2)]));
  });
});

describe("the picture", () => {
  it.each([
    ["a clip before its still", { id: 1, videoUrl: "/media/v", imageUrl: "/media/i" }, { kind: "video", url: "/media/v" }],
    ["the still without a clip", { id: 1, imageUrl: "/media/i" }, { kind: "image", url: "/media/i" }],
    ["nothing without either", { id: 1 }, { kind: "none" }],
    ["nothing without a scene", undefined, { kind: "none" }],
  ])("shows %s", (_name, scene, picture) => {
    expect(pictureOf(scene)).toEqual(picture);
  });

  it.each([
    ["power off", { power: false, static: false }, true, "off"],
    ["static on", { power: true, static: true }, true, "static"],
    ["no current scene", { power: true, static: false }, false, "static"],
    ["playing", { power: true, static: false }, true, "picture"],
  ])("%s shows %s", (_name, flags, hasScene, content) => {
    const { s } = makeSet([entry("a", 1)]);
    expect(screenContent({ ...s(), ...flags }, hasScene ? { id: 1 } : undefined)).toBe(content);
  });
});
