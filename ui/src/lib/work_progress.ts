// Long work as the Archives screen's progress bar tells it: an import, an export or the
// renditions of an older library, in shows or bytes.
export interface WorkProgress {
  kind: "import" | "export" | "renditions";
  unit: "shows" | "bytes";
  done: number;
  total: number;
  cancellable: boolean;
}

const VERBS: Record<WorkProgress["kind"], string> = {
  import: "Importing",
  export: "Exporting",
  renditions: "Making previews",
};

function amount(value: number, unit: WorkProgress["unit"]): string {
  if (unit === "shows") return `${value} ${value === 1 ? "show" : "shows"}`;
  if (value >= 1e9) return `${(value / 1e9).toFixed(2)} GB`;
  if (value >= 1e6) return `${(value / 1e6).toFixed(1)} MB`;
  return `${Math.round(value / 1e3)} KB`;
}

// The share done, from 0 to 1; 0 while the total is not known.
export function workFraction(work: WorkProgress): number {
  if (!(work.total > 0)) return 0;
  return Math.min(1, Math.max(0, work.done / work.total));
}

// "Importing 12.0 MB of 54.0 MB (42.0 MB left)".
export function workText(work: WorkProgress): string {
  const verb = VERBS[work.kind] ?? "Working";
  if (!(work.total > 0)) return `${verb}: ${amount(work.done, work.unit)}`;
  const done = Math.min(work.done, work.total);
  return `${verb} ${amount(done, work.unit)} of ${amount(work.total, work.unit)} (${amount(work.total - done, work.unit)} left)`;
}
