// Service functions of the waveform peaks: stored peaks, computed peaks and the background queue.
import { invoke, invokeParsed } from "./bridge";
import { waveformPeaks } from "./schemas";
import type { WaveformPeaks } from "./types";

export function saveWaveformPeaks(transcriptId: string, peaks: WaveformPeaks): Promise<void> {
  return invoke("save_waveform_peaks", {
    transcriptId,
    bins: peaks.bins,
    duration: peaks.duration,
    peaksMin: JSON.stringify(peaks.min),
    peaksMax: JSON.stringify(peaks.max),
  });
}

export async function getWaveformPeaks(transcriptId: string): Promise<WaveformPeaks | null> {
  return (await invokeParsed("get_waveform_peaks", { transcriptId }, waveformPeaks.nullish())) ?? null;
}

export const computeAndSaveWaveformPeaks = (transcriptId: string, filePath: string, maxBins?: number) =>
  invokeParsed("compute_and_save_waveform_peaks", { transcriptId, filePath, maxBins }, waveformPeaks);

export const enqueueWaveformPeaksForTranscript = (transcriptId: string, filePath?: string | null) =>
  invoke("enqueue_waveform_peaks_for_transcript", { transcriptId, filePath: filePath ?? null });

export const computeWaveformPeaksForChannel = (filePath: string, channelIndex: number, maxBins?: number) =>
  invokeParsed("compute_waveform_peaks_for_channel", { filePath, channelIndex, maxBins }, waveformPeaks);

export const computeStitchedWaveformPeaksForMixChunks = (
  chunkFilePaths: string[],
  channelIndex: number,
  binsPerChunk?: number,
) =>
  invokeParsed(
    "compute_stitched_waveform_peaks_for_mix_chunks",
    { chunkFilePaths, channelIndex, binsPerChunk },
    waveformPeaks,
  );

export const computeAndSaveAllChannelPeaks = (transcriptId: string, channelPaths: string[], maxBinsPerChannel?: number) =>
  invoke<void>("compute_and_save_all_channel_peaks", { transcriptId, channelPaths, maxBinsPerChannel });
