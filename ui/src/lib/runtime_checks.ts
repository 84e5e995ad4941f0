// The Command Center's runtime work: health check, Auto Detect, applying a connect link and the
// Base URL and key fields. The studio does the network part and owns the rules (normal forms,
// connect links); these steps decide what the working copy, the lists and the notice line become,
// in order, so that the screen only wires them up.
import type { ModelInfo, RuntimeClassInfo, Settings } from "./catalog_view";
import { runtimeOf } from "./catalog_view";
import { applyConnectLinkTo, setRuntime } from "./settings_edit";
import type { ConnectLink } from "./runtime_link";
import { answeringSentence, type Answering } from "./runtime_identity";

export interface CheckAnswer {
  health: string;
  modes: ModelInfo[];
  classes: RuntimeClassInfo[];
  baseUrl?: string; // the address checked, in its normal form
  keyIsPlaceholder?: boolean; // the key sent was the default placeholder
  answering?: Answering | null; // what answered at the address, as it named itself
}

export interface NormalForms {
  baseUrl: string;
  apiKey: string;
}

export interface CheckServices {
  // Probes, lists modes and classes when online, and installs the modes in the catalog.
  check(baseUrl: string, apiKey: string): Promise<CheckAnswer>;
  detect(baseUrl: string, apiKey: string): Promise<string | null>;
  parseLink(text: string): Promise<ConnectLink | null>;
  normalise(baseUrl: string, apiKey: string): Promise<NormalForms>;
  now(): number;
}

// The dialog's side: its working copy, lists, notice line and busy flag.
export interface CheckSink {
  read(): Settings;
  edit(change: (settings: Settings) => Settings): void;
  setLists(modes: ModelInfo[], classes: RuntimeClassInfo[]): void;
  setNotice(text: string | null): void;
  busy(on: boolean): void;
}

export const SCANNING_NOTICE = "Scanning candidate ports...";
export const NOTHING_FOUND_NOTICE = "No Quorvel Runtime found on any candidate port.";

export function runtimeKeyText(settings: Settings): string {
  const key = runtimeOf(settings).apiKey;
  return typeof key === "string" ? key : "";
}

export function runtimeBaseUrlText(settings: Settings): string {
  const url = runtimeOf(settings).baseUrl;
  return typeof url === "string" ? url : "";
}

export function healthNotice(verdict: string, url: string, keyIsPlaceholder: boolean, modeCount: number): string {
  if (verdict === "online") {
    return modeCount > 0
      ? `Runtime online — ${modeCount} modes discovered.`
      : "Runtime online, but /v1/models returned no Quorvel rows.";
  }
  if (verdict === "unauthorized") {
    const advice = keyIsPlaceholder
      ? "Paste its Runtime Key below."
      : "Check the Runtime Key below against the runtime (Setup › Access).";
    return `Runtime is up at ${url} but rejected the key. ${advice}`;
  }
  return `Runtime offline at ${url}.`;
}

export function connectLinkMessage(link: ConnectLink): string {
  let message = "Connect link applied — base URL, runtime key and model filled in";
  if (link.app) message += ", app name " + link.app;
  message += ".";
  if (link.loopback && !link.pageLoopback) {
    message += ` It points at ${link.origin}, which only answers on the computer running the runtime; use its Network QR from another device.`;
  }
  return message;
}

export async function healthCheck(
  services: CheckServices,
  sink: CheckSink,
  baseUrl: string,
  key?: string,
  prefix = "",
): Promise<void> {
  const apiKey = key ?? runtimeKeyText(sink.read());
  sink.busy(true);
  try {
    sink.edit((s) => setRuntime(s, { health: "checking" }));
    let answer: CheckAnswer;
    try {
      answer = await services.check(baseUrl, apiKey);
    } catch (error) {
      // The studio itself did not answer; the runtime cannot be told to be reachable.
      console.error("Runtime check failed:", error);
      answer = { health: "offline", modes: [], classes: [] };
    }
    const verdict = answer.health === "online" || answer.health === "unauthorized" ? answer.health : "offline";
    const checkedAt = services.now();
    sink.edit((s) => setRuntime(s, { health: verdict, lastCheckedAt: checkedAt }));
    const modes = verdict === "online" ? (answer.modes ?? []) : [];
    const classes = verdict === "online" ? (answer.classes ?? []) : [];
    sink.setLists(modes, classes);
    const checked = answer.baseUrl || baseUrl;
    sink.setNotice(
      prefix +
        healthNotice(verdict, checked, answer.keyIsPlaceholder === true, modes.length) +
        answeringSentence(verdict, answer.answering ?? null),
    );
  } finally {
    sink.busy(false);
  }
}

export async function autoDetect(services: CheckServices, sink: CheckSink): Promise<void> {
  sink.busy(true);
  try {
    sink.setNotice(SCANNING_NOTICE);
    const start = sink.read();
    const key = runtimeKeyText(start);
    let found: string | null = null;
    try {
      found = await services.detect(runtimeBaseUrlText(start), key);
    } catch (error) {
      console.error("Auto Detect failed:", error);
    }
    if (found) {
      const address = found;
      sink.edit((s) => setRuntime(s, { baseUrl: address }));
      await healthCheck(services, sink, address, key);
    } else {
      sink.edit((s) => setRuntime(s, { health: "offline" }));
      sink.setNotice(NOTHING_FOUND_NOTICE);
    }
  } finally {
    sink.busy(false);
  }
}

// Tells what a link just written into the working copy did, then checks the runtime it names.
export async function announceConnectLink(services: CheckServices, sink: CheckSink, link: ConnectLink): Promise<void> {
  const message = connectLinkMessage(link);
  sink.setNotice(message + " Checking health…");
  await healthCheck(services, sink, link.baseUrl, link.apiKey, message + " ");
}

export async function applyConnectLink(
  services: CheckServices,
  sink: CheckSink,
  link: ConnectLink,
): Promise<void> {
  sink.edit((s) => applyConnectLinkTo(s, link));
  await announceConnectLink(services, sink, link);
}

// The Base URL and Runtime Key fields. Whether a text is a connect link and what the normal forms
// are is the studio's answer. The Base URL field's steps (Enter, leaving, a paste) wait for it one
// after another, each reading the field as the steps before it left it: a link is applied once,
// from the field's final text, however fast the keys came, and "Apply Config" waits for them all.
export class RuntimeFields {
  private steps: Promise<unknown> = Promise.resolve();

  constructor(
    private readonly services: CheckServices,
    private readonly sink: CheckSink,
  ) {}

  private queue<T>(step: () => Promise<T>): Promise<T> {
    const run = this.steps.then(step);
    this.steps = run.catch(() => undefined);
    return run;
  }

  // The studio's verdict on a text: a link, null for no link, undefined when it did not answer.
  private async linkIn(text: string): Promise<ConnectLink | null | undefined> {
    try {
      return await this.services.parseLink(text);
    } catch (error) {
      console.error("Connect link check failed:", error);
      return undefined;
    }
  }

  private baseUrl(): string {
    return runtimeBaseUrlText(this.sink.read());
  }

  // A change of the Base URL field: the text goes in as typed. It is not read as a link here: a link
  // being typed is one from its first key character on ("#k=s"), and the rest would land in the address.
  typeBaseUrl(text: string): void {
    this.sink.edit((s) => setRuntime(s, { baseUrl: text }));
  }

  // Enter in the Base URL field, or leaving it: the link the field holds is written into the working
  // copy and handed back; any other text is put in its normal form. Text typed on meanwhile waits
  // for its own Enter or leaving.
  commitBaseUrl(): Promise<ConnectLink | null> {
    return this.queue(async () => {
      const text = this.baseUrl();
      const link = await this.linkIn(text);
      if (this.baseUrl() !== text) return null;
      if (link) {
        this.sink.edit((s) => applyConnectLinkTo(s, link));
        return link;
      }
      // Unknown (the studio did not answer): a link must not get an address's normal form.
      if (link === null) await this.leave("baseUrl", text);
      return null;
    });
  }

  // A paste into the Base URL field: a link is written into the working copy and handed back;
  // other text goes into the field where place(text) puts it (the field's text with the paste in).
  pasteBaseUrl(text: string, place: (text: string) => string): Promise<ConnectLink | null> {
    return this.queue(async () => {
      const link = await this.linkIn(text);
      if (link) {
        this.sink.edit((s) => applyConnectLinkTo(s, link));
        return link;
      }
      this.typeBaseUrl(place(text));
      return null;
    });
  }

  // "Apply Config": the working copy once every step of the Base URL field is done.
  settled(): Promise<Settings> {
    return this.queue(async () => this.sink.read());
  }

  // Leaving a field writes the normal form of what it held, unless it holds something else by then.
  async leave(field: "baseUrl" | "apiKey", text: string): Promise<void> {
    let forms: NormalForms;
    try {
      forms = await this.services.normalise(field === "baseUrl" ? text : "", field === "apiKey" ? text : "");
    } catch (error) {
      // Apply Config puts the fields in normal form anyway.
      console.error("Normal form failed:", error);
      return;
    }
    const now = field === "baseUrl" ? runtimeBaseUrlText(this.sink.read()) : runtimeKeyText(this.sink.read());
    if (now === text) this.sink.edit((s) => setRuntime(s, { [field]: forms[field] }));
  }
}
