// Which model reads the photo, writes the scenes and renders the frames, for the saved settings.
import { useEffect, useState } from "preact/hooks";
import { query } from "../api";
import { fallbackFor, fallbackTitle } from "../lib/failover";

interface RouteSummary {
  model?: { name?: string };
  modelId?: string;
  quorvelMode?: string;
  refusal?: string;
}

const rows = [
  { label: "Read photo", role: "ANALYZE" },
  { label: "Write scenes", role: "WRITE" },
  { label: "Render frames", role: "IMAGE" },
] as const;

interface Props {
  settings: Record<string, unknown>;
  fallbacks?: Record<string, unknown> | null; // roles whose last job a fallback model served
}

export function RouteStrip({ settings, fallbacks }: Props) {
  const key = JSON.stringify(settings ?? {});
  const [routes, setRoutes] = useState<Record<string, RouteSummary> | null>(null);

  useEffect(() => {
    let live = true;
    query<{ routes: Record<string, RouteSummary> }>("/api/routes", { settings: JSON.parse(key) })
      .then((answer) => live && setRoutes(answer.routes ?? {}))
      .catch((error) => {
        console.error("Route summary failed:", error);
        if (live) setRoutes({});
      });
    return () => {
      live = false;
    };
  }, [key]);

  return (
    <div class="mb-8 flex flex-col gap-1 font-mono text-[10px]" data-testid="route-strip">
      {rows.map((row) => {
        const route = routes?.[row.role];
        const fallback = route ? fallbackFor(fallbacks, row.role, route.modelId) : null;
        return (
          <div key={row.role} class="flex items-baseline gap-2" data-role={row.role}>
            <span class="w-28 shrink-0 text-faint uppercase">{row.label}</span>
            <span class="min-w-0 truncate text-accent-text" data-part="model">
              {route ? (route.model?.name ?? route.modelId ?? "") : ""}
            </span>
            {route?.quorvelMode && (
              <span class="min-w-0 truncate text-runtime" data-part="mode">
                {route.quorvelMode}
              </span>
            )}
            {fallback && (
              <span class="min-w-0 truncate text-amber-400" data-part="fallback" title={fallbackTitle(fallback)}>
                {"↪ served by " + fallback.served}
              </span>
            )}
            {route?.refusal && (
              <span class="min-w-0 text-red-400" data-part="refusal">
                {route.refusal}
              </span>
            )}
          </div>
        );
      })}
    </div>
  );
}
