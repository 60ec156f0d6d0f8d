// The listen-only screen of a recording without a transcript: the fitting player, checkpoints and the recording's facts.
import { useCallback, useEffect, useLayoutEffect, useMemo, useRef, useState } from "react";
import { Link, useNavigate, useParams } from "react-router";
import { computeAndSaveAllChannelPeaks, computeAndSaveWaveformPeaks, getWaveformPeaks } from "../api/peaks";
import { getTranscript, updateTranscriptReviewMetadata } from "../api/transcripts";
import type { TranscriptRecord } from "../api/types";
import { FileFormatBadge } from "../library/FileFormatBadge";
import { hasUsablePeaks, pickDecodableAudioPath, toFloatPeaks as libraryFloatPeaks } from "../library/readiness";
import { DirectTrmPlaybackNotice } from "../review/DirectTrmPlaybackNotice";
import { InsightsDrawer } from "../review/InsightsDrawer";
import type { SavedSelection } from "../review/insights";
import { TrmMetadataPanel } from "../review/TrmMetadataPanel";
import { filePathToUrl, openAudioUrlScope } from "./audioUrl";
import { AudioSelectionPlayer } from "./AudioSelectionPlayer";
import { AudioSyncProvider, useAudioSync } from "./AudioSyncProvider";
import {
  formatAudioDuration,
  insertCheckpoint,
  newCheckpointId,
  parseChannelPeaksJson,
  parseCheckpoints,
  reviewPatch,
  type Checkpoint,
} from "./listenOnly";
import { MultiTrackPlayer } from "./MultiTrackPlayer";
import { ListenOnlyPlayhead, ListenOnlyRecordingTime } from "./ListenOnlyReview";
import { isTrmPath, parseChannelFiles } from "./playableAudio";
import { formatWallClock } from "../lib/timeText";
import { LOADING_AUDIO } from "./texts";
import { TrmChannelPlayer, type AudioElementLike } from "./TrmChannelPlayer";
import { toFloatPeaks, type PeaksData } from "./waveformGeometry";

function ErrorScreen({ text }: { text: string }) {
  return (
    <div className="p-6">
      <h1 className="text-lg font-semibold">Error</h1>
      <p>{text}</p>
      <Link to="/transcripts">Back to List</Link>
    </div>
  );
}

export function AudioPlayerPage() {
  const { id = "" } = useParams();
  return (
    <AudioSyncProvider key={id}>
      <AudioPlayerScreen id={id} />
    </AudioSyncProvider>
  );
}

function AudioPlayerScreen({ id }: { id: string }) {
  // The recordings read into the page for its players go with the screen.
  useLayoutEffect(() => openAudioUrlScope(), []);
  const navigate = useNavigate();
  const sync = useAudioSync();
  const [loading, setLoading] = useState(true);
  const [error, setError] = useState<string | null>(null);
  const [transcript, setTranscript] = useState<TranscriptRecord | null>(null);
  const [checkpoints, setCheckpoints] = useState<Checkpoint[]>([]);
  const [scheduledStartAt, setScheduledStartAt] = useState<string | null>(null);
  const [audioUrl, setAudioUrl] = useState<string | null>(null);
  const [mixPeaks, setMixPeaks] = useState<PeaksData | null>(null);
  const [position, setPosition] = useState(0);
  const [trmTime, setTrmTime] = useState(0);
  const [insightsOpen, setInsightsOpen] = useState(false);
  // Selections made here are not stored; the drawer lists them for this visit.
  const [selections, setSelections] = useState<SavedSelection[]>([]);
  const trmElement = useRef<AudioElementLike | null>(null);
  const channelPeaksDone = useRef(false);
  const current = useRef({ checkpoints, scheduledStartAt });
  current.current = { checkpoints, scheduledStartAt };

  useEffect(() => {
    let cancelled = false;
    setLoading(true);
    setError(null);
    channelPeaksDone.current = false;
    (async () => {
      try {
        const t = await getTranscript(id);
        if (cancelled) return;
        if (!t) {
          setError("Audio file not found");
          return;
        }
        setTranscript(t);
        setCheckpoints(parseCheckpoints(t.checkpointsJson));
        setScheduledStartAt(typeof t.scheduledStartAt === "string" ? t.scheduledStartAt : null);
      } catch (e) {
        console.error("Failed to load audio file", e);
        if (!cancelled) setError("Failed to load audio file");
      } finally {
        if (!cancelled) setLoading(false);
      }
    })();
    return () => {
      cancelled = true;
    };
  }, [id]);

  const fileUrl = typeof transcript?.fileUrl === "string" ? transcript.fileUrl : "";
  useEffect(() => {
    if (!fileUrl) return;
    let cancelled = false;
    filePathToUrl(fileUrl)
      .then((u) => !cancelled && setAudioUrl(u))
      .catch((e) => console.warn("Failed to resolve audio url", e));
    return () => {
      cancelled = true;
    };
  }, [fileUrl]);

  // Mix peaks: saved ones, or computed for a decodable file.
  const transcriptId = transcript?.id;
  useEffect(() => {
    if (!transcript) return;
    let cancelled = false;
    (async () => {
      try {
        const saved = await getWaveformPeaks(transcript.id);
        if (cancelled) return;
        if (hasUsablePeaks(saved)) {
          setMixPeaks(libraryFloatPeaks(saved));
          return;
        }
        const path = pickDecodableAudioPath(transcript);
        if (!path) return;
        try {
          const p = await computeAndSaveWaveformPeaks(transcript.id, path, 4000);
          if (!cancelled && p.min.length) setMixPeaks(toFloatPeaks(p));
        } catch (e) {
          console.warn("Failed to compute waveform peaks", e);
        }
      } catch (e) {
        console.warn("Failed to load waveform peaks", e);
      }
    })();
    return () => {
      cancelled = true;
    };
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [transcriptId]);

  const channelFiles = useMemo(() => parseChannelFiles(transcript?.channelFiles), [transcript?.channelFiles]);
  const channelPaths = channelFiles?.channelPaths ?? [];
  const savedChannelPeaks = useMemo(() => parseChannelPeaksJson(transcript?.channelPeaksJson), [transcript?.channelPeaksJson]);
  useEffect(() => {
    if (!transcript || channelPeaksDone.current || !channelPaths.length) return;
    if (Object.keys(savedChannelPeaks).length >= channelPaths.length) return;
    channelPeaksDone.current = true;
    let cancelled = false;
    (async () => {
      try {
        await computeAndSaveAllChannelPeaks(transcript.id, channelPaths, 1500);
        const again = await getTranscript(transcript.id);
        if (!cancelled && again) setTranscript(again);
      } catch (e) {
        console.warn("Channel peaks compute failed:", e);
      }
    })();
    return () => {
      cancelled = true;
    };
  }, [transcript, channelPaths, savedChannelPeaks]);
  const floatChannelPeaks = useMemo(() => {
    const out: Record<number, PeaksData> = {};
    for (const [k, v] of Object.entries(savedChannelPeaks)) out[Number(k)] = toFloatPeaks(v);
    return out;
  }, [savedChannelPeaks]);

  const persist = useCallback(
    async (next: { checkpoints: Checkpoint[]; scheduledStartAt: string | null }, what: "checkpoints" | "start") => {
      if (!transcript) return;
      try {
        await updateTranscriptReviewMetadata(transcript.id, reviewPatch(transcript, next));
      } catch (e) {
        console.warn(what === "checkpoints" ? "Failed to persist checkpoints" : "Failed to persist scheduledStartAt", e);
      }
    },
    [transcript],
  );
  const changeCheckpoints = (list: Checkpoint[]) => {
    setCheckpoints(list);
    current.current = { ...current.current, checkpoints: list };
    void persist({ checkpoints: list, scheduledStartAt: current.current.scheduledStartAt }, "checkpoints");
  };
  const addCheckpoint = (time: number, note?: string) => {
    const cp: Checkpoint = { id: newCheckpointId(), time };
    if (note) cp.note = note;
    changeCheckpoints(insertCheckpoint(current.current.checkpoints, cp));
  };
  const acceptStart = (iso: string) => {
    setScheduledStartAt(iso);
    current.current = { ...current.current, scheduledStartAt: iso };
    void persist({ checkpoints: current.current.checkpoints, scheduledStartAt: iso }, "start");
  };
  // The recorder player and the multi-track player keep their own clocks; a drawer jump moves them too.
  const jumpPlayers = useCallback((t: number) => {
    if (trmElement.current) trmElement.current.currentTime = t;
    setPosition(t);
  }, []);

  const wall = useCallback((t: number) => formatWallClock(t, scheduledStartAt), [scheduledStartAt]);

  if (loading) {
    return (
      <div className="flex items-center gap-2 p-6">
        <span className="inline-block animate-spin">◌</span>
        {LOADING_AUDIO}
      </div>
    );
  }
  if (error || !transcript) return <ErrorScreen text={error ?? "Audio file not found"} />;

  const recorder = isTrmPath(fileUrl);
  const duration = typeof transcript.duration === "number" ? transcript.duration : 0;
  const durationText = formatAudioDuration(transcript.duration);
  const created = transcript.createdAt ? new Date(transcript.createdAt) : null;

  return (
    <ListenOnlyPlayhead onJump={jumpPlayers}>
      <InsightsDrawer
        open={insightsOpen}
        onToggle={() => setInsightsOpen((o) => !o)}
        showTrigger={false}
        checkpoints={checkpoints}
        onCheckpointsChange={changeCheckpoints}
        selections={selections}
        onSelectionsChange={setSelections}
        audioTimeToLocalTime={wall}
      />
      <div className="flex flex-col gap-4 p-4" data-audio-player-page>
        <div className="flex items-center gap-3">
          <h1 className="text-xl font-semibold">{transcript.filename || "Audio Player"}</h1>
          <FileFormatBadge filepath={fileUrl} />
          <button type="button" className="ml-auto" onClick={() => setInsightsOpen((o) => !o)}>
            {insightsOpen ? "Hide Insights" : "Show Insights"}
          </button>
          <button type="button" onClick={() => navigate("/transcripts")}>
            Back to List
          </button>
        </div>
        {recorder ? <DirectTrmPlaybackNotice filepath={fileUrl} /> : null}
        {channelPaths.length ? (
          <MultiTrackPlayer
            channelFiles={channelFiles!}
            currentTime={position}
            onTimeChange={setPosition}
            duration={duration}
            channelPeaks={floatChannelPeaks}
          />
        ) : recorder ? (
          <TrmChannelPlayer
            trmFilePath={fileUrl}
            currentTime={trmTime}
            onTimeChange={setTrmTime}
            onAudioRef={(el) => {
              trmElement.current = el;
            }}
          />
        ) : audioUrl ? (
          <AudioSelectionPlayer
            audioSrc={audioUrl}
            peaks={mixPeaks}
            duration={duration || sync.duration}
            checkpoints={checkpoints}
            onAddCheckpoint={addCheckpoint}
            onTranscribeSelection={() => window.alert("To transcribe this audio, go back and process it with a transcription recipe")}
            audioTimeToLocalTime={wall}
          />
        ) : null}
        {recorder ? <TrmMetadataPanel trmFilePath={fileUrl} /> : null}
        <section className="rounded border p-3 text-sm">
          <h2 className="font-medium">Audio Information</h2>
          <div>Status: {transcript.status || "AUDIO_ONLY"}</div>
          {durationText ? <div>Duration: {durationText}</div> : null}
          <div>Created: {created && Number.isFinite(created.getTime()) ? created.toLocaleString() : "Unknown"}</div>
        </section>
        <section className="rounded border p-3 text-sm">
          <p>This audio file is in listen-only mode. To generate a transcript, you can:</p>
          <button type="button" className="underline" onClick={() => navigate("/transcripts")}>
            Upload a new copy with transcription enabled
          </button>
        </section>
      </div>
      <ListenOnlyRecordingTime filename={transcript.filename} currentStartTime={scheduledStartAt} onAccept={acceptStart} />
    </ListenOnlyPlayhead>
  );
}
