// The core's rule tables as the studio hands them out (GET /api/vocabulary): role labels and
// classes, provider labels, dispositions, runtime classes and the runtime defaults.
import type { Role } from "./catalog_view";

export interface Vocabulary {
  roleOrder: Role[];
  roleLabels: Record<Role, string>;
  roleDescriptions: Record<Role, string>;
  roleClass: Record<Role, string>;
  providerLabels: Record<string, string>;
  dispositions: string[];
  dispositionDescriptions: Record<string, string>;
  runtimeClasses: string[];
  defaultRuntimeBaseUrl: string;
  runtimeKeyPlaceholder: string;
}
