import { describe, expect, it } from "vitest";
import { alignByKey } from "./align";

describe("alignByKey", () => {
  it.each<[string, string[], string[], Array<[number, number]>]>([
    ["equal", ["a", "b"], ["a", "b"], [[0, 0], [1, 1]]],
    ["insertion", ["a", "x", "b"], ["a", "b"], [[0, 0], [2, 1]]],
    ["deletion and replacement", ["a", "c", "y"], ["a", "b", "c", "d"], [[0, 0], [1, 2]]],
    ["nothing in common", ["x"], ["y"], []],
    ["empty", [], ["y"], []],
  ])("%s", (_n, a, b, pairs) => {
    expect(alignByKey(a, b)).toEqual(pairs);
  });

  it("breaks ties between equal texts by the least cost", () => {
    const at = [1, 5];
    const bt = [5];
    expect(alignByKey(["yes", "yes"], ["yes"], (i, j) => Math.abs(at[i] - bt[j]))).toEqual([[1, 0]]);
    expect(alignByKey(["yes", "yes"], ["yes"], () => 0)).toEqual([[0, 0]]);
  });
});
