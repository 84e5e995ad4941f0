import { describe, expect, it, vi } from "vitest";
import {
  applyConnectLink,
  autoDetect,
  connectLinkMessage,
  healthCheck,
  healthNotice,
  RuntimeFields,
  type CheckAnswer,
  type CheckServices,
  type CheckSink,
  type NormalForms,
} from "./runtime_checks";
import type { ModelInfo, RuntimeClassInfo, Settings } from "./catalog_view";
import type { ConnectLink } from "./runtime_link";

const mode = (id: string): ModelInfo => ({ id, name: id, provider: "quorvel", roles: ["WRITE"] });

interface Deferred<T> {
  promise: Promise<T>;
  resolve(value: T): void;
  reject(error: unknown): void;
}
function deferred<T>(): Deferred<T> {
  let resolve!: (value: T) => void;
  let reject!: (error: unknown) => void;
  const promise = new Promise<T>((res, rej) => {
    resolve = res;
    reject = rej;
  });
  return { promise, resolve, reject };
}

// A dialog stand-in that records every step in order.
function harness(start: Settings, { now = 1_765_000_000_000 } = {}) {
  let settings = start;
  const log: string[] = [];
  const state = {
    modes: [] as ModelInfo[],
    classes: [] as RuntimeClassInfo[],
    notice: null as string | null,
    busyDepth: 0,
  };
  const sink: CheckSink = {
    read: () => settings,
    edit: (change) => {
      settings = change(settings);
      log.push("health=" + String((settings.quorvel as Settings | undefined)?.health));
    },
    setLists: (modes, classes) => {
      state.modes = modes;
      state.classes = classes;
    },
    setNotice: (text) => {
      state.notice = text;
      log.push("notice=" + text);
    },
    busy: (on) => {
      state.busyDepth += on ? 1 : -1;
    },
  };
  const checks: { baseUrl: string; apiKey: string; answer: Deferred<CheckAnswer> }[] = [];
  const detects: { baseUrl: string; apiKey: string; answer: Deferred<string | null> }[] = [];
  const parses: { text: string; answer: Deferred<ConnectLink | null> }[] = [];
  const normals: { baseUrl: string; apiKey: string; answer: Deferred<NormalForms> }[] = [];
  const services: CheckServices = {
    check: (baseUrl, apiKey) => {
      const answer = deferred<CheckAnswer>();
      checks.push({ baseUrl, apiKey, answer });
      return answer.promise;
    },
    detect: (baseUrl, apiKey) => {
      const answer = deferred<string | null>();
      detects.push({ baseUrl, apiKey, answer });
      return answer.promise;
    },
    parseLink: (text) => {
      const answer = deferred<ConnectLink | null>();
      parses.push({ text, answer });
      return answer.promise;
    },
    normalise: (baseUrl, apiKey) => {
      const answer = deferred<NormalForms>();
      normals.push({ baseUrl, apiKey, answer });
      return answer.promise;
    },
    now: () => now,
  };
  return { sink, services, state, log, checks, detects, parses, normals, settings: () => settings };
}

const flush = () => new Promise((r) => setTimeout(r, 0));

describe("healthNotice", () => {
  it.each<[string, boolean, number, string]>([
    ["online", true, 3, "Runtime online — 3 modes discovered."],
    ["online", false, 0, "Runtime online, but /v1/models returned no Quorvel rows."],
    ["unauthorized", true, 0, "Runtime is up at http://h/v1 but rejected the key. Paste its Runtime Key below."],
    [
      "unauthorized",
      false,
      0,
      "Runtime is up at http://h/v1 but rejected the key. Check the Runtime Key below against the runtime (Setup › Access).",
    ],
    ["offline", true, 0, "Runtime offline at http://h/v1."],
  ])("%s, placeholder key %s", (verdict, placeholder, count, text) => {
    expect(healthNotice(verdict, "http://h/v1", placeholder, count)).toBe(text);
  });
});

describe("healthCheck", () => {
  it("marks checking, then stores the verdict, lists and notice, and clears busy", async () => {
    const h = harness({ quorvel: { enabled: true, apiKey: "dv-basic", health: "unknown" } });
    const done = healthCheck(h.services, h.sink, "http://127.0.0.1:8088/v1");
    expect(h.state.busyDepth).toBe(1);
    expect((h.settings().quorvel as Settings).health).toBe("checking");
    expect(h.checks[0]).toMatchObject({ baseUrl: "http://127.0.0.1:8088/v1", apiKey: "dv-basic" });
    h.checks[0].answer.resolve({
      health: "online",
      modes: [mode("quorvel/text"), mode("quorvel/image")],
      classes: [{ class: "text", availability: "ready" }],
    });
    await done;
    expect(h.settings().quorvel).toEqual({
      enabled: true,
      apiKey: "dv-basic",
      health: "online",
      lastCheckedAt: 1_765_000_000_000,
    });
    expect(h.state.modes.map((m) => m.id)).toEqual(["quorvel/text", "quorvel/image"]);
    expect(h.state.classes).toHaveLength(1);
    expect(h.state.notice).toBe("Runtime online — 2 modes discovered.");
    expect(h.state.busyDepth).toBe(0);
  });

  it.each<[string, string]>([
    ["unauthorized", "Runtime is up at http://x:1/v1 but rejected the key. Paste its Runtime Key below."],
    ["offline", "Runtime offline at http://x:1/v1."],
    ["something else", "Runtime offline at http://x:1/v1."],
  ])("a %s verdict empties the lists", async (verdict, notice) => {
    const h = harness({ quorvel: { apiKey: "" } });
    h.sink.setLists([mode("quorvel/old")], [{ class: "text" }]);
    const done = healthCheck(h.services, h.sink, "http://x:1/v1");
    h.checks[0].answer.resolve({ health: verdict, modes: [mode("quorvel/ignored")], classes: [], keyIsPlaceholder: true });
    await done;
    expect(h.state.modes).toEqual([]);
    expect(h.state.classes).toEqual([]);
    expect(h.state.notice).toBe(notice);
    expect((h.settings().quorvel as Settings).health).toBe(verdict === "unauthorized" ? "unauthorized" : "offline");
  });

  it("names the address the studio checked, in its normal form", async () => {
    const h = harness({ quorvel: {} });
    const done = healthCheck(h.services, h.sink, "");
    expect(h.checks[0].baseUrl).toBe("");
    h.checks[0].answer.resolve({ health: "offline", modes: [], classes: [], baseUrl: "http://127.0.0.1:8088/v1" });
    await done;
    expect(h.state.notice).toBe("Runtime offline at http://127.0.0.1:8088/v1.");
  });

  it("a studio that does not answer counts as offline and still clears busy", async () => {
    const h = harness({ quorvel: {} });
    const done = healthCheck(h.services, h.sink, "http://x:1/v1", "k", "Prefix. ");
    h.checks[0].answer.reject(new Error("down"));
    await done;
    expect(h.state.notice).toBe("Prefix. Runtime offline at http://x:1/v1.");
    expect(h.state.busyDepth).toBe(0);
  });

  it("the last check to finish decides badge and notice", async () => {
    const h = harness({ quorvel: {} });
    const first = healthCheck(h.services, h.sink, "http://a/v1", "k");
    const second = healthCheck(h.services, h.sink, "http://b/v1", "k");
    h.checks[1].answer.resolve({ health: "online", modes: [mode("quorvel/x")], classes: [] });
    await second;
    h.checks[0].answer.resolve({ health: "offline", modes: [], classes: [] });
    await first;
    expect((h.settings().quorvel as Settings).health).toBe("offline");
    expect(h.state.notice).toBe("Runtime offline at http://a/v1.");
  });
});

describe("autoDetect", () => {
  it("found: writes the address and checks it, the check's notice replacing the scan's", async () => {
    const h = harness({ quorvel: { baseUrl: "http://typed:1/v1", apiKey: "sk-abc" } });
    const done = autoDetect(h.services, h.sink);
    expect(h.state.notice).toBe("Scanning candidate ports...");
    expect(h.detects[0]).toMatchObject({ baseUrl: "http://typed:1/v1", apiKey: "sk-abc" });
    h.detects[0].answer.resolve("http://localhost:8088/v1");
    await flush();
    expect((h.settings().quorvel as Settings).baseUrl).toBe("http://localhost:8088/v1");
    expect(h.checks[0]).toMatchObject({ baseUrl: "http://localhost:8088/v1", apiKey: "sk-abc" });
    expect(h.state.busyDepth).toBeGreaterThan(0);
    h.checks[0].answer.resolve({ health: "unauthorized", modes: [], classes: [] });
    await done;
    expect(h.state.notice).toBe(
      "Runtime is up at http://localhost:8088/v1 but rejected the key. Check the Runtime Key below against the runtime (Setup › Access).",
    );
    expect(h.state.busyDepth).toBe(0);
  });

  it("nothing found: offline and the no-runtime notice", async () => {
    const h = harness({ quorvel: { health: "online" } });
    const done = autoDetect(h.services, h.sink);
    h.detects[0].answer.resolve(null);
    await done;
    expect((h.settings().quorvel as Settings).health).toBe("offline");
    expect(h.state.notice).toBe("No Quorvel Runtime found on any candidate port.");
    expect(h.checks).toHaveLength(0);
    expect(h.state.busyDepth).toBe(0);
  });
});

const linkTo = (origin: string, extra: Partial<ConnectLink> = {}): ConnectLink => ({
  baseUrl: origin + "/v1",
  apiKey: "sk-link",
  model: "quorvel/auto",
  app: null,
  origin,
  loopback: false,
  pageLoopback: true,
  patch: { baseUrl: origin + "/v1", apiKey: "sk-link", appName: null },
  ...extra,
});

describe("connect links", () => {
  const applied = "Connect link applied — base URL, runtime key and model filled in";
  const warning =
    " It points at http://localhost:8088, which only answers on the computer running the runtime; use its Network QR from another device.";
  it.each<[string, Partial<ConnectLink>, string]>([
    ["a LAN link with an app name", { app: "phone" }, applied + ", app name phone."],
    ["a loopback link on a loopback page", { loopback: true, pageLoopback: true }, applied + "."],
    ["a loopback link on another page", { loopback: true, pageLoopback: false }, applied + "." + warning],
    ["a LAN link on another page", { loopback: false, pageLoopback: false }, applied + "."],
  ])("message for %s", (_name, extra, message) => {
    expect(connectLinkMessage(linkTo("http://localhost:8088", extra))).toBe(message);
  });

  it("applies the link, announces the check, then prefixes the check's notice", async () => {
    const h = harness({ quorvel: { enabled: false, appName: "old", disposition: "auto", apiKey: "dv-basic" } });
    const link = linkTo("http://10.1.1.1:8088", {
      patch: { baseUrl: "http://10.1.1.1:8088/v1", apiKey: "sk-link", appName: null, disposition: "deep" },
    });
    const done = applyConnectLink(h.services, h.sink, link);
    const message = applied + ".";
    expect(h.log).toContain("notice=" + message + " Checking health…");
    expect(h.checks[0]).toMatchObject({ baseUrl: "http://10.1.1.1:8088/v1", apiKey: "sk-link" });
    h.checks[0].answer.resolve({ health: "online", modes: [mode("quorvel/deep")], classes: [] });
    await done;
    expect(h.state.notice).toBe(message + " Runtime online — 1 modes discovered.");
    expect(h.settings().quorvel).toMatchObject({
      enabled: true,
      baseUrl: "http://10.1.1.1:8088/v1",
      apiKey: "sk-link",
      disposition: "deep",
      health: "online",
    });
    expect(h.settings().quorvel).not.toHaveProperty("appName");
  });
});

describe("RuntimeFields", () => {
  const baseUrl = (h: ReturnType<typeof harness>) => (h.settings().quorvel as Settings).baseUrl;
  const apiKey = (h: ReturnType<typeof harness>) => (h.settings().quorvel as Settings).apiKey;
  const runtime = (h: ReturnType<typeof harness>) => h.settings().quorvel as Settings;

  it("typed text goes in at once and is not read as a link while typing", () => {
    const h = harness({ quorvel: {} });
    const fields = new RuntimeFields(h.services, h.sink);
    // A link typed key by key is one from its first key character; nothing is asked until Enter or leaving.
    for (const text of ["http://h:1/connect#k=", "http://h:1/connect#k=s", "http://h:1/connect#k=secret"]) {
      fields.typeBaseUrl(text);
      expect(baseUrl(h)).toBe(text);
    }
    expect(h.parses).toHaveLength(0);
  });

  it("Enter writes the link the field holds into the copy and hands it back", async () => {
    const h = harness({ quorvel: { appName: "old" } });
    const fields = new RuntimeFields(h.services, h.sink);
    fields.typeBaseUrl("http://h:1/connect#k=secret");
    const committed = fields.commitBaseUrl();
    await vi.waitFor(() => expect(h.parses).toHaveLength(1));
    expect(h.parses[0].text).toBe("http://h:1/connect#k=secret");
    const link = linkTo("http://h:1");
    h.parses[0].answer.resolve(link);
    expect(await committed).toBe(link);
    expect(runtime(h)).toMatchObject({ enabled: true, baseUrl: "http://h:1/v1", apiKey: "sk-link" });
    expect(runtime(h)).not.toHaveProperty("appName");
    expect(h.normals).toHaveLength(0);
  });

  it("Enter then leaving applies the link once; the second step reads the address it left", async () => {
    const h = harness({ quorvel: {} });
    const fields = new RuntimeFields(h.services, h.sink);
    fields.typeBaseUrl("http://h:1/connect#k=secret");
    const enter = fields.commitBaseUrl();
    const leaving = fields.commitBaseUrl();
    const saved = fields.settled();
    await vi.waitFor(() => expect(h.parses).toHaveLength(1));
    h.parses[0].answer.resolve(linkTo("http://h:1"));
    expect(await enter).not.toBeNull();
    await vi.waitFor(() => expect(h.parses).toHaveLength(2));
    expect(h.parses[1].text).toBe("http://h:1/v1");
    h.parses[1].answer.resolve(null);
    await vi.waitFor(() => expect(h.normals).toHaveLength(1));
    h.normals[0].answer.resolve({ baseUrl: "http://h:1/v1", apiKey: "dv-basic" });
    expect(await leaving).toBeNull();
    expect(((await saved).quorvel as Settings).baseUrl).toBe("http://h:1/v1");
  });

  it("the copy for Apply Config waits for a link answer still out", async () => {
    const h = harness({ quorvel: { baseUrl: "http://old/v1" } });
    const fields = new RuntimeFields(h.services, h.sink);
    fields.typeBaseUrl("http://h:1/connect#k=a");
    void fields.commitBaseUrl();
    let saved: Settings | null = null;
    void fields.settled().then((s) => (saved = s));
    await flush();
    expect(saved).toBeNull();
    h.parses[0].answer.resolve(linkTo("http://h:1"));
    await vi.waitFor(() => expect(saved).not.toBeNull());
    expect((saved! as Settings).quorvel).toMatchObject({ baseUrl: "http://h:1/v1", apiKey: "sk-link" });
  });

  it("an answer about text typed over is dropped; the newer text waits for its own Enter", async () => {
    const h = harness({ quorvel: {} });
    const fields = new RuntimeFields(h.services, h.sink);
    fields.typeBaseUrl("http://h:1/connect#k=a");
    const first = fields.commitBaseUrl();
    await vi.waitFor(() => expect(h.parses).toHaveLength(1));
    fields.typeBaseUrl("http://h:1/connect#k=ab");
    h.parses[0].answer.resolve(linkTo("http://h:1"));
    expect(await first).toBeNull();
    expect(baseUrl(h)).toBe("http://h:1/connect#k=ab");
    expect(h.normals).toHaveLength(0);
  });

  it("text that is no link is put in its normal form; when the studio does not answer it stays as typed", async () => {
    const h = harness({ quorvel: {} });
    const fields = new RuntimeFields(h.services, h.sink);
    fields.typeBaseUrl("box:9");
    const plain = fields.commitBaseUrl();
    await vi.waitFor(() => expect(h.parses).toHaveLength(1));
    h.parses[0].answer.resolve(null);
    await vi.waitFor(() => expect(h.normals).toHaveLength(1));
    h.normals[0].answer.resolve({ baseUrl: "http://box:9/v1", apiKey: "dv-basic" });
    expect(await plain).toBeNull();
    expect(baseUrl(h)).toBe("http://box:9/v1");
    // Not known to be no link: a link must never get "/v1" put after it.
    fields.typeBaseUrl("http://h:1/connect#k=a");
    const failing = fields.commitBaseUrl();
    await vi.waitFor(() => expect(h.parses).toHaveLength(2));
    h.parses[1].answer.reject(new Error("down"));
    expect(await failing).toBeNull();
    expect(h.normals).toHaveLength(1);
    expect(baseUrl(h)).toBe("http://h:1/connect#k=a");
  });

  it("a pasted link is applied whatever the field holds; other text goes where the paste was", async () => {
    const h = harness({ quorvel: { baseUrl: "http://old/v1" } });
    const fields = new RuntimeFields(h.services, h.sink);
    const place = vi.fn((text: string) => "http://old" + text + "/v1");
    const pasted = fields.pasteBaseUrl("http://h:1/connect#k=a", place);
    const link = linkTo("http://h:1");
    await vi.waitFor(() => expect(h.parses).toHaveLength(1));
    h.parses[0].answer.resolve(link);
    expect(await pasted).toBe(link);
    expect(baseUrl(h)).toBe("http://h:1/v1");
    expect(place).not.toHaveBeenCalled();
    const plain = fields.pasteBaseUrl(":9", place);
    await vi.waitFor(() => expect(h.parses).toHaveLength(2));
    h.parses[1].answer.resolve(null);
    expect(await plain).toBeNull();
    expect(baseUrl(h)).toBe("http://old:9/v1");
  });

  it("Enter right after a paste reads the field the pasted link left", async () => {
    const h = harness({ quorvel: { baseUrl: "http://old/v1" } });
    const fields = new RuntimeFields(h.services, h.sink);
    const pasted = fields.pasteBaseUrl("http://h:1/connect#k=a", (t) => t);
    const enter = fields.commitBaseUrl();
    await vi.waitFor(() => expect(h.parses).toHaveLength(1));
    h.parses[0].answer.resolve(linkTo("http://h:1"));
    expect(await pasted).not.toBeNull();
    await vi.waitFor(() => expect(h.parses).toHaveLength(2));
    expect(h.parses[1].text).toBe("http://h:1/v1");
    h.parses[1].answer.resolve(null);
    await vi.waitFor(() => expect(h.normals).toHaveLength(1));
    h.normals[0].answer.resolve({ baseUrl: "http://h:1/v1", apiKey: "dv-basic" });
    expect(await enter).toBeNull();
    expect(baseUrl(h)).toBe("http://h:1/v1");
  });

  it.each<["baseUrl" | "apiKey", string, NormalForms, string]>([
    ["baseUrl", " box:9 ", { baseUrl: "http://box:9/v1", apiKey: "dv-basic" }, "http://box:9/v1"],
    ["apiKey", "Bearer k ", { baseUrl: "http://127.0.0.1:8088/v1", apiKey: "k" }, "k"],
  ])("leaving %s writes the studio's normal form of %j", async (field, text, forms, written) => {
    const h = harness({ quorvel: { [field]: text } });
    const fields = new RuntimeFields(h.services, h.sink);
    const leaving = fields.leave(field, text);
    expect(h.normals[0]).toEqual(
      expect.objectContaining(field === "baseUrl" ? { baseUrl: text, apiKey: "" } : { baseUrl: "", apiKey: text }),
    );
    h.normals[0].answer.resolve(forms);
    await leaving;
    expect((h.settings().quorvel as Settings)[field]).toBe(written);
  });

  it("a normal form arriving after the field changed, or not at all, writes nothing", async () => {
    const h = harness({ quorvel: { baseUrl: "box:9", apiKey: "k " } });
    const fields = new RuntimeFields(h.services, h.sink);
    const leaving = fields.leave("baseUrl", "box:9");
    h.sink.edit((s) => ({ ...s, quorvel: { ...(s.quorvel as Settings), baseUrl: "http://linked/v1" } }));
    h.normals[0].answer.resolve({ baseUrl: "http://box:9/v1", apiKey: "dv-basic" });
    await leaving;
    expect(baseUrl(h)).toBe("http://linked/v1");
    const failing = fields.leave("apiKey", "k ");
    h.normals[1].answer.reject(new Error("down"));
    await failing;
    expect(apiKey(h)).toBe("k ");
  });
});
