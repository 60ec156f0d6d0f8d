import { describe, expect, it } from "vitest";
import { finite, isObject, jsonList, jsonObject, parseJson } from "./json";

describe("values of outside origin", () => {
  it.each<[string, unknown, unknown, unknown[], Record<string, unknown> | null]>([
    ["an object", '{"a":1}', { a: 1 }, [], { a: 1 }],
    ["a list", "[1,2]", [1, 2], [1, 2], null],
    ["null", "null", null, [], null],
    ["a broken text", '{"a":', "fallback", [], null],
    ["an empty text", "", "fallback", [], null],
    ["a value that is no text", { a: 1 }, "fallback", [], null],
    ["nothing", undefined, "fallback", [], null],
  ])("%s", (_name, text, parsed, list, object) => {
    expect(parseJson(text, "fallback")).toEqual(parsed);
    expect(jsonList(text)).toEqual(list);
    expect(jsonObject(text)).toEqual(object);
  });

  it("tells plain objects and finite numbers", () => {
    expect([{}, [], null, "x", new Map()].map(isObject)).toEqual([true, false, false, false, true]);
    expect([0, -1.5, NaN, Infinity, "1", null].map(finite)).toEqual([true, true, false, false, false, false]);
  });
});
