import { describe, expect, it } from "vitest";
import { listedNotice, listingNotice, readListing } from "./endpoint_models";

describe("readListing", () => {
  it.each([
    [{ models: ["a", "b"] }, { models: ["a", "b"], error: null }],
    [{ models: [], error: "Endpoint answered 401." }, { models: [], error: "Endpoint answered 401." }],
    [{ models: ["a", 5, null, "b"] }, { models: ["a", "b"], error: null }],
    [{ models: "a" }, { models: [], error: null }],
    [null, { models: [], error: null }],
    ["text", { models: [], error: null }],
  ])("%j", (answer, expected) => {
    expect(readListing(answer)).toEqual(expected);
  });
});

describe("notices", () => {
  it("names the address being asked", () => {
    expect(listingNotice("http://127.0.0.1:11434/v1")).toBe("Listing models at http://127.0.0.1:11434/v1...");
  });
  it.each([
    [{ models: ["a", "b", "c"], error: null }, "Found 3 models."],
    [{ models: ["a"], error: null }, "Found 1 model."],
    [{ models: [], error: null }, "The endpoint lists no models."],
    [{ models: [], error: "Could not reach that endpoint." }, "Could not reach that endpoint."],
  ])("%j", (listing, text) => {
    expect(listedNotice(listing)).toBe(text);
  });
});
