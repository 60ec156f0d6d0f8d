import { describe, expect, it } from "vitest";
import { argmaxWithGap, normalizeRelativeRms } from "./levels";

describe("normalizeRelativeRms", () => {
  it.each([
    [[], []],
    [[0.5, 0.25, 0], [0.5 / 0.500001, 0.25 / 0.500001, 0]],
    [[0, 0], [0, 0]],
    // A negative largest level does not flip signs: the divisor never drops below the floor.
    [[-2, -1], [-2 / 0.000001, -1 / 0.000001]],
  ])("%j", (levels, expected) => {
    const got = normalizeRelativeRms(levels);
    expect(got).toHaveLength(expected.length);
    got.forEach((v, i) => expect(v).toBeCloseTo(expected[i], 6));
  });
});

describe("argmaxWithGap", () => {
  it.each([
    [[], null],
    [[0.3], { winner: 0, margin: 0 }],
    [[0.1, 0.9, 0.4], { winner: 1, margin: 0.5 }],
    [[0.7, 0.7, 0.1], { winner: 0, margin: 0 }],
    [[0.2, -Infinity], { winner: 0, margin: 0 }],
    [[Infinity, 1], null],
    [[NaN, 1], null],
  ])("%j", (values, expected) => {
    const got = argmaxWithGap(values);
    if (expected === null) expect(got).toBeNull();
    else {
      expect(got!.winner).toBe(expected.winner);
      expect(got!.margin).toBeCloseTo(expected.margin, 9);
    }
  });
});
