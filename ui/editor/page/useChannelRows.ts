// The page's channel rows: their labels and the speaker renames that go with them, and the write of
// the rows (with the volume offer that follows a changed gain).
import { useCallback, useEffect, useMemo, useRef, useState } from "react";
import { updateTranscriptChannelConfig } from "../../api/transcripts";
import { dominantSpeakerByChannel } from "../timing/channelNaming";
import { autoNameChannels, propagateChannelLabels, renameSpeaker, type RenameRequest } from "../tools/pageActions";
import type { VolumeOffer } from "./ProofreaderContext";
import { LOG_TAG } from "./texts";
import type { ChannelConfigRow, PageWord, VolumeReport } from "./types";
import { isFinal, parseChannelConfig, type PageRecord, type WordState } from "./usePageRecord";
import { changedRun, sameInRun } from "./words";

const CHANNEL_CONFIG_MS = 400;
const DOMINANCE_FIELDS = ["channel", "speaker", "start", "end"] as const;
const VOLUME_HINT_MS = 7000;

type WriteWords = (list: PageWord[], failureLog: string) => Promise<void>;

export function useChannelLabels(isSample: boolean, page: PageRecord, ws: WordState, writeWordsDirect: WriteWords) {
  const { record } = page;
  const { words, wordsRef } = ws;
  const [channelConfig, setChannelConfig] = useState<ChannelConfigRow[]>([]);
  const channelConfigRef = useRef(channelConfig);
  channelConfigRef.current = channelConfig;
  /** New channel rows; words of a channel whose label changed take the label as speaker, written at once. */
  const changeChannelConfig = useCallback(
    (rows: ChannelConfigRow[]) => {
      const before = channelConfigRef.current;
      channelConfigRef.current = rows;
      setChannelConfig(rows);
      if (before.length === 0 || wordsRef.current.length === 0) return;
      const next = propagateChannelLabels(wordsRef.current, before, rows);
      if (next) void writeWordsDirect(next, `${LOG_TAG} Failed to persist speaker rename`);
    },
    // eslint-disable-next-line react-hooks/exhaustive-deps
    [writeWordsDirect],
  );
  const renameSpeakerFromTranscript = useCallback(
    (req: RenameRequest) => {
      if (!req.newLabel.trim() || wordsRef.current.length === 0) return;
      const out = renameSpeaker(wordsRef.current, channelConfigRef.current, req);
      if (!out) return;
      if (out.channels) {
        channelConfigRef.current = out.channels as ChannelConfigRow[];
        setChannelConfig(out.channels as ChannelConfigRow[]);
      }
      const log = req.scope === "segment" ? "Failed to persist segment speaker rename" : "Failed to persist global speaker rename";
      void writeWordsDirect(out.words, `${LOG_TAG} ${log}`);
    },
    // eslint-disable-next-line react-hooks/exhaustive-deps
    [writeWordsDirect],
  );
  // Channels still under a default name take the speaker who dominates them, once the pipeline is done
  // with the words (a rename writes the words, which must not race the pipeline's own writes).
  // One pass over the words per change, for this and for the labels the page shows.
  // A retyped word keeps its channel, speaker and times, which are all this reads: the sums and
  // so the answer are then the ones already worked out.
  const suggested = useRef<{ words: PageWord[]; out: (string | null)[] } | null>(null);
  const suggestedSpeakers = useMemo(() => {
    const prev = suggested.current;
    const run = prev ? changedRun(prev.words, words) : null;
    const out = prev && (!run || sameInRun(prev.words, words, run, DOMINANCE_FIELDS)) ? prev.out : dominantSpeakerByChannel(words);
    suggested.current = { words, out };
    return out;
  }, [words]);
  const finished = isFinal(record?.status);
  useEffect(() => {
    if (!finished || isSample || channelConfig.length === 0 || words.length === 0) return;
    const byIndex: Record<number, string | undefined> = {};
    suggestedSpeakers.forEach((s, i) => {
      if (s) byIndex[i] = s;
    });
    const next = autoNameChannels(channelConfig, byIndex);
    if (next) changeChannelConfig(next as ChannelConfigRow[]);
  }, [finished, isSample, channelConfig, words, suggestedSpeakers, changeChannelConfig]);

  return { channelConfig, setChannelConfig, changeChannelConfig, renameSpeakerFromTranscript, suggestedSpeakers };
}

const configKey = (rows: ChannelConfigRow[], on: boolean) => `${JSON.stringify(rows)}|${on}`;

export function useChannelConfigWrite(id: string, isSample: boolean, page: PageRecord, channelConfig: ChannelConfigRow[]) {
  const { record, alive } = page;
  const [promptAfterVolume, setPromptAfterVolume] = useState(true);
  const [volumeOffer, setVolumeOffer] = useState<VolumeOffer | null>(null);
  const pendingVolume = useRef<VolumeReport | null>(null);
  const writtenConfig = useRef<string | null>(null);
  useEffect(() => {
    if (record && writtenConfig.current === null) writtenConfig.current = configKey(parseChannelConfig(record), promptAfterVolume);
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [record]);
  useEffect(() => {
    if (isSample || !record || channelConfig.length === 0) return;
    const key = configKey(channelConfig, promptAfterVolume);
    if (key === writtenConfig.current) return;
    const timer = setTimeout(() => {
      updateTranscriptChannelConfig(id, JSON.stringify(channelConfig))
        .then(() => {
          if (!alive.current) return;
          writtenConfig.current = key;
          const report = pendingVolume.current;
          pendingVolume.current = null;
          if (report && promptAfterVolume) {
            const row = channelConfig.find((r) => r.index === report.channelIndex);
            setVolumeOffer({
              kind: report.deltaPercent >= 40 ? "prompt" : "hint",
              channelIndex: report.channelIndex,
              channelLabel: row?.label || "Channel",
              gainPercent: Math.round(report.toVolume * 100),
              deltaPercent: report.deltaPercent,
            });
          }
        })
        .catch((e) => console.error(`${LOG_TAG} Failed to persist channel config`, e));
    }, CHANNEL_CONFIG_MS);
    return () => clearTimeout(timer);
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [channelConfig, id, promptAfterVolume, isSample]);
  useEffect(() => {
    if (volumeOffer?.kind !== "hint") return;
    const t = setTimeout(() => setVolumeOffer(null), VOLUME_HINT_MS);
    return () => clearTimeout(t);
  }, [volumeOffer]);
  const onChannelVolumeCommit = useCallback((report: VolumeReport) => {
    pendingVolume.current = report;
    setVolumeOffer(null);
  }, []);

  return { promptAfterVolume, setPromptAfterVolume, volumeOffer, setVolumeOffer, pendingVolume, onChannelVolumeCommit };
}
