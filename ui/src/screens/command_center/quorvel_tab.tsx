// Quorvel tab: the runtime connection, its key, disposition and job options, and what it reported.
import type { JSX } from "preact";
import {
  classChip,
  healthBadge,
  modesLine,
  runtimeOf,
  type ModelInfo,
  type RuntimeClassInfo,
  type Settings,
} from "../../lib/catalog_view";
import { runtimeBaseUrlText, runtimeKeyText } from "../../lib/runtime_checks";
import { setRuntime } from "../../lib/settings_edit";
import type { Vocabulary } from "../../lib/vocabulary";
import type { CommandCenterActions } from "./command_center";

interface Props {
  work: Settings;
  busy: boolean;
  notice: string | null;
  keyVisible: boolean;
  onToggleKey(): void;
  onScanQr(): void;
  modes: ModelInfo[];
  classes: RuntimeClassInfo[];
  vocabulary: Vocabulary | null; // the disposition grid waits for it
  actions: CommandCenterActions;
}

// A paste the studio did not take as a link lands where the browser would have put it.
function insertPasted(input: HTMLInputElement, text: string): string {
  const start = input.selectionStart ?? input.value.length;
  const end = input.selectionEnd ?? start;
  const value = input.value.slice(0, start) + text + input.value.slice(end);
  const caret = start + text.length;
  requestAnimationFrame(() => {
    if (document.activeElement === input) input.setSelectionRange(caret, caret);
  });
  return value;
}

const fieldClass =
  "min-w-0 flex-1 border-2 border-rule-strong bg-panel p-2 font-mono text-xs text-white outline-none focus:border-accent";
const sideButton =
  "cursor-pointer border-2 border-rule-strong px-3 py-2 text-[10px] font-black text-slate-200 uppercase hover:border-white disabled:cursor-not-allowed disabled:opacity-40";
const labelClass = "mb-2 block text-[10px] font-black tracking-widest text-muted uppercase";

const PRIVACY_OPTIONS = [
  { value: "runtime", label: "Runtime default" },
  { value: "local-only", label: "Local only" },
  { value: "edge-only", label: "Edge only" },
  { value: "cloud-ok", label: "Cloud OK" },
];

function Check(props: { checked: boolean; onChange(on: boolean): void; children: JSX.Element | string; testId?: string }) {
  return (
    <label class="flex cursor-pointer items-center gap-3 text-xs font-black uppercase">
      <input
        type="checkbox"
        class="h-4 w-4 accent-accent"
        checked={props.checked}
        onChange={(e) => props.onChange((e.currentTarget as HTMLInputElement).checked)}
        data-testid={props.testId}
      />
      {props.children}
    </label>
  );
}

function Code({ children, class: extra = "" }: { children: string; class?: string }) {
  return <code class={"bg-black/40 px-1 font-mono " + extra}>{children}</code>;
}

export function QuorvelTab(p: Props) {
  const runtime = runtimeOf(p.work);
  const edit = (changes: Record<string, unknown>) => p.actions.edit((s) => setRuntime(s, changes));
  const badge = healthBadge(runtime.health);
  const dispositions = p.vocabulary?.dispositions ?? [];
  const descriptions = p.vocabulary?.dispositionDescriptions ?? {};
  const disposition =
    typeof runtime.disposition === "string" && dispositions.includes(runtime.disposition) ? runtime.disposition : null;
  const appName = typeof runtime.appName === "string" && runtime.appName ? runtime.appName : null;
  const privacy = typeof runtime.mediaPrivacy === "string" ? runtime.mediaPrivacy : "runtime";


  return (
    <div class="flex flex-col gap-5">
      <div class="flex items-center justify-between gap-4">
        <Check checked={runtime.enabled !== false} onChange={(on) => edit({ enabled: on })} testId="cc-runtime-enabled">
          Quorvel Runtime
        </Check>
        <span
          class="px-2 py-1 text-[9px] font-black uppercase"
          style={{ background: badge.background, color: badge.color }}
          data-testid="cc-health"
        >
          {badge.text}
        </span>
      </div>
      <p class="font-sans text-[10px] text-muted">
        OpenAI-compatible local runtime. No real key needed — it routes across local GGUF, media engines and any cloud
        keys held inside the runtime.
      </p>

      <div>
        <span class={labelClass}>Base URL</span>
        <div class="flex flex-wrap gap-2">
          <input
            type="text"
            class={fieldClass}
            value={runtimeBaseUrlText(p.work)}
            placeholder="http://127.0.0.1:8088/v1 — or paste a connect link"
            autocomplete="off"
            spellcheck={false}
            onPaste={(e) => {
              const text = e.clipboardData?.getData("text") ?? "";
              if (!text) return;
              // Held back until the studio says whether it is a link: a link never enters the field.
              e.preventDefault();
              const input = e.currentTarget as HTMLInputElement;
              p.actions.pasteBaseUrl(text, (pasted) => insertPasted(input, pasted));
            }}
            onInput={(e) => p.actions.typeBaseUrl((e.currentTarget as HTMLInputElement).value)}
            onKeyDown={(e) => {
              if (e.key === "Enter") p.actions.commitBaseUrl();
            }}
            onBlur={() => p.actions.commitBaseUrl()}
            data-testid="cc-base-url"
          />
          <button type="button" class={sideButton} disabled={p.busy} onClick={p.actions.autoDetect} data-testid="cc-auto-detect">
            {p.busy ? "..." : "Auto Detect"}
          </button>
          <button
            type="button"
            class={sideButton}
            disabled={p.busy}
            onClick={() => p.actions.health(runtimeBaseUrlText(p.work))}
            data-testid="cc-health-button"
          >
            Health
          </button>
          <button
            type="button"
            class={sideButton}
            title="Scan the runtime's Quick Connect QR, or read it from a screenshot"
            onClick={p.onScanQr}
          >
            Scan QR
          </button>
        </div>
      </div>

      {p.notice && (
        <p class="font-mono text-[10px] text-muted" data-testid="cc-notice">
          {p.notice}
        </p>
      )}

      <p class="font-sans text-[10px] text-muted">
        Quick Connect: paste the runtime's connect link (<Code>…/connect#k=…</Code>) here, or press Scan QR, and the
        base URL, key and model fill themselves in. Copy it from the Quorvel Console's OpenAI-compatible endpoint card.
      </p>

      {appName && (
        <div class="flex flex-wrap items-center gap-3 text-[10px]" data-testid="cc-identifies-as">
          <span class="font-black text-muted uppercase">Identifies as</span>
          <Code class="text-[#34d399]">{"quorvel-app: " + appName}</Code>
          <button
            type="button"
            class="cursor-pointer text-[10px] font-black text-muted uppercase underline hover:text-white"
            onClick={() => edit({ appName: undefined })}
          >
            Reset to reelwright
          </button>
        </div>
      )}

      <div>
        <span class={labelClass}>Runtime Key</span>
        <div class="flex gap-2">
          <input
            type={p.keyVisible ? "text" : "password"}
            class={fieldClass}
            value={runtimeKeyText(p.work)}
            placeholder={p.vocabulary?.runtimeKeyPlaceholder ?? ""}
            autocomplete="off"
            spellcheck={false}
            onInput={(e) => edit({ apiKey: (e.currentTarget as HTMLInputElement).value })}
            onBlur={(e) => p.actions.leaveField("apiKey", (e.currentTarget as HTMLInputElement).value)}
            data-testid="cc-runtime-key"
          />
          <button type="button" class={sideButton} onClick={p.onToggleKey}>
            {p.keyVisible ? "Hide" : "Show"}
          </button>
        </div>
        <p class="mt-2 font-sans text-[10px] text-muted">
          Sent as <Code>Authorization: Bearer</Code> on every call — health, discovery, chat, frames, clips and artifact
          downloads. A loopback runtime started without auth ignores it; one started with a secret answers{" "}
          <span class="text-amber-400">401 unauthorized</span> until the real key is here. Copy it from the runtime
          (Setup › Access). Leave it as <Code>dv-basic</Code> if the box has no key.
        </p>
      </div>

      <div>
        <span class={labelClass}>Disposition — how to choose inside a class</span>
        <div class="grid grid-cols-3 gap-2">
          {dispositions.map((name) => {
            const chosen = disposition === name;
            const look = chosen
              ? name === "cluster"
                ? "border-amber-400 bg-amber-400/10 text-white"
                : "border-runtime bg-runtime/10 text-white"
              : "border-rule text-faint hover:text-white";
            return (
              <button
                type="button"
                key={name}
                title={descriptions[name]}
                aria-pressed={chosen}
                class={"cursor-pointer border-2 px-2 py-2 text-[10px] font-black uppercase " + look}
                onClick={() => edit({ disposition: name })}
              >
                {name}
              </button>
            );
          })}
        </div>
        {disposition && <p class="mt-2 font-sans text-[10px] text-muted">{descriptions[disposition]}</p>}
      </div>

      {disposition === "cluster" && (
        <div class="flex flex-col gap-3 border-2 border-amber-400 bg-amber-400/10 p-4">
          <span class="text-[10px] font-black text-amber-300 uppercase">
            Cluster — `job/cluster`, `cluster`, or `auto`
          </span>
          <input
            type="text"
            class={fieldClass}
            value={typeof runtime.cluster === "string" ? runtime.cluster : ""}
            placeholder="job_msxk5bdj01/3"
            autocomplete="off"
            spellcheck={false}
            onInput={(e) => edit({ cluster: (e.currentTarget as HTMLInputElement).value })}
          />
          <Check checked={runtime.persistCluster === true} onChange={(on) => edit({ persistCluster: on })}>
            Write synthesis to the dusk ledger
          </Check>
          <p class="font-sans text-[10px] text-amber-200">
            Persist is off by default. Cluster refuses vision, perception, transcribe and embed, so Photo Forensics is
            never offered this mode — pin it on Script Room, Frame Render or Motion Render.
          </p>
        </div>
      )}

      <div class="flex flex-col gap-4 border-t border-rule pt-4">
        <div>
          <Check checked={runtime.autoClass !== false} onChange={(on) => edit({ autoClass: on })}>
            Pin the class from the job
          </Check>
          <p class="mt-1 font-sans text-[10px] text-muted">
            Photo analysis rides <Code>vision</Code>, frames ride <Code>image</Code>, clips ride <Code>video</Code>. Off =
            v1 behaviour: a bare disposition, class detected by the runtime.
          </p>
        </div>
        <div>
          <Check checked={runtime.useNativeRoutes !== false} onChange={(on) => edit({ useNativeRoutes: on })}>
            Legacy native routes
          </Check>
          <p class="mt-1 font-sans text-[10px] text-muted">
            Only for a runtime without Duskmill jobs: /v1/images/generations and /v1/videos. Duskmill always renders
            frames and clips as jobs (transforms → materialize → makes).
          </p>
        </div>
        <div>
          <label class={labelClass} for="cc-privacy-floor">
            Frame &amp; clip privacy floor
          </label>
          <select
            id="cc-privacy-floor"
            class="w-full border-2 border-rule-strong bg-panel p-2 font-mono text-xs text-white outline-none focus:border-accent"
            value={privacy}
            onChange={(e) => edit({ mediaPrivacy: (e.currentTarget as HTMLSelectElement).value })}
          >
            {PRIVACY_OPTIONS.map((o) => (
              <option key={o.value} value={o.value}>
                {o.label}
              </option>
            ))}
          </select>
          <p class="mt-1 font-sans text-[10px] text-muted">
            Set on the Duskmill job that owns renders. Local modes always use local only.
          </p>
        </div>
      </div>

      {p.classes.length > 0 && (
        <div data-testid="cc-classes">
          <span class={labelClass}>What this box can do right now</span>
          <div class="flex flex-wrap gap-2">
            {p.classes.map((info, i) => {
              const chip = classChip(info);
              return (
                <span
                  key={String(info.class ?? i)}
                  title={chip.title}
                  class="px-2 py-1 font-mono text-[10px]"
                  style={{ background: chip.background, color: chip.color }}
                >
                  {chip.text}
                </span>
              );
            })}
          </div>
        </div>
      )}

      {p.modes.length > 0 && (
        <div data-testid="cc-modes">
          <span class={labelClass}>{`Modes served by this build (${p.modes.length})`}</span>
          <p class="font-mono text-[9px] break-words text-slate-400">{modesLine(p.modes)}</p>
        </div>
      )}
    </div>
  );
}
