// The two model calls of the matter analysis, reading the entity answer, and filling only empty fields.
import { describe, expect, it } from "vitest";
import type { CallLlmArgs } from "../pipeline/llm";
import { mergeAnalysisIntoCaseMetadata, parseEntityAnswer, runMatterAnalysis } from "./matterAnalysis";

const answers = (summary: string | Error, entities: string | Error) => {
  const calls: CallLlmArgs[] = [];
  const call = async (a: CallLlmArgs) => {
    calls.push(a);
    const out = a.stepId === "matter-intel-summary" ? summary : entities;
    if (out instanceof Error) throw out;
    return { text: out };
  };
  return { call, calls };
};

const input = { text: "The Crown calls Ms Lee.", transcriptId: "t1", wordCount: 5, hash: "abc" };
const fixedNow = () => new Date("2026-03-01T00:00:00Z");

describe("entity answers", () => {
  it("reads a fenced json block, cuts lists and blanks empty details", () => {
    const names = Array.from({ length: 30 }, (_, i) => ` Person ${i} `);
    const body = JSON.stringify({ court: " District Court ", judge: "", matter: null, names, locations: ["", "Brisbane"] });
    const e = parseEntityAnswer("Here you go:\n```JSON\n" + body + "\n```\n");
    expect(e.names).toHaveLength(24);
    expect(e.names[0]).toBe("Person 0");
    expect(e.locations).toEqual(["Brisbane"]);
    expect(e).toMatchObject({ court: "District Court", judge: null, matter: null, prosecutor: null, defence: null });
  });

  it.each([["not json"], ['{"names":"one"}'], ['{"court":5}'], ["[1]"]])("refuses %j", (answer) => {
    expect(() => parseEntityAnswer(answer)).toThrow();
  });
});

describe("runMatterAnalysis", () => {
  it("makes both calls on the excerpt with the transcript id and combines the answers", async () => {
    const { call, calls } = answers("  A committal mention.  ", '{"court":"Local Court","names":["Ms Lee"],"locations":[]}');
    const intel = await runMatterAnalysis(input, call, fixedNow);
    expect(calls.map((c) => c.stepId).sort()).toEqual(["matter-intel-entities", "matter-intel-summary"]);
    for (const c of calls) {
      expect(c).toMatchObject({ userText: input.text, transcriptId: "t1" });
      expect(c.systemPrompt.startsWith("You are an expert Australian court transcript analyst.\n\n")).toBe(true);
      expect(c.modelVersion).toBeUndefined();
    }
    expect(intel).toEqual({
      generatedAt: "2026-03-01T00:00:00.000Z",
      sourceWordCount: 5,
      sourceTextHash: "abc",
      summary: "A committal mention.",
      names: ["Ms Lee"],
      locations: [],
      courtSuggested: "Local Court",
      judgeSuggested: null,
      matterSuggested: null,
      prosecutorSuggested: null,
      defenceSuggested: null,
    });
    expect(Object.keys(intel).slice(0, 4)).toEqual(["generatedAt", "sourceWordCount", "sourceTextHash", "summary"]);
  });

  it("keeps the summary when the entity answer is not JSON, and the entities when the summary fails", async () => {
    const a = await runMatterAnalysis(input, answers("Summary.", "Sorry, no JSON").call, fixedNow);
    expect(a.summary).toBe("Summary.");
    expect(a.entitiesError).toMatch(/JSON/);
    expect(a.names).toBeUndefined();
    const b = await runMatterAnalysis(input, answers(new Error("Replicate token not configured"), '{"names":["A"]}').call, fixedNow);
    expect(b.summaryError).toBe("Replicate token not configured");
    expect(b.summary).toBeUndefined();
    expect(b.names).toEqual(["A"]);
  });
});

describe("mergeAnalysisIntoCaseMetadata", () => {
  const intel = {
    generatedAt: "x",
    sourceWordCount: 1,
    sourceTextHash: "h",
    names: ["Ms Lee", "Mr Patel", "Ms Lee"],
    locations: ["Brisbane"],
    courtSuggested: "District Court",
    judgeSuggested: "Smith J",
    matterSuggested: "R v Jones",
    prosecutorSuggested: "Ms Lee",
    defenceSuggested: "Mr Patel",
  };

  it("fills empty fields only and adds new names to the known speakers", () => {
    const current = { courtName: "Supreme Court", defense: "Mr Q", knownSpeakers: ["Mr Patel", "Judge"], locations: ["old"] };
    const { meta, caseTitle } = mergeAnalysisIntoCaseMetadata(current, intel, false);
    expect(meta).toMatchObject({
      courtName: "Supreme Court",
      judge: "Smith J",
      matter: "R v Jones",
      prosecutor: "Ms Lee",
      defense: "Mr Q",
      knownSpeakers: ["Mr Patel", "Judge", "Ms Lee"],
      locations: ["Brisbane"],
      aiMatterIntel: intel,
    });
    expect(meta.court).toBeUndefined();
    expect(meta.defence).toBeUndefined();
    expect(caseTitle).toBe("R v Jones");
  });

  it("keeps a set case title and leaves the matter field alone", () => {
    const { meta, caseTitle } = mergeAnalysisIntoCaseMetadata({}, intel, true);
    expect(meta.matter).toBeUndefined();
    expect(caseTitle).toBeNull();
  });

  it("caps known speakers at 24", () => {
    const many = { ...intel, names: Array.from({ length: 24 }, (_, i) => `N${i}`) };
    const { meta } = mergeAnalysisIntoCaseMetadata({ knownSpeakers: ["A", "B"] }, many, false);
    expect((meta.knownSpeakers as string[]).length).toBe(24);
    expect((meta.knownSpeakers as string[]).slice(0, 3)).toEqual(["A", "B", "N0"]);
  });
});
