import { describe, expect, it } from "vitest";
import { answeringSentence, readAnswering, type Answering } from "./runtime_identity";

const at = (extra: Partial<Answering>): Answering => ({
  origin: "http://127.0.0.1:8088",
  service: null,
  version: null,
  servesRuntimeModes: true,
  ...extra,
});

describe("answeringSentence", () => {
  it.each<[string, string, Partial<Answering>, string]>([
    ["the offline runtime", "online", { service: "reelwright-runtime-sim", version: "0.3.0" },
      " Answering at http://127.0.0.1:8088: reelwright-runtime-sim 0.3.0."],
    ["a runtime without a version", "online", { service: "quorvel-runtime" },
      " Answering at http://127.0.0.1:8088: quorvel-runtime, which gives no version."],
    ["a runtime with only a version", "online", { version: "2.1" },
      " Answering at http://127.0.0.1:8088: a runtime, version 2.1."],
    ["a runtime that says nothing", "online", {}, " Answering at http://127.0.0.1:8088: a runtime that gives no name or version."],
    ["a named server without runtime modes", "online", { service: "nginx", version: "1.25", servesRuntimeModes: false },
      " Answering at http://127.0.0.1:8088: nginx 1.25, which is not a Quorvel Runtime."],
    ["an unnamed server without runtime modes", "online", { servesRuntimeModes: false },
      " Answering at http://127.0.0.1:8088: a server, which is not a Quorvel Runtime."],
    ["a named runtime refusing the key", "unauthorized", { service: "quorvel-runtime", version: "3", servesRuntimeModes: false },
      " It is quorvel-runtime 3."],
    ["an unnamed runtime refusing the key", "unauthorized", { servesRuntimeModes: false }, ""],
    ["nothing answering", "offline", { service: "stale" }, ""],
  ])("%s", (_name, verdict, extra, sentence) => {
    expect(answeringSentence(verdict, at(extra))).toBe(sentence);
  });

  it("says nothing without an answer", () => {
    expect(answeringSentence("online", null)).toBe("");
  });
});

describe("readAnswering", () => {
  it.each<[string, unknown, Answering | null]>([
    ["a full answer", { origin: "http://h:1", service: "s", version: "v", servesRuntimeModes: true },
      { origin: "http://h:1", service: "s", version: "v", servesRuntimeModes: true }],
    ["nulls and odd types", { origin: "http://h:1", service: null, version: 3, servesRuntimeModes: "yes" },
      { origin: "http://h:1", service: null, version: null, servesRuntimeModes: false }],
    ["no origin", { service: "s" }, null],
    ["not an object", "http://h:1", null],
    ["nothing", undefined, null],
  ])("%s", (_name, value, read) => {
    expect(readAnswering(value)).toEqual(read);
  });
});
