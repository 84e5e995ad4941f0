// The Retro TV's set: playlist, channel and scene stepping, power, on-screen display and their timers.
// Plain timers (setTimeout) so tests drive them with a fake clock; the screen only draws the state.
import type { LibraryEntry, Scene } from "../types";

export const START_POWER_MS = 500;
export const START_PICTURE_MS = 1500;
export const OSD_MS = 3000;
export const SCENE_MS = 8000;
export const ZAP_CHANNEL_MS = 200;
export const ZAP_PICTURE_MS = 600;
export const POWER_MS = 1000;
export const TITLE_MS = 5000;
export const VOLUME_MAX = 30;

export type DisplayState = "dark" | "warming" | "playing" | "zapping" | "closing";

export interface TvState {
  playlist: LibraryEntry[];
  channel: number;
  scene: number;
  static: boolean;
  power: boolean;
  osd: string;
  volume: number;
  captions: boolean;
  closing: boolean;
  zapsPending: number;
  // A new number each time a channel comes in; the title shows while titleVisible.
  titleRun: number;
  titleVisible: boolean;
  // A new number each time a channel is tuned (a zap or a new playlist): the screen loads its show then.
  tuning: number;
}

export const twoDigits = (n: number): string => String(n).padStart(2, "0");
export const channelLabel = (index: number): string => `CH ${twoDigits(index + 1)}`;
export const volumeLabel = (volume: number): string => `VOL ${twoDigits(volume)}`;

// Fisher–Yates: each position from the last down to the second swaps with one at or before it.
export function shuffle<T>(items: readonly T[], random: () => number = Math.random): T[] {
  const copy = items.slice();
  for (let i = copy.length - 1; i > 0; i--) {
    const j = Math.min(i, Math.floor(random() * (i + 1)));
    [copy[i], copy[j]] = [copy[j], copy[i]];
  }
  return copy;
}

export function wrapChannel(index: number, count: number): number {
  return count > 0 ? ((index % count) + count) % count : 0;
}

export function displayState(s: TvState): DisplayState {
  if (!s.power) return s.closing ? "closing" : "dark";
  if (s.static) return s.zapsPending > 0 ? "zapping" : "warming";
  return "playing";
}

export type ScreenContent = "off" | "static" | "picture";

export function screenContent(s: TvState, scene: Scene | undefined): ScreenContent {
  if (!s.power) return "off";
  return s.static || !scene ? "static" : "picture";
}

export type Picture = { kind: "video"; url: string } | { kind: "image"; url: string } | { kind: "none" };

export function pictureOf(scene: Scene | undefined): Picture {
  if (scene?.videoUrl) return { kind: "video", url: scene.videoUrl };
  if (scene?.imageUrl) return { kind: "image", url: scene.imageUrl };
  return { kind: "none" };
}

// What the library looks like to the set; a new key means a new library.
export function libraryKey(library: readonly LibraryEntry[]): string {
  return JSON.stringify(library);
}

export interface TvOptions {
  onExit: () => void;
  onChange?: (state: TvState) => void;
  random?: () => number;
}

export class RetroTvSet {
  private s: TvState = {
    playlist: [],
    channel: 0,
    scene: 0,
    static: true,
    power: false,
    osd: "",
    volume: 15,
    captions: true,
    closing: false,
    zapsPending: 0,
    titleRun: 0,
    titleVisible: false,
    tuning: 0,
  };
  private readonly timers = new Set<ReturnType<typeof setTimeout>>();
  private readonly sceneCounts = new Map<string, number>();
  private advanceTimer: ReturnType<typeof setTimeout> | null = null;
  private advanceKey = "";
  private playlistRun = 0;
  private exited = false;
  private disposed = false;

  constructor(private readonly options: TvOptions) {}

  get state(): TvState {
    return this.s;
  }

  currentEntry(): LibraryEntry | undefined {
    return this.s.playlist[this.s.channel];
  }

  // The number of scenes of the show loaded in full, which may be newer than the library's summary.
  showLoaded(id: string | number, sceneCount: number): void {
    this.sceneCounts.set(String(id), sceneCount);
  }

  setLibrary(library: readonly LibraryEntry[]): void {
    if (this.disposed || library.length === 0) return;
    this.sceneCounts.clear();
    this.playlistRun++;
    const playlist = shuffle(library, this.options.random);
    this.update({ playlist, channel: Math.min(this.s.channel, playlist.length - 1), tuning: this.s.tuning + 1 });
    this.showOsd(channelLabel(0));
    this.after(START_POWER_MS, () => {
      if (!this.s.closing) this.update({ power: true });
    });
    this.after(START_PICTURE_MS, () => this.pictureComesIn());
  }

  channelUp(): void {
    this.zap(1);
  }

  channelDown(): void {
    this.zap(-1);
  }

  volumeUp(): void {
    this.changeVolume(1);
  }

  volumeDown(): void {
    this.changeVolume(-1);
  }

  toggleCaptions(): void {
    const wasOn = this.s.captions;
    this.update({ captions: !wasOn });
    this.showOsd(wasOn ? "CC OFF" : "CC ON");
  }

  pressPower(): void {
    // The set is on its way out; nothing turns it back on.
    if (this.s.closing) return;
    if (this.s.power) {
      this.switchOff();
    } else {
      this.update({ power: true, static: true });
      this.after(POWER_MS, () => this.pictureComesIn());
    }
  }

  // Escape: leaves as PWR does from a set that is on, and from a dark set too rather than waking it.
  leave(): void {
    if (!this.s.closing) this.switchOff();
  }

  private switchOff(): void {
    this.update({ power: false, closing: true });
    this.after(POWER_MS, () => {
      if (this.exited) return;
      this.exited = true;
      this.options.onExit();
    });
  }

  // Pending timers have no effect once the set is gone.
  dispose(): void {
    this.disposed = true;
    for (const timer of this.timers) clearTimeout(timer);
    this.timers.clear();
    this.advanceTimer = null;
  }

  private zap(direction: 1 | -1): void {
    const from = this.s.channel;
    this.update({ static: true, scene: 0, zapsPending: this.s.zapsPending + 1 });
    this.after(ZAP_CHANNEL_MS, () => {
      const channel = wrapChannel(from + direction, this.s.playlist.length);
      this.update({ channel, tuning: this.s.tuning + 1 });
      this.showOsd(channelLabel(channel));
      this.after(ZAP_PICTURE_MS, () => {
        this.update({ zapsPending: this.s.zapsPending - 1 });
        this.pictureComesIn();
      });
    });
  }

  private pictureComesIn(): void {
    const wasStatic = this.s.static;
    this.update({ static: false });
    if (!wasStatic) return;
    const titleRun = this.s.titleRun + 1;
    this.update({ titleRun, titleVisible: true });
    this.after(TITLE_MS, () => {
      if (this.s.titleRun === titleRun) this.update({ titleVisible: false });
    });
  }

  private changeVolume(step: number): void {
    const volume = Math.max(0, Math.min(VOLUME_MAX, this.s.volume + step));
    this.update({ volume });
    this.showOsd(volumeLabel(volume));
  }

  // Each text starts its own timer, which clears whatever is showing when it fires.
  private showOsd(text: string): void {
    this.update({ osd: text });
    this.after(OSD_MS, () => this.update({ osd: "" }));
  }

  private sceneCountOf(entry: LibraryEntry | undefined): number {
    if (!entry) return 0;
    return this.sceneCounts.get(String(entry.id)) ?? entry.sceneCount ?? 0;
  }

  private advance(): void {
    this.advanceTimer = null;
    this.advanceKey = "";
    const count = this.sceneCountOf(this.currentEntry());
    if (this.s.scene + 1 < count) this.update({ scene: this.s.scene + 1 });
    else this.zap(1);
  }

  // The scene advance counts from the moment the current scene came on: any change of power,
  // static, channel, scene or playlist starts it again.
  private armAdvance(): void {
    const s = this.s;
    const live = s.power && !s.static && s.playlist.length > 0;
    const key = live ? `${this.playlistRun}:${s.channel}:${s.scene}` : "";
    if (key === this.advanceKey) return;
    this.advanceKey = key;
    if (this.advanceTimer !== null) {
      clearTimeout(this.advanceTimer);
      this.timers.delete(this.advanceTimer);
      this.advanceTimer = null;
    }
    if (live) this.advanceTimer = this.after(SCENE_MS, () => this.advance());
  }

  private after(ms: number, action: () => void): ReturnType<typeof setTimeout> {
    const timer = setTimeout(() => {
      this.timers.delete(timer);
      if (!this.disposed) action();
    }, ms);
    this.timers.add(timer);
    return timer;
  }

  private update(patch: Partial<TvState>): void {
    if (this.disposed) return;
    this.s = { ...this.s, ...patch };
    this.armAdvance();
    this.options.onChange?.(this.s);
  }
}
