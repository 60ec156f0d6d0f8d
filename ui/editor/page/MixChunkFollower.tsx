// Keeps the audio element on the mix chunk that holds the playhead, for transcripts whose mix exists
// only as a list of chunk files.
import { useEffect, useRef } from "react";
import { filePathToUrl } from "../../audio/audioUrl";
import { chunkIndexAt } from "./audioSources";
import { useAudioSync } from "../../audio/AudioSyncProvider";
import type { AudioChunkRecord } from "./types";

export function MixChunkFollower({
  chunks,
  audio,
  currentIndex,
  onIndex,
}: {
  chunks: AudioChunkRecord[];
  audio: HTMLAudioElement | null;
  currentIndex: number;
  onIndex: (i: number) => void;
}) {
  const { currentTime } = useAudioSync();
  const loaded = useRef<string | null>(null);
  const generation = useRef(0);
  useEffect(() => {
    const i = chunkIndexAt(chunks, currentTime);
    if (i < 0) return;
    const chunk = chunks[i];
    if (chunks[currentIndex]?.filePath !== chunk.filePath) onIndex(i);
    if (!audio || loaded.current === chunk.filePath) return;
    loaded.current = chunk.filePath;
    const gen = ++generation.current;
    void filePathToUrl(chunk.filePath).then((url) => {
      if (gen !== generation.current) return;
      audio.src = url;
      const limit = Math.max(0, chunk.durationSec - 0.001);
      audio.currentTime = Math.min(limit, Math.max(0, currentTime - chunk.globalStartSec));
    });
  }, [chunks, audio, currentTime, currentIndex, onIndex]);
  return null;
}
