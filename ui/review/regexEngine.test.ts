// Cleanup recipe checks, applying steps, the stored list and applying a recipe to timed words.
import { describe, expect, it } from "vitest";
import { nullBridge } from "../api/nullBridge";
import type { WordJson } from "../api/types";
import { applyTextToScope, scopeRange, scopeText } from "./cleanupScope";
import { applyRegexRecipe, BUILTIN_REGEX_RECIPES, hasApplicableStep, parseStoredRecipes, stepFlags, validateRegexStep, type RegexRecipe } from "./regexEngine";
import { deleteRegexRecipe, loadRegexRecipes, upsertRegexRecipe } from "./recipeStore";

const builtin = (id: string) => BUILTIN_REGEX_RECIPES.find((r) => r.id === id)!;
const run = (id: string, text: string) => applyRegexRecipe(text, builtin(id).steps).text;

describe("steps", () => {
  it.each([
    [undefined, "g"],
    ["gi", "gi"],
    ["m", "gm"],
    ["ggs", "gs"],
  ])("flags %j become %j", (flags, out) => {
    expect(stepFlags(flags)).toBe(out);
  });

  it("checks patterns", () => {
    expect(validateRegexStep({ pattern: "" })).toEqual({ ok: false, error: "Pattern is empty" });
    expect(validateRegexStep({ pattern: "a".repeat(201) })).toEqual({ ok: false, error: "Pattern exceeds 200 chars" });
    expect(validateRegexStep({ pattern: "a".repeat(200) })).toEqual({ ok: true });
    const bad = validateRegexStep({ pattern: "(" });
    expect(bad.ok).toBe(false);
    expect(validateRegexStep({ pattern: "a", flags: "q" }).ok).toBe(false);
  });

  it("reports every step and skips disabled and invalid ones", () => {
    const out = applyRegexRecipe("aaa bbb", [
      { id: "s1", pattern: "a", replacement: "x" },
      { id: "s2", pattern: "b", replacement: "y", enabled: false },
      { id: "s3", pattern: "c".repeat(201), replacement: "" },
      { id: "s4", pattern: "(x+)", replacement: "[$1]" },
    ]);
    expect(out.text).toBe("[xxx] bbb");
    expect(out.reports).toEqual([
      { stepId: "s1", matches: 3 },
      { stepId: "s2", matches: 0 },
      { stepId: "s3", matches: 0, error: "Pattern exceeds 200 chars" },
      { stepId: "s4", matches: 1 },
    ]);
    expect(hasApplicableStep({ ...builtin("builtin/smart-quotes"), steps: [{ id: "a", pattern: "x", replacement: "", enabled: false }] })).toBe(false);
  });

  it("marks a step that ran past the slow limit, whatever it found", () => {
    // Each step reads the clock at its start and its end: the second one runs 390 ms.
    const readings = [0, 1, 10, 400, 400, 401];
    const steps = [
      { id: "fast", pattern: "a", replacement: "a" },
      { id: "slow", pattern: "(a|aa)+b", replacement: "" },
      { id: "after", pattern: "!", replacement: "?" },
    ];
    const timed = applyRegexRecipe("aaaa!", steps, { now: () => readings.shift()!, slowMs: 250 });
    expect(timed.reports).toEqual([
      { stepId: "fast", matches: 4 },
      { stepId: "slow", matches: 0, slow: true },
      { stepId: "after", matches: 1 },
    ]);
    expect(applyRegexRecipe("aaaa!", steps).reports.some((r) => "slow" in r)).toBe(false);
  });

  it.each([
    ["builtin/double-spaces", "a  b   ,c  \nd ", "a b,c\nd"],
    ["builtin/smart-quotes", "\u201CHi\u201D \u2018x\u2019", "\"Hi\" 'x'"],
    ["builtin/court-honorifics", "Your honor, His Honor and Her honor; Your honorable", "Your Honour, His Honour and Her Honour; Your honorable"],
  ])("%s", (id, input, output) => {
    expect(run(id, input)).toBe(output);
  });
});

describe("stored recipes", () => {
  const mine = (id: string, steps = 1): RegexRecipe => ({
    id,
    name: `R ${id}`,
    createdAt: "",
    updatedAt: "",
    steps: Array.from({ length: steps }, (_, i) => ({ id: `s${i}`, pattern: "a", replacement: "b" })),
  });

  it("drops malformed entries", () => {
    const text = JSON.stringify([mine("a"), { id: "b", name: "B", steps: [{ id: "x", pattern: 1, replacement: "" }] }, { id: "c" }, 5]);
    expect(parseStoredRecipes(text).map((r) => r.id)).toEqual(["a"]);
    expect(parseStoredRecipes("{}")).toEqual([]);
    expect(parseStoredRecipes("nope")).toEqual([]);
  });

  it("puts user recipes first, lets one override a built-in by id, and deleting it brings the built-in back", async () => {
    let settings: Record<string, unknown> = { userId: "local_user", regexRecipesJson: null, other: 7 };
    const bridge = nullBridge({
      get_user_settings: () => settings,
      update_user_settings: (a) => {
        settings = a.settings as Record<string, unknown>;
      },
    });
    await upsertRegexRecipe({ ...mine("builtin/court-honorifics", 25), name: "Court honorifics (custom)" });
    await upsertRegexRecipe(mine("x"));
    let { all, user } = await loadRegexRecipes();
    expect(all.map((r) => r.id)).toEqual(["builtin/court-honorifics", "x", "builtin/double-spaces", "builtin/smart-quotes"]);
    expect(user[0].steps).toHaveLength(20);
    expect(settings.other).toBe(7);

    const writes = bridge.callsOf("update_user_settings").length;
    await deleteRegexRecipe("builtin/smart-quotes");
    expect(bridge.callsOf("update_user_settings").length).toBe(writes);

    await deleteRegexRecipe("builtin/court-honorifics");
    await deleteRegexRecipe("x");
    ({ all } = await loadRegexRecipes());
    expect(all.map((r) => r.id)).toEqual(BUILTIN_REGEX_RECIPES.map((r) => r.id));
    expect(settings.regexRecipesJson).toBeNull();
  });
});

describe("words in scope", () => {
  const w = (word: string, start: number, end: number, extra: Partial<WordJson> = {}): WordJson => ({ word, start, end, speaker: "Judge", channel: 1, tokenOrigin: "whisperx", ...extra });
  const words = [w("Yes.", 0, 0.4), w("Your", 1, 1.5), w("honor", 1.5, 2), w("said", 2, 2.5), w("no.", 3, 3.5)];

  it("takes the first to the last overlapping word, or none", () => {
    expect(scopeRange(words, null)).toEqual({ from: 0, to: 4 });
    expect(scopeRange(words, { start: 1.2, end: 2.1 })).toEqual({ from: 1, to: 3 });
    expect(scopeRange(words, { start: 0.4, end: 1 })).toBeNull();
    expect(scopeRange([], null)).toBeNull();
  });

  it("turns 'Your honor said' into three retimed words over the same span", () => {
    const r = scopeRange(words, { start: 1, end: 2.5 })!;
    const after = run("builtin/court-honorifics", scopeText(words, r));
    expect(after).toBe("Your Honour said");
    const next = applyTextToScope(words, r, after);
    expect(next.map((x) => x.word)).toEqual(["Yes.", "Your", "Honour", "said", "no."]);
    const fresh = next.slice(1, 4);
    expect(fresh[0].start).toBe(1);
    expect(fresh[2].end).toBe(2.5);
    for (let i = 1; i < 3; i++) expect(fresh[i].start).toBeCloseTo(fresh[i - 1].end, 3);
    expect(fresh.map((x) => [x.speaker, x.channel])).toEqual([["Judge", 1], ["Judge", 1], ["Judge", 1]]);
    expect(fresh.map((x) => x.tokenOrigin)).toEqual(["whisperx", "user", "whisperx"]);
    expect(fresh[1].end - fresh[1].start).toBeGreaterThan(fresh[0].end - fresh[0].start);
  });

  it("removes the scope's words when the text after is empty", () => {
    expect(applyTextToScope(words, { from: 1, to: 3 }, "   ").map((x) => x.word)).toEqual(["Yes.", "no."]);
  });
});
