// The page's three re-transcription operations and the boost card's state.
import { useCallback, useRef, useState } from "react";
import { exportChannelWithGain } from "../../api/audio";
import type { WordJson } from "../../api/types";
import { transcribeChannelFile, transcribeSegment } from "../../pipeline/transcribe";
import type { AlternativeTranscription } from "./checkpoints";
import type { TimeRange } from "./playhead";
import {
  boostAndRetranscribe,
  channelLabel,
  channelRangeSource,
  mixSource,
  retranscribeRangeToAlternative,
  type ChannelFiles,
  type SpeechServices,
} from "./retranscribe";
import type { ChannelRow } from "./smartChannels";

const defaultSpeechServices: SpeechServices = { transcribeSegment, transcribeChannelFile, exportChannelWithGain };

export interface RetranscriptionInputs {
  transcriptId: string | null;
  fileUrl?: string | null;
  files: ChannelFiles;
  channels: ChannelRow[];
  getWords: () => WordJson[];
  saveWords: (words: WordJson[]) => Promise<unknown>;
  addAlternative: (alt: AlternativeTranscription) => void;
  services?: SpeechServices;
}

const messageOf = (e: unknown) => (e instanceof Error ? e.message : String(e));

export function useRetranscription(inp: RetranscriptionInputs) {
  const latest = useRef(inp);
  latest.current = inp;
  const [boostChannel, setBoostChannel] = useState(0);
  const [boostPercent, setBoostPercent] = useState(150);
  const [boostBusy, setBoostBusy] = useState(false);
  const [boostError, setBoostError] = useState<string | null>(null);
  const svc = () => latest.current.services ?? defaultSpeechServices;

  const retranscribeMixRange = useCallback(async (range: TimeRange) => {
    const i = latest.current;
    if (!i.transcriptId) return;
    try {
      const alt = await retranscribeRangeToAlternative(svc(), mixSource(i.files, i.fileUrl), range, null);
      if (alt) latest.current.addAlternative(alt);
    } catch (e) {
      console.error("Re-transcribe selection failed", e);
    }
  }, []);

  const retranscribeChannelRange = useCallback(async (n: number, range: TimeRange) => {
    const i = latest.current;
    if (!i.transcriptId) return;
    try {
      const alt = await retranscribeRangeToAlternative(svc(), channelRangeSource(i.files, n, i.fileUrl), range, {
        index: n,
        label: channelLabel(i.channels, n),
      });
      if (alt) latest.current.addAlternative(alt);
    } catch (e) {
      console.error("Re-transcribe selection for channel failed", e);
    }
  }, []);

  const boostAndRetranscribeChannel = useCallback(async (n: number, gainPercent: number) => {
    setBoostBusy(true);
    setBoostError(null);
    try {
      const next = await boostAndRetranscribe(svc(), latest.current.files, n, gainPercent, () => latest.current.getWords());
      await latest.current.saveWords(next);
      setBoostError(null);
    } catch (e) {
      setBoostError(messageOf(e));
      console.error("Boost & re-transcribe failed", e);
    } finally {
      setBoostBusy(false);
    }
  }, []);

  return {
    retranscribeMixRange,
    retranscribeChannelRange,
    boostAndRetranscribeChannel,
    boost: {
      channelIndex: boostChannel,
      setChannelIndex: setBoostChannel,
      volumePercent: boostPercent,
      setVolumePercent: setBoostPercent,
      busy: boostBusy,
      error: boostError,
    },
  };
}
