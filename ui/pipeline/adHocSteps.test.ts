import { afterEach, describe, expect, it } from "vitest";
import { addAdHocStep, loadAdHocSteps } from "./adHocSteps";

afterEach(() => window.localStorage.clear());

describe("ad-hoc steps", () => {
  it("appends in order and survives junk in storage", () => {
    expect(loadAdHocSteps("t")).toStrictEqual([]);
    window.localStorage.setItem("zel-ii.transcript_steps.t", "{bad");
    expect(loadAdHocSteps("t")).toStrictEqual([]);
    window.localStorage.setItem("zel-ii.transcript_steps.t", '{"a":1}');
    expect(loadAdHocSteps("t")).toStrictEqual([]);
  });

  it("two adds leave two entries in order", async () => {
    window.localStorage.removeItem("zel-ii.transcript_steps.t");
    const a = await addAdHocStep("t", { title: "A", description: "first", input: { x: 1 } });
    const b = await addAdHocStep("t", { title: "B", description: "second" });
    expect(a.id).toMatch(/^adhoc_\d+_[0-9a-z]{5}$/);
    expect(a.status).toBe("PENDING");
    expect(a.createdAt).toMatch(/^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z$/);
    expect(loadAdHocSteps("t").map((x) => x.title)).toStrictEqual(["A", "B"]);
    expect(b.transcriptId).toBe("t");
  });
});
