import { describe, expect, it } from "vitest";
import { splitToken } from "./token";

describe("splitToken", () => {
  it.each([
    ["?token=abc123", "abc123", ""],
    ["token=abc123", "abc123", ""],
    ["?a=1&token=t%2Bx&b=2", "t+x", "?a=1&b=2"],
    ["?a=1", null, "?a=1"],
    ["", null, ""],
    ["?token=", null, ""],
  ])("%s gives token %s and leaves %s", (search, token, rest) => {
    expect(splitToken(search)).toEqual({ token, search: rest });
  });
});
