// Maps a time on the recording's global clock to the chunk file and local time that hold it.
import { useMemo } from "react";
import type { AudioChunkRecord } from "../api/types";

export interface ChunkHit {
  chunk: AudioChunkRecord;
  localTime: number;
  chunkIndex: number;
}

export interface AudioChunkIndex {
  chunksByChannel: Map<number, AudioChunkRecord[]>;
  mixChunks: AudioChunkRecord[];
  totalDurationSec: number;
  getChunkAt(time: number, channel: number): ChunkHit | null;
  getMixChunkAt(time: number): ChunkHit | null;
  getNextChunk(channel: number, chunkIndex: number): AudioChunkRecord | null;
}

function lookup(list: AudioChunkRecord[] | undefined, time: number): ChunkHit | null {
  if (!list || list.length === 0 || !Number.isFinite(time)) return null;
  for (const c of list) {
    if (c.globalStartSec <= time && time < c.globalEndSec) {
      return { chunk: c, localTime: time - c.globalStartSec, chunkIndex: c.chunkIndex };
    }
  }
  const last = list[list.length - 1];
  if (time >= last.globalEndSec) {
    return { chunk: last, localTime: Math.min(time - last.globalStartSec, last.durationSec), chunkIndex: last.chunkIndex };
  }
  return null;
}

export function buildAudioChunkIndex(chunks: AudioChunkRecord[] | null | undefined): AudioChunkIndex {
  const chunksByChannel = new Map<number, AudioChunkRecord[]>();
  const mixChunks: AudioChunkRecord[] = [];
  let totalDurationSec = 0;
  for (const c of chunks ?? []) {
    if (c.channelIndex === -1) mixChunks.push(c);
    else {
      const list = chunksByChannel.get(c.channelIndex) ?? [];
      list.push(c);
      chunksByChannel.set(c.channelIndex, list);
    }
    if (c.globalEndSec > totalDurationSec) totalDurationSec = c.globalEndSec;
  }
  const byIndex = (a: AudioChunkRecord, b: AudioChunkRecord) => a.chunkIndex - b.chunkIndex;
  mixChunks.sort(byIndex);
  for (const list of chunksByChannel.values()) list.sort(byIndex);
  const listOf = (channel: number) => (channel === -1 ? mixChunks : chunksByChannel.get(channel));
  return {
    chunksByChannel,
    mixChunks,
    totalDurationSec,
    getChunkAt: (time, channel) => lookup(listOf(channel), time),
    getMixChunkAt: (time) => lookup(mixChunks, time),
    getNextChunk: (channel, chunkIndex) => listOf(channel)?.find((c) => c.chunkIndex === chunkIndex + 1) ?? null,
  };
}

export function useAudioChunkIndex(chunks: AudioChunkRecord[] | null | undefined): AudioChunkIndex {
  return useMemo(() => buildAudioChunkIndex(chunks), [chunks]);
}
