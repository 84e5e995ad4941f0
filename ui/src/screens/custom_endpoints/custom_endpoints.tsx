// The Command Center's Custom tab: the working copy's OpenAI-compatible endpoints, a reachability
// test and the form that adds one. The form lives only while the tab is shown.
import { useEffect, useRef, useState } from "preact/hooks";
import type { CustomProvider } from "../../lib/catalog_view";
import {
  addedNotice,
  clearedForm,
  EMPTY_FORM,
  endpointProblem,
  formMissingRequired,
  NO_BASE_URL_NOTICE,
  providerFromForm,
  refusalNotice,
  REQUIRED_NOTICE,
  stripTrailingSlashes,
  testingNotice,
  TESTING_LABEL,
  testResultNotice,
  type EndpointForm,
} from "../../lib/custom_endpoints";
import { listedNotice, LISTING_LABEL, listingNotice } from "../../lib/endpoint_models";
import { listEndpointModels, testEndpoint } from "../command_center/studio_calls";

interface Props {
  providers: CustomProvider[];
  onChange(list: CustomProvider[]): void;
  onRemove(provider: CustomProvider): void; // drops it, with the pins of its models
  notice: string | null;
  setNotice(text: string | null): void;
}

const fieldClass =
  "w-full min-w-0 border-2 border-rule-strong bg-panel p-2 font-mono text-xs text-white outline-none focus:border-accent";

export function CustomEndpoints({ providers, onChange, onRemove, notice, setNotice }: Props) {
  const [form, setForm] = useState<EndpointForm>(EMPTY_FORM);
  const [listed, setListed] = useState<string[]>([]);  // the endpoint's models, for the model field's picker
  // How many Tests and listings are waiting for their answer (a second may start before the first ends).
  const [testing, setTesting] = useState(0);
  const [listing, setListing] = useState(0);
  const set = (changes: Partial<EndpointForm>) => setForm((f) => ({ ...f, ...changes }));
  // Test and Add Provider answer below the form, which may be past the scroll box's edge.
  const noticeLine = useRef<HTMLParagraphElement>(null);
  const shownNotice = useRef(notice);
  useEffect(() => {
    if (notice === shownNotice.current) return;
    shownNotice.current = notice;
    noticeLine.current?.scrollIntoView({ block: "nearest" });
  }, [notice]);
  const text = (field: keyof EndpointForm) => (e: Event) => set({ [field]: (e.currentTarget as HTMLInputElement).value });

  const test = async () => {
    if (stripTrailingSlashes(form.baseUrl) === "") {
      setNotice(NO_BASE_URL_NOTICE);
      return;
    }
    setNotice(testingNotice(form.baseUrl));
    setTesting((n) => n + 1);
    try {
      setNotice(testResultNotice(await testEndpoint(stripTrailingSlashes(form.baseUrl), form.apiKey)));
    } catch (error) {
      // The studio's refusal of the address or key, in the words List Models uses too.
      setNotice(refusalNotice(error));
    } finally {
      setTesting((n) => n - 1);
    }
  };

  const listModels = async () => {
    if (stripTrailingSlashes(form.baseUrl) === "") {
      setNotice(NO_BASE_URL_NOTICE);
      return;
    }
    const url = stripTrailingSlashes(form.baseUrl);
    setNotice(listingNotice(url));
    setListing((n) => n + 1);
    try {
      const listing = await listEndpointModels(url, form.apiKey);
      setListed(listing.models);
      setNotice(listedNotice(listing));
    } catch (error) {
      setListed([]);
      setNotice(refusalNotice(error));
    } finally {
      setListing((n) => n - 1);
    }
  };

  const add = () => {
    if (formMissingRequired(form)) {
      setNotice(REQUIRED_NOTICE);
      return;
    }
    onChange([...providers, providerFromForm(form)]);
    setForm(clearedForm(form));
    setListed([]);
    setNotice(addedNotice(form.name));
  };

  return (
    <div class="flex flex-col gap-4">
      {providers.length > 0 && (
        <div class="flex flex-col gap-2" data-testid="cc-custom-list">
          {providers.map((p) => (
            <div key={p.id} class="flex items-center gap-4 border-2 border-rule bg-black/40 p-3" data-provider-id={p.id}>
              <div class="min-w-0 flex-1">
                <div class="truncate text-xs font-black text-white uppercase">{p.name}</div>
                <div class="truncate font-mono text-[10px] text-muted">{typeof p.baseUrl === "string" ? p.baseUrl : ""}</div>
                {endpointProblem(p) && (
                  <div class="font-mono text-[10px] text-danger-soft" data-testid="cc-custom-problem">
                    {endpointProblem(p)}
                  </div>
                )}
                <div class="truncate font-mono text-[10px] text-faint">
                  {(Array.isArray(p.models) ? p.models : []).map((m) => m.id).join(", ")}
                </div>
              </div>
              <button
                type="button"
                class="cursor-pointer text-[9px] font-black text-danger-soft uppercase hover:text-red-300"
                onClick={() => onRemove(p)}
              >
                Remove
              </button>
            </div>
          ))}
        </div>
      )}

      <div class="flex flex-col gap-3 border-2 border-rule bg-black/40 p-4" data-testid="cc-custom-form">
        <span class="text-[10px] font-black tracking-widest text-muted uppercase">Add OpenAI-compatible provider</span>
        <input
          type="text"
          class={fieldClass}
          placeholder="Display name — e.g. Local Ollama"
          value={form.name}
          onInput={text("name")}
          data-field="name"
        />
        <input
          type="text"
          class={fieldClass}
          placeholder="http://localhost:11434/v1"
          value={form.baseUrl}
          autocomplete="off"
          spellcheck={false}
          onInput={text("baseUrl")}
          data-field="baseUrl"
        />
        <input
          type="password"
          class={fieldClass}
          placeholder="API key (optional)"
          value={form.apiKey}
          autocomplete="off"
          spellcheck={false}
          onInput={text("apiKey")}
          data-field="apiKey"
        />
        <label class="flex cursor-pointer items-center gap-2 text-[10px] text-slate-400 uppercase">
          <input
            type="checkbox"
            class="h-4 w-4 accent-accent"
            checked={form.requiresAuth}
            onChange={(e) => set({ requiresAuth: (e.currentTarget as HTMLInputElement).checked })}
            data-field="requiresAuth"
          />
          Requires auth
        </label>
        <div class="grid grid-cols-3 gap-2">
          <div class="flex min-w-0 flex-col gap-1">
            <input type="text" class={fieldClass} placeholder="model id" value={form.modelId} onInput={text("modelId")} data-field="modelId" />
            {listed.length > 0 && (
              <select
                class={fieldClass}
                aria-label="Listed models"
                value={listed.includes(form.modelId) ? form.modelId : ""}
                onChange={(e) => {
                  const id = (e.currentTarget as HTMLSelectElement).value;
                  if (id !== "") set({ modelId: id });
                }}
                data-field="modelPicker"
              >
                <option value="">{`Pick a listed model (${listed.length})`}</option>
                {listed.map((id) => (
                  <option key={id} value={id}>
                    {id}
                  </option>
                ))}
              </select>
            )}
          </div>
          <input
            type="text"
            class={fieldClass}
            placeholder="display name"
            value={form.modelName}
            onInput={text("modelName")}
            data-field="modelName"
          />
          <input type="text" class={fieldClass} placeholder="context" value={form.context} onInput={text("context")} data-field="context" />
        </div>
        <div class="flex gap-2">
          <button
            type="button"
            class="cursor-pointer border-2 border-rule-strong px-4 py-2 text-[10px] font-black text-slate-300 uppercase hover:border-white"
            onClick={() => void test()}
            aria-busy={testing > 0}
            data-testid="cc-custom-test"
          >
            {testing > 0 ? TESTING_LABEL : "Test"}
          </button>
          <button
            type="button"
            class="cursor-pointer border-2 border-rule-strong px-4 py-2 text-[10px] font-black text-slate-300 uppercase hover:border-white"
            onClick={() => void listModels()}
            aria-busy={listing > 0}
            data-testid="cc-custom-list-models"
          >
            {listing > 0 ? LISTING_LABEL : "List Models"}
          </button>
          <button
            type="button"
            class="cursor-pointer bg-white px-4 py-2 text-[10px] font-black text-black uppercase hover:bg-accent hover:text-white"
            onClick={add}
          >
            Add Provider
          </button>
        </div>
        {notice && (
          <p ref={noticeLine} role="status" class="font-mono text-[10px] text-muted" data-testid="cc-notice">
            {notice}
          </p>
        )}
      </div>
    </div>
  );
}
