import { readdirSync, readFileSync } from "node:fs";
import { dirname, join, relative } from "node:path";
import { fileURLToPath } from "node:url";
import { describe, expect, it } from "vitest";
import {
  AiMatterIntelSchema,
  AudioChunkRecordSchema,
  ChannelPeaksEntrySchema,
  RecipeProvenanceSchema,
  WordJsonSchema,
} from "./records";

const uiRoot = join(dirname(fileURLToPath(import.meta.url)), "..");

function sourceFiles(dir: string): string[] {
  return readdirSync(dir, { withFileTypes: true }).flatMap((e) => {
    if (e.name === "node_modules" || e.name === "dist" || e.name.startsWith(".")) return [];
    const path = join(dir, e.name);
    if (e.isDirectory()) return sourceFiles(path);
    return /\.tsx?$/.test(e.name) && !/\.test\.tsx?$/.test(e.name) ? [path] : [];
  });
}

describe("the shared records", () => {
  it("are declared once, in api/records, and meet without forced casts", () => {
    const names =
      "(WordJson|SpeakerSegment|AudioLocation|AudioChunkRecord|PageWord|ChannelConfigRow|ChannelEntry|ChannelPeaks|ChannelPeaksEntry|AiMatterIntel|RecipeProvenance)";
    // A declaration of its own; a page name that only stands for the word record is fine.
    const declaration = new RegExp(`^\\s*(?:export\\s+)?(?:interface\\s+${names}\\b|type\\s+${names}\\s*=(?!\\s*WordJson;))`, "gm");
    // No record is forced into another's shape anywhere outside the tests.
    const forced = /\bas unknown as \w+|\bas never\b/g;
    const found: string[] = [];
    for (const file of sourceFiles(uiRoot)) {
      const name = relative(uiRoot, file);
      if (name === join("api", "records.ts")) continue;
      const text = readFileSync(file, "utf8");
      for (const m of text.matchAll(declaration)) found.push(`${name}: ${m[1] ?? m[2]}`);
      for (const m of text.matchAll(forced)) found.push(`${name}: ${m[0]}`);
    }
    expect(found).toEqual([]);
  });

  it("give the window's names one declaration", () => {
    const places = sourceFiles(uiRoot)
      .filter((file) => /\bdeclare global\b/.test(readFileSync(file, "utf8")))
      .map((file) => relative(uiRoot, file));
    expect(places).toEqual([join("src", "globals.ts")]);
  });

  it("check stored words and chunks at run time", () => {
    expect(WordJsonSchema.safeParse({ word: "yes", start: 1, end: 1.2, extra: 3 }).success).toBe(true);
    expect(WordJsonSchema.safeParse({ word: "yes", start: -1, end: 1.2 }).success).toBe(false);
    const chunk = { transcriptId: "t", channelIndex: 0, chunkIndex: 2, filePath: "/c.mp3", globalStartSec: 0, globalEndSec: 5, durationSec: 5 };
    expect(AudioChunkRecordSchema.safeParse({ ...chunk, sourceFile: null, id: 7 }).success).toBe(true);
    expect(AudioChunkRecordSchema.safeParse({ ...chunk, chunkIndex: "2" }).success).toBe(false);
  });

  it("read stored peaks, matter analyses and run provenance leniently where older versions differ", () => {
    expect(ChannelPeaksEntrySchema.parse({ min: [0], max: [1], duration: "2.5" })).toStrictEqual({ min: [0], max: [1], duration: 2.5 });
    expect(ChannelPeaksEntrySchema.parse({ min: [], max: [] }).duration).toBe(0);
    expect(ChannelPeaksEntrySchema.safeParse({ min: "[0]", max: [1] }).success).toBe(false);

    // A field of the wrong type reads as absent; the rest of the analysis stays.
    const intel = AiMatterIntelSchema.parse({ summary: { text: "x" }, names: "Judge, Crown", judgeSuggested: null, sourceTextHash: "ab12", extra: 1 });
    expect(intel).toEqual({ judgeSuggested: null, sourceTextHash: "ab12", extra: 1 });
    expect(AiMatterIntelSchema.safeParse([]).success).toBe(false);

    const run = {
      startedAt: "2026-01-01T00:00:00Z",
      executedRecipeId: "r",
      executedRecipeName: "R",
      customRecipe: false,
      sourceFiles: [{ path: "/a.trm", fileName: "a.trm" }, null, { path: 7 }],
      trmFileCount: 1,
      totalSourceFiles: 3,
      joinHint: ["not text"],
    };
    expect(RecipeProvenanceSchema.parse(run)).toEqual({ ...run, sourceFiles: [{ path: "/a.trm", fileName: "a.trm" }, {}, {}], joinHint: undefined });
    expect(RecipeProvenanceSchema.safeParse({ ...run, customRecipe: undefined }).success).toBe(false);
  });
});
