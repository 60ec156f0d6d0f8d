import { describe, expect, it } from "vitest";
import { runSteps, runStepsPaced, type Steps } from "./steps";

function* counted(log: string[]): Steps<number> {
  log.push("one");
  yield;
  log.push("two");
  yield;
  log.push("three");
  return 3;
}

describe("steps", () => {
  it("run straight through, or with one wait between two steps and none after the last", async () => {
    expect(runSteps(counted([]))).toBe(3);
    const log: string[] = [];
    const result = await runStepsPaced(counted(log), async () => void log.push("wait"));
    expect(result).toBe(3);
    expect(log).toEqual(["one", "wait", "two", "wait", "three"]);
  });
});
