// Transcription inside the page: one channel file, or one time range of a recording.
import { extractAudioSegment } from "../api/audio";
import { getFileSize } from "../api/files";
import type { AudioLocation, WordJson } from "../api/types";
import { baseName } from "../lib/paths";
import type { StepInput, StepOutput } from "./records";

export interface TranscriptionStepModule {
  WhisperXTranscriptionStep: new () => { run(input: StepInput<AudioLocation>): Promise<StepOutput<WordJson[] | unknown>> };
  createStepInput<T>(data: T, options: { executionId: string }): StepInput<T>;
}

export type TranscriptionStepLoader = () => Promise<TranscriptionStepModule>;

// The recognition step is loaded on first use, so the start-up bundle does not carry it.
const loadTranscriptionStep: TranscriptionStepLoader = async () => {
  const engine = await import("./engine");
  return { WhisperXTranscriptionStep: engine.WhisperXTranscriptionStep, createStepInput: engine.createStepInput };
};

export async function transcribeChannelFile(filePath: string, loadStep: TranscriptionStepLoader = loadTranscriptionStep): Promise<WordJson[]> {
  const mod = await loadStep();
  const fileName = baseName(filePath) || "channel.wav";
  const fileSize = Math.max(1, Number(await getFileSize(filePath)) || 0);
  const location: AudioLocation = { filePath, fileName, fileSize, format: "wav", createdAt: new Date().toISOString() };
  const input = mod.createStepInput(location, { executionId: `boost_${Date.now()}` });
  const out = await new mod.WhisperXTranscriptionStep().run(input);
  if (typeof out?.error === "string" && out.error) throw new Error(out.error);
  return Array.isArray(out?.data) ? (out.data as WordJson[]) : [];
}

export async function transcribeSegment(
  filePath: string,
  start: number,
  end: number,
  loadStep: TranscriptionStepLoader = loadTranscriptionStep,
): Promise<WordJson[]> {
  const s = Math.max(0, start);
  const e = Math.max(s, end);
  if (e <= s) return [];
  const cut = await extractAudioSegment(filePath, s, e);
  const words = await transcribeChannelFile(cut, loadStep);
  return words.map((w) => {
    const ws = typeof w.start === "number" ? w.start : 0;
    const we = typeof w.end === "number" ? w.end : ws;
    return { ...w, start: ws + s, end: we + s };
  });
}
