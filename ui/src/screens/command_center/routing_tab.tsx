// Routing tab: auto-routing and one card per role with its model picker and resolved route.
import {
  AUTO_OPTION_LABEL,
  pickerGroups,
  pinnedModel,
  routeTarget,
  type RoutesAnswer,
  type Settings,
} from "../../lib/catalog_view";
import { FAILOVER_EXPLANATION, FAILOVER_LABEL, failoverOn, setFailover } from "../../lib/failover";
import { setAutoRoute, setModelPref } from "../../lib/settings_edit";
import type { Vocabulary } from "../../lib/vocabulary";

interface Props {
  work: Settings;
  answer: RoutesAnswer;
  vocabulary: Vocabulary | null; // the role cards wait for it
  edit(change: (settings: Settings) => Settings): void;
}

export function RoutingTab({ work, answer, vocabulary, edit }: Props) {
  return (
    <div class="flex flex-col gap-6">
      <div>
        <label class="flex cursor-pointer items-center gap-3 text-xs font-black uppercase">
          <input
            type="checkbox"
            class="h-4 w-4 accent-accent"
            checked={work.autoRoute !== false}
            onChange={(e) => {
              const on = (e.currentTarget as HTMLInputElement).checked;
              edit((s) => setAutoRoute(s, on));
            }}
            data-testid="cc-auto-route"
          />
          Auto-route unpinned slots
        </label>
        <p class="mt-2 font-sans text-[10px] text-muted">
          Each job goes to the best model you have configured for that job. A pinned model always wins.
        </p>
        {(vocabulary?.roleOrder ?? []).map(
          (role) =>
            answer.pinNotices[role] && (
              <p key={role} class="mt-1 font-sans text-[10px] text-amber-300" data-testid={`cc-pin-notice-${role}`}>
                {answer.pinNotices[role]}
              </p>
            ),
        )}
      </div>
      <div>
        <label class="flex cursor-pointer items-center gap-3 text-xs font-black uppercase">
          <input
            type="checkbox"
            role="switch"
            class="h-4 w-4 accent-accent"
            checked={failoverOn(work)}
            aria-describedby="cc-failover-explanation"
            onChange={(e) => {
              const on = (e.currentTarget as HTMLInputElement).checked;
              edit((s) => setFailover(s, on));
            }}
            data-testid="cc-failover"
          />
          {FAILOVER_LABEL}
        </label>
        <p id="cc-failover-explanation" class="mt-2 font-sans text-[10px] text-muted" data-testid="cc-failover-explanation">
          {FAILOVER_EXPLANATION}
        </p>
      </div>
      <div class="grid grid-cols-1 gap-4 md:grid-cols-2">
        {(vocabulary?.roleOrder ?? []).map((role) => {
          const route = answer.routes[role];
          const groups = pickerGroups(answer, role, vocabulary?.providerLabels ?? {});
          const pinned = pinnedModel(work, role);
          // A pin the catalog does not list (a typed runtime mode) still shows as chosen.
          const unlisted = pinned !== "" && !groups.some((g) => g.options.some((o) => o.value === pinned));
          return (
            <div key={role} class="border-2 border-rule bg-black/40 p-4" data-testid={`cc-role-${role}`}>
              <div class="mb-1 flex items-baseline justify-between gap-2">
                <span class="text-xs font-black uppercase">{vocabulary?.roleLabels[role]}</span>
                <span class="text-[9px] text-faint uppercase">quorvel class · {vocabulary?.roleClass[role]}</span>
              </div>
              <p class="mb-3 font-sans text-[10px] text-muted">{vocabulary?.roleDescriptions[role]}</p>
              <select
                aria-label={vocabulary?.roleLabels[role]}
                class="w-full border-2 border-rule-strong bg-panel p-2 font-mono text-xs text-white outline-none focus:border-accent"
                value={pinned}
                onChange={(e) => {
                  const id = (e.currentTarget as HTMLSelectElement).value;
                  edit((s) => setModelPref(s, role, id));
                }}
                data-testid={`cc-picker-${role}`}
              >
                <option value="">{AUTO_OPTION_LABEL}</option>
                {unlisted && <option value={pinned}>{pinned}</option>}
                {groups.map((group) => (
                  <optgroup key={group.label} label={group.label}>
                    {group.options.map((option) => (
                      <option key={option.value} value={option.value}>
                        {option.label}
                      </option>
                    ))}
                  </optgroup>
                ))}
              </select>
              <div class="mt-2 font-mono text-[10px] break-all text-[#34d399]" data-testid={`cc-route-${role}`}>
                {route ? (
                  <>
                    {"→ " + routeTarget(route)}
                    <span class="text-faint">{" · " + (route.reason ?? "")}</span>
                  </>
                ) : (
                  "\u00a0"
                )}
              </div>
            </div>
          );
        })}
      </div>
    </div>
  );
}
