// Keys tab: one masked key field per cloud provider with its readiness as the studio judged it.
import { KEY_PROVIDERS, type Settings } from "../../lib/catalog_view";
import { setField } from "../../lib/settings_edit";
import type { CommandCenterActions } from "./command_center";

export const NO_KEY_PICKER_NOTICE = "System key management unavailable here. Paste a key above.";

interface KeyPickerHost {
  aistudio?: { openSelectKey?: () => unknown };
}

// Only a host that offers its own project key picker has one; the desktop shell does not.
async function linkAiStudioProject(setNotice: (text: string | null) => void): Promise<void> {
  const host = (window as unknown as KeyPickerHost).aistudio;
  if (!host || typeof host.openSelectKey !== "function") {
    setNotice(NO_KEY_PICKER_NOTICE);
    return;
  }
  try {
    await host.openSelectKey();
  } catch (error) {
    console.error("Key picker failed:", error);
  }
}

interface Props {
  work: Settings;
  providersReady: Record<string, boolean>;
  notice: string | null;
  actions: CommandCenterActions;
}

export function KeysTab({ work, providersReady, notice, actions }: Props) {
  return (
    <div class="flex flex-col gap-4">
      {KEY_PROVIDERS.map((provider) => {
        const ready = providersReady[provider.id] === true;
        const value = typeof work[provider.field] === "string" ? (work[provider.field] as string) : "";
        return (
          <div key={provider.id}>
            <div class="border-2 border-rule bg-black/40 p-4" data-testid={`cc-key-${provider.id}`}>
              <div class="mb-2 flex items-center justify-between gap-2">
                <span class="text-xs font-bold text-slate-300 uppercase">{provider.label}</span>
                <span
                  class={
                    "px-2 py-1 text-[9px] font-black uppercase " +
                    (ready ? "bg-runtime text-black" : "bg-rule text-muted")
                  }
                  data-part="status"
                >
                  {ready ? "configured" : "no key"}
                </span>
              </div>
              <input
                type="password"
                class="w-full border-2 border-rule-strong bg-panel p-2 font-mono text-xs text-white outline-none focus:border-accent"
                value={value}
                placeholder={provider.hint}
                autocomplete="off"
                spellcheck={false}
                onInput={(e) => {
                  const text = (e.currentTarget as HTMLInputElement).value;
                  actions.edit((s) => setField(s, provider.field, text));
                }}
              />
              {provider.id === "google" && (
                <button
                  type="button"
                  class="mt-3 cursor-pointer border-2 border-rule-strong px-3 py-2 text-[10px] font-black text-slate-200 uppercase hover:border-white"
                  onClick={() => void linkAiStudioProject(actions.setNotice)}
                >
                  Link AI Studio Project
                </button>
              )}
            </div>
            {provider.id === "google" && notice && (
              <p class="mt-2 font-mono text-[10px] text-muted" data-testid="cc-notice">
                {notice}
              </p>
            )}
          </div>
        );
      })}
      <p class="text-[10px] font-black text-faint uppercase">
        Sealed on this computer with your own master key. Each key goes only to its own service. Quorvel needs no key.
      </p>
    </div>
  );
}
