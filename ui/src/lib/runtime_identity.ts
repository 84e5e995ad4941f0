// What answered a runtime check, as the studio read it from the health answer: a runtime the user
// did not start, or a server that is no runtime at all, is named in the notice with its address.

export interface Answering {
  origin: string;
  service: string | null;
  version: string | null;
  servesRuntimeModes: boolean; // its /v1/models listed runtime rows
}

const textOr = (value: unknown): string | null => (typeof value === "string" && value !== "" ? value : null);

export function readAnswering(value: unknown): Answering | null {
  if (!value || typeof value !== "object") return null;
  const record = value as Record<string, unknown>;
  const origin = textOr(record.origin);
  if (origin === null) return null;
  return {
    origin,
    service: textOr(record.service),
    version: textOr(record.version),
    servesRuntimeModes: record.servesRuntimeModes === true,
  };
}

function runtimeName({ service, version }: Answering): string {
  if (service !== null) return version !== null ? `${service} ${version}` : `${service}, which gives no version`;
  return version !== null ? `a runtime, version ${version}` : "a runtime that gives no name or version";
}

// The sentence that follows the health notice; empty when nothing answered.
export function answeringSentence(verdict: string, answering: Answering | null): string {
  if (answering === null) return "";
  if (verdict === "online") {
    if (answering.servesRuntimeModes) return ` Answering at ${answering.origin}: ${runtimeName(answering)}.`;
    const named = [answering.service, answering.version].filter((t) => t !== null).join(" ");
    return ` Answering at ${answering.origin}: ${named || "a server"}, which is not a Quorvel Runtime.`;
  }
  // A runtime that refused the key still said who it is on its open health route.
  if (verdict === "unauthorized" && (answering.service !== null || answering.version !== null)) {
    return ` It is ${runtimeName(answering)}.`;
  }
  return "";
}
