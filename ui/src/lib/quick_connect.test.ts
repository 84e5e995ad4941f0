import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import {
  QUICK_CONNECT_MESSAGES as M,
  QuickConnectSession,
  SCAN_PAUSE_MS,
  cameraFailureMessage,
  type CameraFrame,
  type StreamLike,
} from "./quick_connect";
import type { ConnectLink } from "./runtime_link";

const LINK_TEXT = "http://192.168.1.20:8088/connect#k=sk-qv-1&n=reelwright";
const LINK: ConnectLink = {
  baseUrl: "http://192.168.1.20:8088/v1",
  apiKey: "sk-qv-1",
  model: "quorvel/auto",
  origin: "http://192.168.1.20:8088",
  app: "reelwright",
  loopback: false,
  pageLoopback: true,
  patch: { baseUrl: "http://192.168.1.20:8088/v1", apiKey: "sk-qv-1", appName: "reelwright" },
};

// The studio's reading, watched: it knows one link (surrounding space allowed), as the studio does.
const knownLink = async (text: string): Promise<ConnectLink | null> => (text.trim() === LINK_TEXT ? LINK : null);
const parseLink = vi.fn(knownLink);

function fakeStream() {
  const tracks = [{ stop: vi.fn() }, { stop: vi.fn() }];
  const stream: StreamLike = { getTracks: () => tracks };
  return { stream, stopped: () => tracks.every((t) => t.stop.mock.calls.length === 1) };
}

function setup(options: { available?: boolean; secure?: boolean; open?: () => Promise<StreamLike> } = {}) {
  const camera = {
    available: () => options.available ?? true,
    secure: () => options.secure ?? true,
    open: vi.fn(options.open ?? (async () => fakeStream().stream)),
    attach: vi.fn(),
    detach: vi.fn(),
    frame: vi.fn((): CameraFrame | null => ({ source: "frame", width: 640, height: 480 })),
  };
  const decodeFrame = vi.fn(async (_frame: CameraFrame): Promise<string | null> => null);
  const decodeFile = vi.fn(async (_file: Blob): Promise<string | null> => null);
  const onLink = vi.fn();
  const onChange = vi.fn();
  const session = new QuickConnectSession({
    parseLink,
    onLink,
    camera,
    decodeFrame,
    decodeFile,
    sleep: (ms) => new Promise((resolve) => setTimeout(resolve, ms)),
    onChange,
  });
  return { session, camera, decodeFrame, decodeFile, onLink, onChange };
}

beforeEach(() => {
  vi.useFakeTimers();
  parseLink.mockReset();
  parseLink.mockImplementation(knownLink);
});
afterEach(() => {
  vi.useRealTimers();
});

describe("acceptScannedText", () => {
  it.each([
    [LINK_TEXT, true],
    [`  ${LINK_TEXT}\n`, true],
    ["https://example.com/", false],
    ["", false],
  ])("%j is taken: %s", async (text, taken) => {
    const { session, onLink } = setup();
    expect(await session.acceptScannedText(text)).toBe(taken);
    expect(session.done).toBe(taken);
    if (taken) expect(onLink).toHaveBeenCalledWith(LINK);
    else expect(onLink).not.toHaveBeenCalled();
  });

  it("ignores every text once done, without asking the parser", async () => {
    const { session, onLink } = setup();
    await session.acceptScannedText(LINK_TEXT);
    parseLink.mockClear();
    expect(await session.acceptScannedText("https://example.com/")).toBe(true);
    expect(await session.acceptScannedText(LINK_TEXT)).toBe(true);
    expect(parseLink).not.toHaveBeenCalled();
    expect(onLink).toHaveBeenCalledTimes(1);
  });

  it("hands on only the first of two readings that overlap", async () => {
    const { session, onLink } = setup();
    const answers: ((link: ConnectLink | null) => void)[] = [];
    parseLink.mockImplementation(() => new Promise((resolve) => answers.push(resolve)));
    const first = session.acceptScannedText("first");
    const second = session.acceptScannedText("second");
    answers[1](LINK);
    answers[0]({ ...LINK, apiKey: "other" });
    expect(await Promise.all([first, second])).toEqual([true, true]);
    expect(onLink).toHaveBeenCalledTimes(1);
    expect(onLink).toHaveBeenCalledWith(LINK);
  });

  it("a studio that does not answer reads as no link", async () => {
    const { session, onLink } = setup();
    parseLink.mockRejectedValueOnce(new Error("down"));
    await session.applyPaste(LINK_TEXT);
    expect(session.status).toBe(M.pasteNotALink);
    expect(session.done).toBe(false);
    expect(onLink).not.toHaveBeenCalled();
  });

});

describe("pasting", () => {
  it.each([
    ["", false, null],
    ["   ", false, null],
    [` ${LINK_TEXT} `, true, null],
    ["http://192.168.1.20:8088/connect#k=sk qv", false, M.pasteNotALink],
    ["not a link", false, M.pasteNotALink],
  ])("%j: link handed on %s, message %j", async (text, linked, message) => {
    const { session, onLink } = setup();
    await session.applyPaste(text);
    expect(onLink).toHaveBeenCalledTimes(linked ? 1 : 0);
    expect(session.status).toBe(message);
    if (text.trim() === "") expect(parseLink).not.toHaveBeenCalled();
    else expect(parseLink).toHaveBeenCalledWith(text);
  });
});

describe("starting the camera", () => {
  it.each([
    [false, true, M.cameraNotOffered],
    [false, false, M.cameraNeedsSecureOrigin],
  ])("without capture (available %s, secure %s) says %j", async (available, secure, message) => {
    const { session, camera } = setup({ available, secure });
    await session.startCamera();
    expect(session.status).toBe(message);
    expect(camera.open).not.toHaveBeenCalled();
    expect(session.cameraOn).toBe(false);
  });

  it.each([
    ["NotAllowedError", M.cameraRefused],
    ["SecurityError", M.cameraRefused],
    ["NotFoundError", M.cameraFailed],
    ["NotReadableError", M.cameraFailed],
  ])("a %s says %j", async (name, message) => {
    const { session } = setup({ open: () => Promise.reject(Object.assign(new Error("x"), { name })) });
    await session.startCamera();
    expect(session.status).toBe(message);
    expect(session.cameraOn).toBe(false);
  });

  it("maps failures that are not errors at all to the general camera message", () => {
    expect(cameraFailureMessage("boom")).toBe(M.cameraFailed);
    expect(cameraFailureMessage(null)).toBe(M.cameraFailed);
  });

  it("clears an earlier message, shows the stream and starts scanning", async () => {
    const { session, camera, decodeFrame } = setup();
    await session.applyPaste("nope");
    expect(session.status).toBe(M.pasteNotALink);
    await session.startCamera();
    expect(session.status).toBeNull();
    expect(session.cameraOn).toBe(true);
    expect(camera.attach).toHaveBeenCalledTimes(1);
    expect(decodeFrame).toHaveBeenCalledTimes(1);
  });

  it("stops a stream that arrives after the dialog went away", async () => {
    const { stream, stopped } = fakeStream();
    let grant: (s: StreamLike) => void = () => {};
    const { session, camera, decodeFrame } = setup({ open: () => new Promise((resolve) => (grant = resolve)) });
    const starting = session.startCamera();
    session.dispose();
    grant(stream);
    await starting;
    expect(stopped()).toBe(true);
    expect(session.cameraOn).toBe(false);
    expect(camera.attach).not.toHaveBeenCalled();
    await vi.advanceTimersByTimeAsync(SCAN_PAUSE_MS * 4);
    expect(decodeFrame).not.toHaveBeenCalled();
  });

  it("opens one stream when pressed twice while the prompt is open", async () => {
    const { session, camera } = setup();
    await Promise.all([session.startCamera(), session.startCamera()]);
    expect(camera.open).toHaveBeenCalledTimes(1);
  });
});

describe("the scan loop", () => {
  it("decodes one frame every 250 ms, never two at a time", async () => {
    const { session, decodeFrame } = setup();
    let inFlight = 0;
    let most = 0;
    decodeFrame.mockImplementation(async () => {
      most = Math.max(most, ++inFlight);
      await new Promise((resolve) => setTimeout(resolve, 400));
      inFlight--;
      return null;
    });
    await session.startCamera();
    expect(decodeFrame).toHaveBeenCalledTimes(1);
    await vi.advanceTimersByTimeAsync(400 + SCAN_PAUSE_MS - 1);
    expect(decodeFrame).toHaveBeenCalledTimes(1);
    await vi.advanceTimersByTimeAsync(1);
    expect(decodeFrame).toHaveBeenCalledTimes(2);
    await vi.advanceTimersByTimeAsync(10 * (400 + SCAN_PAUSE_MS));
    expect(decodeFrame).toHaveBeenCalledTimes(12);
    expect(most).toBe(1);
    session.stopCamera();
  });

  it("skips turns without a frame and counts a decoding failure as nothing", async () => {
    const { session, camera, decodeFrame } = setup();
    camera.frame
      .mockReturnValueOnce(null)
      .mockReturnValueOnce({ source: "f", width: 0, height: 0 })
      .mockReturnValue({ source: "f", width: 640, height: 480 });
    decodeFrame.mockRejectedValueOnce(new Error("decoder down")).mockResolvedValue(LINK_TEXT);
    await session.startCamera();
    await vi.advanceTimersByTimeAsync(SCAN_PAUSE_MS * 2);
    expect(decodeFrame).toHaveBeenCalledTimes(1);
    expect(session.done).toBe(false);
    await vi.advanceTimersByTimeAsync(SCAN_PAUSE_MS);
    expect(session.done).toBe(true);
  });

  it("says a wrong code once per code, and takes the link when it comes", async () => {
    const { stream, stopped } = fakeStream();
    const { session, decodeFrame, onLink, onChange, camera } = setup({ open: async () => stream });
    const reads = ["https://example.com/", "https://example.com/", null, "https://example.com/", "WIFI:S:home;;", LINK_TEXT];
    for (const text of reads) decodeFrame.mockResolvedValueOnce(text);
    const shown: (string | null)[] = [];
    // Messages shown while the dialog is live; once a link is taken the dialog closes.
    onChange.mockImplementation(() => {
      if (!session.done) shown.push(session.status);
    });
    await session.startCamera();
    await vi.advanceTimersByTimeAsync(SCAN_PAUSE_MS * reads.length);
    expect(shown.filter((s) => s === M.qrNotALink)).toHaveLength(2);
    expect(onLink).toHaveBeenCalledWith(LINK);
    expect(stopped()).toBe(true);
    expect(camera.detach).toHaveBeenCalled();
    expect(session.cameraOn).toBe(false);
    await vi.advanceTimersByTimeAsync(SCAN_PAUSE_MS * 8);
    expect(decodeFrame).toHaveBeenCalledTimes(reads.length);
    expect(onLink).toHaveBeenCalledTimes(1);
  });

  it("ends at its next turn after Stop camera, and a new start runs a single loop", async () => {
    const { stream, stopped } = fakeStream();
    const { session, decodeFrame, camera } = setup({ open: async () => stream });
    await session.startCamera();
    session.stopCamera();
    expect(stopped()).toBe(true);
    expect(session.cameraOn).toBe(false);
    await vi.advanceTimersByTimeAsync(SCAN_PAUSE_MS * 4);
    expect(decodeFrame).toHaveBeenCalledTimes(1);

    camera.open.mockImplementation(async () => fakeStream().stream);
    await session.startCamera();
    await vi.advanceTimersByTimeAsync(SCAN_PAUSE_MS * 4);
    expect(decodeFrame).toHaveBeenCalledTimes(1 + 5);
    session.dispose();
    await vi.advanceTimersByTimeAsync(SCAN_PAUSE_MS * 4);
    expect(decodeFrame).toHaveBeenCalledTimes(1 + 5);
  });
});

describe("scanning an image", () => {
  const file = new Blob(["image"]);

  type Decode = () => Promise<string | null>;
  it.each<[string, Decode, string, boolean]>([
    ["no code", async () => null, M.noQrInImage, false],
    ["a wrong code", async () => "https://example.com/", M.qrNotALink, false],
    ["an unreadable file", () => Promise.reject(new Error("not an image")), M.unreadableImage, false],
    ["a link", async () => LINK_TEXT, M.readingImage, true],
  ])("with %s", async (_name, decode, message, linked) => {
    const { session, decodeFile, onLink } = setup();
    decodeFile.mockImplementation(decode);
    const scanning = session.scanImageFile(file);
    expect(session.status).toBe(M.readingImage);
    await scanning;
    expect(decodeFile).toHaveBeenCalledWith(file);
    expect(session.status).toBe(message);
    expect(onLink).toHaveBeenCalledTimes(linked ? 1 : 0);
  });

  it("does nothing without a file", async () => {
    const { session, decodeFile } = setup();
    await session.scanImageFile(undefined);
    expect(decodeFile).not.toHaveBeenCalled();
    expect(session.status).toBeNull();
  });

  it("ignores a second link after the first was taken", async () => {
    const { session, decodeFile, onLink } = setup();
    let finish: (text: string) => void = () => {};
    decodeFile.mockImplementation(() => new Promise((resolve) => (finish = resolve)));
    const scanning = session.scanImageFile(file);
    await session.applyPaste(LINK_TEXT);
    finish(LINK_TEXT);
    await scanning;
    await session.applyPaste(LINK_TEXT);
    expect(onLink).toHaveBeenCalledTimes(1);
  });
});
