// The launch token arrives once in the page address; it must not stay there (history, screenshots).

export interface TokenSplit {
  token: string | null;
  // The query string without the token, "" or starting with "?".
  search: string;
}

export function splitToken(search: string): TokenSplit {
  const params = new URLSearchParams(search.startsWith("?") ? search.slice(1) : search);
  const token = params.get("token");
  params.delete("token");
  const rest = params.toString();
  return { token: token === null || token === "" ? null : token, search: rest ? `?${rest}` : "" };
}
