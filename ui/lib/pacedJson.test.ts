import { describe, expect, it } from "vitest";
import { stringifyListPaced, stringifyObjectPaced, stringifyObjectPieces, stringifyStringPaced } from "./pacedJson";

const pace = () => Promise.resolve();

describe("paced JSON texts", () => {
  // Small slices put every boundary on a character that needs care.
  const strings: [string, string][] = [
    ["empty", ""],
    ["quotes and backslashes on the boundaries", 'a"b\\c"d\\\\"'.repeat(5)],
    ["control characters and line separators", "x\n\t\u0001\u2028\u2029y".repeat(4)],
    ["surrogate pairs across every boundary", "a😀b😀😀c€".repeat(7)],
    ["a lone surrogate stays escaped", "ab\ud83dcd\ude00ef".repeat(3)],
  ];
  it.each(strings)("a string: %s", async (_name, text) => {
    for (const slice of [1, 2, 3, 5]) expect(await stringifyStringPaced(text, pace, slice)).toBe(JSON.stringify(text));
  });

  it("a list: the same text for every slice size, holes and absent values included", async () => {
    const list: unknown[] = [{ word: "a", start: 0, end: 0.5 }, { word: 'q"', extra: undefined }, null, undefined, 1.5, "s", [1, [2]], { n: NaN }];
    for (const slice of [1, 2, 3, 7, 8, 100]) expect(await stringifyListPaced(list, pace, slice)).toBe(JSON.stringify(list));
    expect(await stringifyListPaced([], pace, 1)).toBe("[]");
  });

  it("an object: key order, left-out fields and long fields as JSON.stringify gives them", async () => {
    const value = { id: "t1", fullText: "good 😀 evening", rawJson: JSON.stringify([{ word: "a\"b" }]), gone: undefined, fn: () => 1, n: 2, nested: { a: [1] } };
    expect(await stringifyObjectPaced(value, pace, 3)).toBe(JSON.stringify(value));
    // In pieces, a long field's slices stay apart until the caller joins its own text around them.
    const pieces = await stringifyObjectPieces(value, pace, 3);
    expect(pieces.join("")).toBe(JSON.stringify(value));
    expect(pieces.length).toBeGreaterThan(Object.keys(value).length + 2);
    expect((await stringifyObjectPieces({}, pace, 3)).join("")).toBe("{}");
    expect((await stringifyObjectPieces({ gone: undefined, a: 1 }, pace, 3)).join("")).toBe('{"a":1}');
  });

  it("lets the page run between slices", async () => {
    let steps = 0;
    await stringifyListPaced([1, 2, 3, 4, 5], async () => void steps++, 2);
    expect(steps).toBe(2);
  });
});
