// The proofreader screen of "/transcripts/:id": loading and error screens, then the providers, the
// audio header, notices, the transcript and the places where tools and review panels mount.
import { useCallback, useEffect, useLayoutEffect, useMemo, useRef, useState, type ReactNode } from "react";
import { Link, useParams } from "react-router";
import { filePathToUrl, openAudioUrlScope } from "../../audio/audioUrl";
import { useKey, withCommand } from "../../shell/keys";
import { resetProofreaderHeader, resetToolsPanel, setProofreaderHeader, setToolsPanel } from "../../shell/stores";
import { exportBaseName, buildExportActions, type ExportSource } from "./exports";
import { AudioSyncProvider, useAudioSync } from "../../audio/AudioSyncProvider";
import { StickyProofreaderHeader } from "../../audio/StickyProofreaderHeader";
import { parseChannelPeaksJson } from "../../audio/listenOnly";
import { TranscriptPanel, type ParagraphText, type WordClickBlockInfo } from "../view";
import {
  ProofreaderContext,
  registeredProofreaderSlots,
  type DrawerTab,
  type ProofreaderContextValue,
  type PreviewRequest,
  type ProofreaderSlots,
  type ProofreaderHeaderExtras,
} from "./ProofreaderContext";
import {
  AUDIO_RETRY_LABEL,
  AUDIO_TIP,
  AUDIO_UNAVAILABLE_TITLE,
  IN_PROGRESS_STEP,
  LOADING_TEXT,
  NOT_FOUND,
  PROCESSING_NOTICE,
} from "./texts";
import { formatTimecode } from "./timingAdapter";
import { formatWallClock } from "../../lib/timeText";
import type { PageWord, TimeRange } from "./types";
import { useTranscriptPage, type TranscriptPageModel } from "./useTranscriptPage";
import { MixChunkFollower } from "./MixChunkFollower";
import { useAfterFirstEditor } from "./firstEditor";
import { keptFirstWordsByChannel, parseJsonField, type KeptFirstWords } from "./words";
import { mergeChannelLabels } from "../timing/channelNaming";

export function TranscriptPage({ slots }: { slots?: ProofreaderSlots } = {}) {
  const { id = "" } = useParams();
  // A fresh instance per transcript: nothing of one transcript's state reaches the next.
  return <TranscriptPageFor key={id} id={id} slots={slots ?? registeredProofreaderSlots()} />;
}

function uploadedAt(createdAt: unknown): string {
  const ms = typeof createdAt === "string" ? Date.parse(createdAt) : NaN;
  if (!Number.isFinite(ms)) return "Unknown";
  return new Date(ms).toLocaleString(undefined, { month: "short", day: "numeric", hour: "numeric", minute: "2-digit" });
}

function headerStatus(saveStatus: string, recordStatus: unknown): string {
  if (saveStatus === "saving") return "Saving";
  if (saveStatus === "error") return "Save failed";
  const s = typeof recordStatus === "string" ? recordStatus.replace(/_/g, " ").trim() : "";
  return s || "Active";
}

function currentStepLabel(stepResults: unknown): string | null {
  const list = parseJsonField(stepResults);
  if (!Array.isArray(list) || list.length === 0) return null;
  const last = list[list.length - 1] as Record<string, unknown> | null;
  const name = last?.stepName ?? last?.stepId;
  return typeof name === "string" && name ? name : null;
}

/** Paragraphs handed back by the editors: each word takes the speaker of the paragraph its start lies in. */
function applyParagraphSpeakers(words: PageWord[], paragraphs: ParagraphText[]): PageWord[] {
  if (paragraphs.length === 0) return words;
  return words.map((w) => {
    const p = paragraphs.find((x) => w.start >= x.start && w.start < x.end) ?? null;
    return p && p.speaker !== w.speaker ? { ...w, speaker: p.speaker } : w;
  });
}

function TranscriptPageFor({ id, slots }: { id: string; slots: ProofreaderSlots }) {
  // The recordings read into the page for its players go with the page. Opened before any of its
  // effects asks for an address.
  useLayoutEffect(() => openAudioUrlScope(), []);
  const m = useTranscriptPage(id);
  if (m.loading) {
    return (
      <div className="flex min-h-[60vh] flex-col items-center justify-center gap-3" data-screen="Proofreader">
        <div className="h-8 w-8 animate-spin rounded-full border-4 border-muted border-t-foreground" aria-hidden />
        <p>{LOADING_TEXT}</p>
      </div>
    );
  }
  if (m.loadError || !m.record) {
    return (
      <div className="flex min-h-[60vh] flex-col items-center justify-center gap-3" data-screen="Proofreader">
        <h1 className="text-xl font-semibold">Error</h1>
        <p>{m.loadError ?? NOT_FOUND}</p>
        <Link to="/transcripts" className="underline">
          Back to Transcripts
        </Link>
      </div>
    );
  }
  const page = (
    <AudioSyncProvider key={id || "proofreader"}>
      <Proofreader m={m} slots={slots} />
    </AudioSyncProvider>
  );
  return slots.wrapPage ? <>{slots.wrapPage(page)}</> : page;
}

const noHeaderExtras = (): ProofreaderHeaderExtras => ({});

function Proofreader({ m, slots }: { m: TranscriptPageModel; slots: ProofreaderSlots }) {
  const useHeaderExtras = slots.useHeaderProps ?? noHeaderExtras;
  const headerExtras = useHeaderExtras();
  const sync = useAudioSync();
  const record = m.record!;
  const [drawer, setDrawer] = useState<{ open: boolean; tab: DrawerTab }>({ open: false, tab: "session" });
  const [paletteOpen, setPaletteOpen] = useState(false);
  const [insightsOpen, setInsightsOpen] = useState(false);
  const [laserOn, setLaserOn] = useState(false);
  const [mixerExpanded, setMixerExpanded] = useState(false);
  const anchor = useRef<number | null>(null);
  m.pausePlayhead.current = () => sync.pause("save");
  const transcriptBox = useRef<HTMLDivElement>(null);
  useAfterFirstEditor(transcriptBox, m.words.length > 0, m.startMedia, m.mediaReady);

  const scheduled = m.scheduledStartAt;
  const toLocal = useCallback((s: number) => formatWallClock(s, scheduled), [scheduled]);

  // Header store: title, duration, upload time, status and the export menu.
  const exportSource = useRef<() => ExportSource>(() => ({}) as ExportSource);
  exportSource.current = () => ({
    transcriptId: m.id,
    words: m.words,
    paragraphs: m.speakerParagraphs,
    labelOf: m.labelOf,
    baseName: exportBaseName(record.filename, m.audioChunks, m.scheduledStartAt),
    template: m.template,
  });
  const exportActions = useMemo(() => buildExportActions(() => exportSource.current()), []);
  useEffect(() => {
    const d = typeof record.duration === "number" && record.duration > 0 ? formatTimecode(record.duration) : "--:--";
    setProofreaderHeader({
      title: (record.filename ?? "").trim() || "Proofreader",
      duration: d,
      uploadedAt: uploadedAt(record.createdAt),
      status: headerStatus(m.saveStatus, record.status),
      exportMenuLabel: "Export",
      exportActions,
    });
  }, [record, m.saveStatus, exportActions]);
  useEffect(() => {
    setToolsPanel({
      available: true,
      open: drawer.open,
      tab: drawer.tab,
      setOpen: (open) => setDrawer((d) => ({ ...d, open })),
      setTab: (tab) => setDrawer((d) => ({ ...d, tab })),
      panel: null,
      filename: record.filename ?? null,
    });
  }, [drawer, record.filename]);
  useEffect(
    () => () => {
      resetProofreaderHeader();
      resetToolsPanel();
    },
    [],
  );

  // Cmd/Ctrl+K toggles the palette, except while typing.
  useKey({ order: "last", keyTest: (e) => withCommand(e) && e.key.toLowerCase() === "k", perform: () => setPaletteOpen((o) => !o) });

  const onWordClick = useCallback(
    (event: MouseEvent, start: number, end: number, block?: WordClickBlockInfo) => {
      const shiftKey = event.shiftKey;
      const a = Math.min(start, end);
      const b = Math.max(start, end);
      if (shiftKey) {
        const sel = sync.selection;
        if (sel && sel.end > sel.start) {
          const next = { start: Math.min(sel.start, a), end: Math.max(sel.end, b) };
          sync.setSelection(next, "text");
          anchor.current = next.start;
        } else if (anchor.current !== null) {
          sync.setSelection({ start: Math.min(anchor.current, a), end: Math.max(anchor.current, b) }, "text");
        } else {
          sync.setSelection({ start: a, end: b }, "text");
          anchor.current = a;
        }
        return;
      }
      anchor.current = null;
      sync.setSelection(null, "text");
      if (block) {
        const target = Number.isFinite(block.blockFirstWordStart) ? block.blockFirstWordStart : a;
        sync.seek(Math.max(0, target - 0.2), "text-block-anchor");
      } else sync.seek(Math.max(0, a - 0.2), "text");
    },
    [sync],
  );

  const [preview, setPreview] = useState<PreviewRequest | null>(null);
  const openSelectionPreview = useCallback(
    async ({ range, anchor: at }: { range: TimeRange; anchor?: unknown }) => {
      const s = Number.isFinite(range.start) ? range.start : 0;
      const e = Number.isFinite(range.end) ? range.end : s;
      const from = Math.max(0, Math.min(s, e));
      const to = Math.max(from + 0.05, Math.max(s, e));
      const raw = (m.channelFiles.allMixPath || (typeof record.fileUrl === "string" ? record.fileUrl : "")).replace(/^file:\/\//, "");
      if (!raw) return;
      try {
        const src = await filePathToUrl(raw);
        if (src) setPreview({ src, range: { from, to }, anchor: at, mixPeaks: m.peaks });
      } catch {
        // Not playable: nothing opens.
      }
    },
    [m.channelFiles.allMixPath, record.fileUrl, m.peaks],
  );

  const ctx: ProofreaderContextValue = {
    state: {
      transcriptId: m.id,
      transcript: record,
      words: m.words,
      lastSavedWords: m.lastSavedWords,
      speakerParagraphs: m.speakerParagraphs,
      checkpoints: m.checkpoints,
      alternatives: m.alternatives,
      selections: m.selections,
      notes: m.notes,
      scheduledStartAt: m.scheduledStartAt,
      playbackRate: m.playbackRate,
      channelConfig: m.channelConfig,
      channelFiles: m.channelFiles,
      isMultiChannel: m.isMultiChannel,
      audioChunks: m.audioChunks,
      audioSrc: m.audioSrc,
      audioError: m.audioError,
      peaks: m.peaks,
      waveformError: m.waveformError,
      duration: m.duration,
      saveStatus: m.saveStatus,
      saveStatusLine: m.saveStatusLine,
      lastSavedAt: m.lastSavedAt,
      drawer,
      commandPaletteOpen: paletteOpen,
      insightsOpen,
      laserOn,
      mixerExpanded,
      promptRetranscribeAfterVolumeSave: m.promptAfterVolume,
      pendingVolumeReport: m.pendingVolumeReport,
      audioElement: m.audioElement,
      volumeOffer: m.volumeOffer,
      previewRequest: preview,
      waveformSnapshot: m.waveformSnapshot,
    },
    actions: {
      setLocalWords: m.setLocalWords,
      saveWords: m.saveWords,
      writeWordsDirect: m.writeWordsDirect,
      setCheckpoints: m.setCheckpoints,
      setSelections: m.setSelections,
      addCheckpoint: m.addCheckpoint,
      setAlternatives: m.setAlternatives,
      setNotes: m.setNotes,
      setScheduledStart: m.setScheduledStart,
      setPlaybackRate: m.setPlaybackRate,
      changeChannelConfig: m.changeChannelConfig,
      setDrawer,
      setCommandPaletteOpen: setPaletteOpen,
      setInsightsOpen,
      setLaserOn,
      setMixerExpanded,
      setPromptRetranscribeAfterVolumeSave: m.setPromptAfterVolume,
      retryAudio: m.retryAudio,
      retryWaveform: m.retryWaveform,
      reloadTranscript: m.reloadTranscript,
      speakerLabelForWord: m.labelOf,
      audioTimeToLocalTime: toLocal,
      openSelectionPreview,
      onChannelVolumeCommit: m.onChannelVolumeCommit,
      clearVolumeOffer: () => m.setVolumeOffer(null),
      closeSelectionPreview: () => setPreview(null),
      isCurrent: m.isCurrent,
    },
  };

  const processing = !!record.status && !["COMPLETED", "ERROR"].includes(String(record.status).toUpperCase());
  const step = currentStepLabel(record.stepResults);
  const percent = typeof record.progressPercent === "number" ? (record.progressPercent as number) : null;
  const chunk = m.mixChunks[m.chunkIndex];
  const enabledChannels = useMemo(() => {
    const rows = m.channelConfig;
    if (rows.length === 0 || rows.every((r) => r.enabled)) return null;
    return new Set(rows.filter((r) => r.enabled).map((r) => r.index));
  }, [m.channelConfig]);
  // A channel still under its default name shows the speaker who dominates it in the words.
  const suggestedLabels = m.suggestedSpeakers;
  const channelLabels = useMemo(() => {
    const configured: (string | null)[] = [];
    for (const r of m.channelConfig) {
      const label = r.label.trim();
      configured[r.index] = label && label !== `Channel ${r.index + 1}` ? label : null;
    }
    return mergeChannelLabels(Array.from(configured, (l) => l ?? null), suggestedLabels);
  }, [m.channelConfig, suggestedLabels]);
  // The same object across saves that leave the channels' first words alone: the header is not
  // drawn again for them.
  const keptFirst = useRef<KeptFirstWords | null>(null);
  const firstWords = useMemo(() => (keptFirst.current = keptFirstWordsByChannel(keptFirst.current, m.words)).out, [m.words]);
  const channelPeaks = useMemo(() => parseChannelPeaksJson(m.channelPeaks), [m.channelPeaks]);
  const hasChunks = m.mixChunks.length > 0;

  const panel: ReactNode = (
    <TranscriptPanel
      words={m.words}
      setLocalWords={(w) => m.setLocalWords(w)}
      onWordsChange={(w) => m.saveWords(w).catch(() => {})}
      saving={m.saveStatus === "saving"}
      onTyping={m.noteTyping}
      speakerParagraphs={m.speakerParagraphs}
      setLocalParagraphs={(p: ParagraphText[]) => m.setLocalWords(applyParagraphSpeakers(m.words, p))}
      onParagraphsChange={(p: ParagraphText[]) => m.saveWords(applyParagraphSpeakers(m.words, p)).catch(() => {})}
      enabledChannelIndices={enabledChannels}
      listenTrailEnabled={headerExtras.listenTrailEnabled}
      showWordTimings={headerExtras.showWordTimings}
      linkWaveformToVisibleTranscript={headerExtras.linkWaveformToVisibleTranscript}
      onWordClick={onWordClick}
      channelLabels={channelLabels}
      alternatives={m.alternatives}
      onSpeakerRenameFromTranscript={m.renameSpeakerFromTranscript}
      hideUnifiedParagraphToolbar
    />
  );

  return (
    <ProofreaderContext.Provider value={ctx}>
      <div className="flex min-h-full flex-col" data-screen="Proofreader" data-transcript-id={m.id}>
        {hasChunks && (
          <MixChunkFollower
            key={m.id || "mix"}
            chunks={m.mixChunks}
            audio={m.audioElement}
            currentIndex={m.chunkIndex}
            onIndex={m.setChunkIndex}
          />
        )}
        {slots.hotkeys}
        {m.audioError && (
          <div role="alert" className="m-3 rounded border border-amber-400 bg-amber-50 p-3 text-sm text-amber-900" data-testid="audio-unavailable">
            <p className="font-semibold">{AUDIO_UNAVAILABLE_TITLE}</p>
            <p>{m.audioError}</p>
            <button type="button" className="mt-2 rounded border px-2 py-1" onClick={() => void m.retryAudio()}>
              {AUDIO_RETRY_LABEL}
            </button>
            <p className="mt-2 text-xs">{AUDIO_TIP}</p>
          </div>
        )}
        <StickyProofreaderHeader
          compactBar={false}
          audioSrc={m.audioSrc}
          filename={record.filename}
          playbackRate={m.playbackRate}
          onPlaybackRateChange={m.setPlaybackRate}
          onAudioRef={m.setAudioElement}
          scheduledStartAt={m.scheduledStartAt}
          onScheduledStartChange={m.setScheduledStart}
          duration={m.duration ?? undefined}
          channelConfig={m.channelConfig}
          onChannelConfigChange={(rows) => m.changeChannelConfig(rows)}
          initialChannelConfig={m.initialChannelConfig}
          channelFiles={m.channelFiles}
          channelPeaks={channelPeaks}
          peaks={m.peaks}
          firstWordsByChannel={firstWords}
          timeOffset={hasChunks ? chunk?.globalStartSec : undefined}
          onEndedChunk={hasChunks ? () => void m.onEndedChunk() : undefined}
          totalDurationSec={m.chunkTotal > 0 ? m.chunkTotal : undefined}
          onBeforePlay={m.onBeforePlay}
          transcript={record}
          audioChunks={m.audioChunks.length ? m.audioChunks : null}
          mixerExpanded={mixerExpanded}
          onMixerExpandedChange={setMixerExpanded}
          commandPaletteOpen={paletteOpen}
          transcriptSaveStatusLine={m.saveStatusLine}
          onChannelVolumeCommit={m.onChannelVolumeCommit}
          channelVolumeSeries={m.channelVolumeSeries}
          volumeHintDurationSec={m.duration ?? m.wordDuration}
          onRetranscribeSelection={slots.onRetranscribeSelection}
          onCompositeWaveformDebug={m.setWaveformSnapshot}
          mediaHeld={!m.mediaReady}
          beforePlayerStart={m.afterSaves}
          {...headerExtras}
        />
        {drawer.open && slots.toolsDrawer}
        {slots.volumePrompt}
        {slots.channelNamingGate}
        {slots.commandPalette}
        {slots.laserPointer}
        {preview && slots.selectionPreview}
        {slots.matterPanel}
        {slots.insightsDrawer}
        <main className="flex-1">
          {processing && (
            <div className="sticky top-0 z-10 flex items-center gap-3 border-b bg-background px-4 py-2 text-sm" data-testid="progress-strip">
              <div className="h-4 w-4 animate-spin rounded-full border-2 border-muted border-t-foreground" aria-hidden />
              <span>Current step: {step ?? IN_PROGRESS_STEP}</span>
              {percent !== null && <span>{Math.round(percent)}%</span>}
              <div className="h-2 flex-1 rounded bg-muted">
                <div className="h-2 rounded bg-foreground" style={{ width: `${percent === null ? 0 : Math.min(100, Math.max(0, percent))}%` }} />
              </div>
            </div>
          )}
          <div ref={transcriptBox} className="mx-auto w-full max-w-4xl px-4 py-4">
            {processing && (
              <p className="mb-3 text-sm text-muted-foreground" data-testid="processing-notice">
                {PROCESSING_NOTICE}
                {step ? ` (${step})` : ""}
              </p>
            )}
            {slots.wrapTranscript ? slots.wrapTranscript(panel) : panel}
          </div>
        </main>
        {slots.alternativeToast}
        {slots.recordingTimePrompt}
      </div>
    </ProofreaderContext.Provider>
  );
}
