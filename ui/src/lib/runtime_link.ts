// A connect link as the studio reads it. The studio owns the rules (what a link is, its normal
// forms, the mode id inside it, which hosts are loopback); the interface only shows the answer.

// The changes a link makes to the runtime settings; `appName` null removes an earlier app name.
export interface RuntimePatch {
  baseUrl: string;
  apiKey: string;
  appName: string | null;
  disposition?: string;
}

export interface ConnectLink {
  baseUrl: string;
  apiKey: string;
  model: string;
  app: string | null;
  origin: string;
  loopback: boolean; // the link points at a loopback address
  pageLoopback: boolean; // this page itself is served from a loopback address
  patch: RuntimePatch;
}
