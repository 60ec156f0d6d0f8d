// Service functions of the audio tools: probing, chunk lists, channel exports, cuts and playback repair.
import { invoke, invokeParsed } from "./bridge";
import { audioChunks, playbackRepair, text } from "./schemas";
import type { AudioChunkRecord } from "./types";

export const ffprobeAudio = (filePath: string) => invoke<unknown>("ffprobe_audio", { filePath });
export const getAudioChunks = (transcriptId: string): Promise<AudioChunkRecord[]> =>
  invokeParsed("get_audio_chunks", { transcriptId }, audioChunks);
export const saveAudioChunks = (transcriptId: string, chunks: unknown[]) =>
  invoke<void>("save_audio_chunks", { transcriptId, chunks });
export const exportChannelWithGain = (filePath: string, channelIndex: number, gain: number) =>
  invokeParsed("export_channel_with_gain", { filePath, channelIndex, gain }, text);
export const remixWithChannelBoosts = (filePath: string, boosts: number[]) =>
  invokeParsed("remix_with_channel_boosts", { filePath, boosts }, text);
export const ensureTrmPlaybackAssets = (transcriptId: string) =>
  invokeParsed("ensure_trm_playback_assets", { transcriptId }, playbackRepair);

export function extractAudioSegment(filePath: string, startSec: number, endSec: number, channelIndex?: number): Promise<string> {
  const args: Record<string, unknown> = { filePath, startSec, endSec };
  if (channelIndex !== undefined && channelIndex !== null) args.channelIndex = channelIndex;
  return invokeParsed("extract_audio_segment", args, text);
}

export const splitAudioChannels = <T>(filePath: string, transcriptId: string) =>
  invoke<T>("split_audio_channels", { filePath, transcriptId });
export const concatenateAudioFiles = <T>(filePaths: string[]) => invoke<T>("concatenate_audio_files", { filePaths });
export const segmentAudioFile = <T>(filePath: string, segmentSeconds: number, transcriptId: string) =>
  invoke<T>("segment_audio_file", { filePath, segmentSeconds, transcriptId });
export const startAudioPrepJob = (filePaths: unknown[], transcriptId: string) =>
  invoke<{ jobId: string }>("start_audio_prep_job", { filePaths, transcriptId });
export const getAudioPrepJob = <T>(jobId: string) => invoke<T>("get_audio_prep_job", { jobId });
