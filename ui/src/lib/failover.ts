// Failover as the screens show it: the Routing tab's switch and the route strip's mark of a role
// whose last job a fallback model served.
import type { Settings } from "./catalog_view";

export const FAILOVER_LABEL = "Fail over when a service is down";
export const FAILOVER_EXPLANATION =
  "When a service is unreachable, rate-limited or failing (429, 5xx), the job runs once more on the next ready model of another service.";

export function failoverOn(settings: Settings): boolean {
  return settings.failover === true;
}

export function setFailover(settings: Settings, on: boolean): Settings {
  return { ...settings, failover: on };
}

export interface Fallback {
  failedModelId: string;
  failed: string;
  servedModelId: string;
  served: string;
  reason: string;
}

// The mark for a strip row: only while the row still shows the model that failed.
export function fallbackFor(
  fallbacks: Record<string, unknown> | null | undefined,
  role: string,
  routeModelId: string | undefined,
): Fallback | null {
  const entry = fallbacks?.[role];
  if (!entry || typeof entry !== "object") return null;
  const mark = entry as Partial<Fallback>;
  if (typeof mark.served !== "string" || mark.failedModelId !== routeModelId) return null;
  return {
    failedModelId: mark.failedModelId ?? "",
    failed: typeof mark.failed === "string" ? mark.failed : "",
    servedModelId: typeof mark.servedModelId === "string" ? mark.servedModelId : "",
    served: mark.served,
    reason: typeof mark.reason === "string" ? mark.reason : "",
  };
}

export function fallbackTitle(mark: Fallback): string {
  return `Served by ${mark.served} after ${mark.failed} failed: ${mark.reason}`;
}
