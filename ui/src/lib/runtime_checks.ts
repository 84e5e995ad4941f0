// The Command Center's runtime work: health check, Auto Detect, applying a connect link and the
// Base URL and key fields. The studio does the network part and owns the rules (normal forms,
// connect links); these steps decide what the working copy, the lists and the notice line become,
// in order, so that the screen only wires them up.
import type { ModelInfo, RuntimeClassInfo, Settings } from "./catalog_view";
import { runtimeOf } from "./catalog_view";
import { applyConnectLinkTo, setRuntime } from "./settings_edit";
import type { ConnectLink } from "./runtime_link";

export interface CheckAnswer {
  health: string;
  modes: ModelInfo[];
  classes: RuntimeClassInfo[];
  baseUrl?: string; // the address checked, in its normal form
  keyIsPlaceholder?: boolean; // the key sent was the default placeholder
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
    sink.setNotice(prefix + healthNotice(verdict, checked, answer.keyIsPlaceholder === true, modes.length));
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

export async function applyConnectLink(
  services: CheckServices,
  sink: CheckSink,
  link: ConnectLink,
): Promise<void> {
  sink.edit((s) => applyConnectLinkTo(s, link));
  const message = connectLinkMessage(link);
  sink.setNotice(message + " Checking health…");
  await healthCheck(services, sink, link.baseUrl, link.apiKey, message + " ");
}

// The Base URL and Runtime Key fields. Whether a text is a connect link and what the normal forms
// are is the studio's answer, so each step waits for it and then acts only if the user has not
// moved on meanwhile.
export class RuntimeFields {
  private typed = 0;

  constructor(
    private readonly services: CheckServices,
    private readonly sink: CheckSink,
  ) {}

  private async linkIn(text: string): Promise<ConnectLink | null> {
    try {
      return await this.services.parseLink(text);
    } catch (error) {
      console.error("Connect link check failed:", error);
      return null;
    }
  }

  // A change of the Base URL field: the text goes in as typed. It is not read as a link here: a link
  // being typed is one from its first key character on ("#k=s"), and the rest would land in the address.
  typeBaseUrl(text: string): void {
    ++this.typed;
    this.sink.edit((s) => setRuntime(s, { baseUrl: text }));
  }

  // Enter in the Base URL field, or leaving it: the link the text is, handed back when nothing was
  // typed or pasted since; any other text is put in its normal form.
  async commitBaseUrl(text: string): Promise<ConnectLink | null> {
    const mine = ++this.typed;
    const link = await this.linkIn(text);
    if (link) return mine === this.typed ? link : null;
    await this.leave("baseUrl", text);
    return null;
  }

  // A paste into the Base URL field: the link it is, or null when the text belongs in the field.
  async pasteBaseUrl(text: string): Promise<ConnectLink | null> {
    ++this.typed;
    return this.linkIn(text);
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
