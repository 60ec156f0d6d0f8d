import { readdirSync, readFileSync } from "node:fs";
import { dirname, join, relative } from "node:path";
import { fileURLToPath } from "node:url";
import { describe, expect, it } from "vitest";
import { AudioChunkRecordSchema, WordJsonSchema } from "./records";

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
    const names = "(WordJson|SpeakerSegment|AudioLocation|AudioChunkRecord|PageWord)";
    // A declaration of its own; a page name that only stands for the word record is fine.
    const declaration = new RegExp(`^\\s*(?:export\\s+)?(?:interface\\s+${names}\\b|type\\s+${names}\\s*=(?!\\s*WordJson;))`, "gm");
    const forced = /as unknown as (?:WordJson|PageWord)\b/g;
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

  it("check stored words and chunks at run time", () => {
    expect(WordJsonSchema.safeParse({ word: "yes", start: 1, end: 1.2, extra: 3 }).success).toBe(true);
    expect(WordJsonSchema.safeParse({ word: "yes", start: -1, end: 1.2 }).success).toBe(false);
    const chunk = { transcriptId: "t", channelIndex: 0, chunkIndex: 2, filePath: "/c.mp3", globalStartSec: 0, globalEndSec: 5, durationSec: 5 };
    expect(AudioChunkRecordSchema.safeParse({ ...chunk, sourceFile: null, id: 7 }).success).toBe(true);
    expect(AudioChunkRecordSchema.safeParse({ ...chunk, chunkIndex: "2" }).success).toBe(false);
  });
});
