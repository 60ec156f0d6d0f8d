// Case metadata reading, matter fields, the text hash and the excerpt sent to the language model.
import { describe, expect, it } from "vitest";
import type { TranscriptRecord } from "../api/types";
import { deriveMatterFields, hashTranscriptText, parseCaseMetadata, pickCaseField, transcriptTextForAnalysis, trimExcerptForLlm } from "./caseMetadata";

const record = (patch: Partial<TranscriptRecord> = {}): TranscriptRecord => ({ id: "t1", filename: "f.trm", status: "COMPLETED", createdAt: "", ...patch });

describe("parseCaseMetadata", () => {
  it.each([
    [{ judge: "Smith J" }, { judge: "Smith J" }],
    ['  {"court":"District Court"} ', { court: "District Court" }],
    ["[1,2]", {}],
    ["   ", {}],
    [42, {}],
    [null, {}],
    ["Judge: Smith J\r\nCourt Name: District Court: Brisbane\nno colon here\n: empty key", { judge: "Smith J", courtname: "District Court: Brisbane" }],
  ])("%j reads as %j", (input, expected) => {
    expect(parseCaseMetadata(input)).toEqual(expected);
  });

  it("finds a line-form court through the case-insensitive key match", () => {
    const meta = parseCaseMetadata("Judge: Smith J\nCourt Name: Magistrates Court");
    const f = deriveMatterFields(record(), meta);
    expect(f.court).toBe("Magistrates Court");
    expect(f.judge).toBe("Smith J");
  });
});

describe("pickCaseField and matter fields", () => {
  it("takes the first key that gives a text; lists join, objects and blanks give none", () => {
    const meta = { crown: "  ", prosecutor: { name: "x" }, crownProsecutor: ["Ms Lee", 7, null, ""], places: ["Brisbane", "Ipswich"] };
    expect(pickCaseField(meta, ["prosecutor", "crown", "crownProsecutor"])).toBe("Ms Lee, 7");
    expect(pickCaseField(meta, ["court", "place", "places"])).toBe("Brisbane, Ipswich");
    expect(pickCaseField(meta, ["judge"])).toBeNull();
  });

  it("prefers the case title for the matter and falls back to the analysis's names for known speakers", () => {
    const names = Array.from({ length: 10 }, (_, i) => `Name ${i}`);
    const f = deriveMatterFields(record({ caseTitle: " R v Jones " }), { matter: "other", aiMatterIntel: { names } });
    expect(f.matter).toBe("R v Jones");
    expect(f.knownSpeakers).toEqual(names.slice(0, 8));
    expect(deriveMatterFields(record(), { known_speakers: " A , ,B " }).knownSpeakers).toEqual(["A", "B"]);
    expect(deriveMatterFields(record(), { aiMatterIntel: [1] }).ai).toBeNull();
  });
});

describe("hashTranscriptText", () => {
  it.each([
    ["abc", "1a47e90b"],
    ["", "811c9dc5"],
  ])("%j hashes to %s", (text, hash) => {
    expect(hashTranscriptText(text)).toBe(hash);
  });

  it("reads only the first 8,192 code units and folds a unit above 255 in whole", () => {
    const head = "x".repeat(8192);
    expect(hashTranscriptText(head + "tail")).toBe(hashTranscriptText(head));
    expect(hashTranscriptText("\u0101")).not.toBe(hashTranscriptText("\u0001"));
  });
});

describe("analysis text and excerpt", () => {
  it("uses the full text, then the rendered text, then the stored words", () => {
    expect(transcriptTextForAnalysis(record({ fullText: "  a b ", renderedText: "r" }))).toBe("a b");
    expect(transcriptTextForAnalysis(record({ fullText: " ", renderedText: "r" }))).toBe("r");
    const words = JSON.stringify({ words: [{ word: " Your " }, { text: "Honour" }, { word: "" }, 5] });
    expect(transcriptTextForAnalysis(record({ rawJson: words }))).toBe("Your Honour");
    expect(transcriptTextForAnalysis(record({ rawJson: "{nope" }))).toBe("");
  });

  it("sends 14,000 units whole and cuts a 20,000-unit text to head, omission line and tail", () => {
    const whole = "a".repeat(14000);
    expect(trimExcerptForLlm(whole)).toBe(whole);
    const text = Array.from({ length: 20000 }, (_, i) => String.fromCharCode(65 + (i % 26))).join("");
    const out = trimExcerptForLlm(text);
    expect(out).toBe(`${text.slice(0, 9100)}\n\n[… middle omitted for length …]\n\n${text.slice(20000 - 4200)}`);
  });
});
