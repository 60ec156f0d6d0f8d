import { afterEach, describe, expect, it } from "vitest";
import { resetBridge } from "../api/bridge";
import { nullBridge } from "../api/nullBridge";
import { transcribeChannelFile, transcribeSegment, type TranscriptionStepLoader } from "./transcribe";

afterEach(() => {
  resetBridge();
});

describe("transcription in the page", () => {
  function stepLoader(output: unknown): { inputs: unknown[]; load: TranscriptionStepLoader } {
    const inputs: unknown[] = [];
    const load: TranscriptionStepLoader = async () => ({
      WhisperXTranscriptionStep: class {
        async run(input: unknown) {
          inputs.push(input);
          return output as never;
        }
      },
      createStepInput: (data: unknown, o: { executionId: string }) =>
        ({ data, metadata: {}, executionId: o.executionId, timestamp: 0 }) as never,
    });
    return { inputs, load };
  }

  it("transcribeSegment clamps the range, cuts without a channel and shifts the words", async () => {
    const { load } = stepLoader({ data: [{ word: "a", start: 0.5, end: 1 }, { word: "b", start: "x" }] });
    const fake = nullBridge({ extract_audio_segment: () => "/tmp/cut.wav", get_file_size: () => 0 });
    const words = await transcribeSegment("/rec.mp3", -3, 5, load);
    expect(fake.callsOf("extract_audio_segment")).toStrictEqual([{ filePath: "/rec.mp3", startSec: 0, endSec: 5 }]);
    expect(words).toStrictEqual([{ word: "a", start: 0.5, end: 1 }, { word: "b", start: 0, end: 0 }]);
    const shifted = await transcribeSegment("/rec.mp3", 10, 12, load);
    expect(shifted[0]).toStrictEqual({ word: "a", start: 10.5, end: 11 });
  });

  it("transcribeSegment with end before start cuts nothing", async () => {
    const fake = nullBridge();
    expect(await transcribeSegment("/rec.mp3", 5, 5)).toStrictEqual([]);
    expect(await transcribeSegment("/rec.mp3", 5, 2)).toStrictEqual([]);
    expect(fake.calls).toHaveLength(0);
  });

  it("transcribeChannelFile builds a wav location and turns the step's error into the failure", async () => {
    const { inputs, load } = stepLoader({ error: "Replicate token not configured in settings" });
    nullBridge({ get_file_size: () => 0 });
    await expect(transcribeChannelFile("C:\\rec\\ch1.wav", load)).rejects.toThrow("Replicate token not configured in settings");
    expect((inputs[0] as { data: unknown }).data).toMatchObject({ filePath: "C:\\rec\\ch1.wav", fileName: "ch1.wav", fileSize: 1, format: "wav" });
    expect((inputs[0] as { executionId: string }).executionId).toMatch(/^boost_\d+$/);
    expect(await transcribeChannelFile("/dir/", stepLoader({ data: "not a list" }).load)).toStrictEqual([]);
  });
});
