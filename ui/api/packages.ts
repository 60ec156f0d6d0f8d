// Service functions of .zel packages and the side files next to audio files.
import { invokeParsed } from "./bridge";
import { optionalText, text, textList } from "./schemas";

export async function readZelDataFile(audioPath: string): Promise<string | null> {
  return (await invokeParsed("read_zel_data_file", { audioPath }, optionalText)) ?? null;
}

export async function probeAdjacentZelData(paths: string[]): Promise<string | null> {
  if (paths.length === 0) return null;
  return (await invokeParsed("probe_adjacent_zel_data", { paths }, optionalText)) ?? null;
}

export async function exportTranscriptToZelPackage(transcriptId: string): Promise<string | null> {
  return (await invokeParsed("export_transcript_to_zel_package", { transcriptId }, optionalText)) ?? null;
}

export const openTranscriptFromZelPackage = (zelPath: string) =>
  invokeParsed("open_transcript_from_zel_package", { zelPath }, text);
export const takePendingZelOpenPaths = () => invokeParsed("take_pending_zel_open_paths", {}, textList);
