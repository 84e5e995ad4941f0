// Which model reads the photo, writes the scenes and renders the frames, for the saved settings.
import { useEffect, useState } from "preact/hooks";
import { query } from "../api";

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

export function RouteStrip({ settings }: { settings: Record<string, unknown> }) {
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
