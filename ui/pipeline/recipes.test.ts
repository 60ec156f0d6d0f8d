import { afterEach, describe, expect, it } from "vitest";
import { installFakeBridge, resetBridge } from "../api/bridge";
import { BUILT_IN_RECIPES, buildRecipeRequest, checkRecipe, STEP_CATALOGUE, type RecipeRow } from "./recipes";

afterEach(() => resetBridge());

const rows = (...stepIds: string[]): RecipeRow[] => stepIds.map((stepId, i) => ({ id: `r${i}`, stepId }));

describe("built-in recipes", () => {
  it("have the three ids and labels, and every one passes the check", () => {
    expect(BUILT_IN_RECIPES.map((r) => [r.id, r.name, r.rows.length])).toStrictEqual([
      ["standard-transcription", "Standard transcription", 10],
      ["default-transcription", "Default transcription", 5],
      ["full-context-transcription", "Full context transcription", 8],
    ]);
    for (const r of BUILT_IN_RECIPES) expect(checkRecipe(r)).toStrictEqual([]);
    expect(STEP_CATALOGUE).toHaveLength(14);
  });
});

describe("checkRecipe", () => {
  it.each<[string, RecipeRow[], string[]]>([
    ["empty", [], ["Add at least one step"]],
    ["unknown step", rows("multi-trm-channel-chunker", "nope", "save-transcript"), ["Unknown step: nope"]],
    [
      "recognition before the chunker",
      rows("whisperx-transcription-chunked", "multi-trm-channel-chunker", "save-transcript"),
      [
        "Step 1 (Transcribing with WhisperX (chunked)) needs AudioLocation but receives AudioLocationArray",
        "Step 2 (Splitting TRM / sources into channels and timed segments) needs AudioLocationArray but receives WordJsonArray",
        "Step 3 (Saving transcript) needs WordJsonArray but receives ChunkManifest",
      ],
    ],
    ["must end by saving", rows("audio-to-mp3", "whisperx-transcription"), ["The last step must be Saving transcript (save-transcript)"]],
    [
      "depends on a later row",
      [
        { id: "a", stepId: "audio-to-mp3", after: ["b"] },
        { id: "b", stepId: "whisperx-transcription" },
        { id: "c", stepId: "save-transcript" },
      ],
      ["Step 1 (Converting audio to MP3) depends on an unknown or later step"],
    ],
    [
      "a graph whose first input is the main one",
      [
        { id: "a", stepId: "audio-to-mp3" },
        { id: "b", stepId: "whisperx-transcription", after: ["a"] },
        { id: "c", stepId: "audio-activity-scanner", after: ["a"] },
        { id: "d", stepId: "save-transcript", after: ["b", "c"] },
      ],
      [],
    ],
  ])("%s", (_name, recipeRows, messages) => {
    expect(checkRecipe({ rows: recipeRows })).toStrictEqual(messages);
  });
});

describe("buildRecipeRequest", () => {
  const input = [{ filePath: "/a.mp3" }];

  it("a blank id runs the standard recipe and a built-in id passes through", async () => {
    installFakeBridge({});
    expect(await buildRecipeRequest("  ", input, "t1")).toStrictEqual({ input, executionId: "t1", recipeId: "standard-transcription" });
    expect(await buildRecipeRequest(undefined, input, "t1")).toMatchObject({ recipeId: "standard-transcription" });
    expect(await buildRecipeRequest("default-transcription", input, "t1")).toStrictEqual({ input, executionId: "t1", recipeId: "default-transcription" });
  });

  it("a saved recipe becomes the custom recipe, rows without an id get one", async () => {
    const fake = installFakeBridge({
      get_saved_recipe: () => ({
        id: "r9",
        name: "Mine",
        description: null,
        rowsJson: JSON.stringify([{ stepId: "audio-to-mp3" }, { id: "x", stepId: "whisperx-transcription", after: ["row-1"] }, { id: "y", stepId: "save-transcript" }]),
      }),
    });
    const req = await buildRecipeRequest("saved:r9", input, "t1");
    expect(fake.callsOf("get_saved_recipe")).toStrictEqual([{ id: "r9" }]);
    expect(req.recipeId).toBe("saved:r9");
    expect(req.customRecipe).toStrictEqual({
      id: "saved:r9",
      name: "Mine",
      description: null,
      custom: true,
      rows: [
        { id: "row-1", stepId: "audio-to-mp3" },
        { id: "x", stepId: "whisperx-transcription", after: ["row-1"] },
        { id: "y", stepId: "save-transcript" },
      ],
    });
  });

  it("a missing saved recipe throws", async () => {
    installFakeBridge({ get_saved_recipe: () => null });
    await expect(buildRecipeRequest("saved:gone", input, "t1")).rejects.toThrow("Saved recipe not found: gone");
  });

  it.each([
    ["not JSON", "{", "its steps are not valid JSON"],
    ["not a list", '{"stepId":"x"}', "its steps are not a list"],
    ["a row without a step id", '[{"stepId":"audio-to-mp3"},{"id":"b"}]', "step 2 has no step id"],
  ])("bad rows (%s) are marked invalid, not thrown", async (_n, rowsJson, reason) => {
    installFakeBridge({ get_saved_recipe: () => ({ id: "r", name: "Bad", rowsJson }) });
    const req = await buildRecipeRequest("saved:r", input, "t1");
    expect(req.customRecipe).toMatchObject({ invalid: reason, rows: [] });
  });
});
