import { describe, expect, it } from "vitest";
import type { TranscriptRecord } from "../api/types";
import { formatAudioDuration, insertCheckpoint, newCheckpointId, parseChannelPeaksJson, parseCheckpoints, reviewPatch } from "./listenOnly";
import { formatMinSec, formatShortLength } from "../lib/timeText";

describe("listen-only records", () => {
  it("reads checkpoints: text times, missing ids and notes; drops times that are not numbers", () => {
    const json = JSON.stringify([{ time: "12.5" }, { id: 7, time: 3, note: "n" }, { id: "x", time: "soon" }, { id: "z" }]);
    expect(parseCheckpoints(json, 99)).toEqual([
      { id: "cp_99", time: 12.5 },
      { id: "7", time: 3, note: "n" },
      { id: "z", time: 0 },
    ]);
    expect(parseCheckpoints("{oops")).toEqual([]);
    expect(parseCheckpoints('{"a":1}')).toEqual([]);
  });

  it("new checkpoints sort by time and get ids of the documented form", () => {
    expect(newCheckpointId(5, () => 0.5)).toMatch(/^cp_5_[0-9a-z]{5}$/);
    const list = insertCheckpoint([{ id: "a", time: 1 }, { id: "b", time: 9 }], { id: "c", time: 4 });
    expect(list.map((c) => c.id)).toEqual(["a", "c", "b"]);
  });

  it("every review update carries the current checkpoints and start with the loaded record's other fields", () => {
    const loaded = {
      id: "t",
      checkpointsJson: "[]",
      scheduledStartAt: null,
      caseTitle: "State v. X",
      reviewerStatus: "draft",
      progressPercent: 40,
      notesJson: "[1]",
      selectionHistoryJson: null,
    } as unknown as TranscriptRecord;
    const patch = reviewPatch(loaded, { checkpoints: [{ id: "a", time: 2 }], scheduledStartAt: "2024-01-01T09:00:00.000Z" });
    expect(patch).toEqual({
      caseTitle: "State v. X",
      reviewerStatus: "draft",
      progressPercent: 40,
      notesJson: "[1]",
      selectionHistoryJson: null,
      checkpointsJson: JSON.stringify([{ id: "a", time: 2 }]),
      scheduledStartAt: "2024-01-01T09:00:00.000Z",
    });
  });

  it("saved channel peaks by decimal index; lengths in short forms", () => {
    expect(Object.keys(parseChannelPeaksJson('{"0":{"min":[0],"max":[0],"duration":1},"x":{},"2":{"min":[]}}'))).toEqual(["0"]);
    expect(formatAudioDuration(125.9)).toBe("2m 5s");
    expect(formatAudioDuration(0)).toBeNull();
    expect(formatShortLength(59.94)).toBe("59.9s");
    expect(formatShortLength(61)).toBe("1m 1s");
    expect(formatMinSec(Number.NaN)).toBe("0:00");
    expect(formatMinSec(65)).toBe("1:05");
  });
});
