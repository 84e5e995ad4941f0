import { describe, expect, it } from "vitest";
import { detectMention, insertMention, matchingEntities, mentionKey } from "./mentions";
import type { Entity } from "../types";

describe("detectMention", () => {
  it.each([
    ["caret after a word, space, @da", "hello @da", 9, { open: true, filter: "da", start: 6 }],
    ["@ at the very start", "@Mo", 3, { open: true, filter: "mo", start: 0 }],
    ["bare @ opens an empty filter", "go @", 4, { open: true, filter: "", start: 3 }],
    ["upper case fragment is lowered", "x @DaD", 6, { open: true, filter: "dad", start: 2 }],
    ["@ right after a letter", "mail@da", 7, { open: false }],
    ["fragment already holds a space", "hi @dad is", 10, { open: false }],
    ["no @ at all", "plain text", 10, { open: false }],
    ["caret before the @", "hi @dad", 2, { open: false }],
    ["caret in the middle of the mention", "hi @dad later", 5, { open: true, filter: "d", start: 3 }],
    ["the last @ before the caret counts", "@a b @c", 7, { open: true, filter: "c", start: 5 }],
    ["caret at 0", "@x", 0, { open: false }],
  ])("%s", (_name, text, caret, expected) => {
    expect(detectMention(text, caret)).toEqual(expected);
  });
});

const entities: Entity[] = [
  { id: "1", name: "Dad", type: "CHARACTER", description: "The father" },
  { id: "2", name: "Couch", type: "OBJECT", description: "Old couch" },
  { id: "3", name: "Kitchen", type: "LOCATION", description: "" },
  { id: "4", name: "Bad Timing", type: "THEME", description: "" },
];

describe("matchingEntities", () => {
  it.each([
    ["", ["Dad", "Couch", "Kitchen", "Bad Timing"]],
    ["da", ["Dad"]],
    ["c", ["Dad", "Couch", "Kitchen"]],
    ["theme", ["Bad Timing"]],
    ["ob", ["Couch"]],
    ["zzz", []],
  ])("filter %j", (filter, names) => {
    expect(matchingEntities(entities, filter).map((e) => e.name)).toEqual(names);
  });

  it("matches on the type, so a filter inside a type name finds that entity", () => {
    const withData = [...entities, { name: "Tape", type: "DATA_TAPE" }];
    expect(matchingEntities(withData, "da").map((e) => e.name)).toEqual(["Dad", "Tape"]);
  });
});

describe("insertMention", () => {
  it.each([
    ["end of text", "hello @da", 6, "Dad", "hello @Dad ", 11],
    ["a following word keeps its own space", "hello @da there", 6, "Dad", "hello @Dad  there", 11],
    ["start of text", "@c", 0, "Couch", "@Couch ", 7],
    ["name with a space", "see @ba", 4, "Bad Timing", "see @Bad Timing ", 16],
  ])("%s", (_name, text, start, name, expectedText, caret) => {
    expect(insertMention(text, start, name)).toEqual({ text: expectedText, caret });
  });
});

describe("mentionKey", () => {
  it.each([
    ["ArrowDown", 0, 3, { kind: "highlight", index: 1 }],
    ["ArrowDown", 2, 3, { kind: "highlight", index: 0 }],
    ["ArrowUp", 0, 3, { kind: "highlight", index: 2 }],
    ["ArrowUp", 2, 3, { kind: "highlight", index: 1 }],
    ["Enter", 1, 3, { kind: "choose", index: 1 }],
    ["Tab", 2, 3, { kind: "choose", index: 2 }],
    // A highlight left past the end by a narrower filter chooses the last entry.
    ["Enter", 5, 3, { kind: "choose", index: 2 }],
    ["Escape", 0, 3, { kind: "close" }],
    ["a", 0, 3, null],
    ["Enter", 0, 0, null],
  ])("%s at %i of %i", (key, highlighted, count, expected) => {
    expect(mentionKey(key as string, highlighted as number, count as number)).toEqual(expected);
  });
});
