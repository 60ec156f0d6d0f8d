// Mounts the proofreader's tools into the page: one host that owns their state, and the places they show.
import { useEffect, useMemo, useRef } from "react";
import type { WordJson } from "../../api/types";
import { formatAsQa } from "../../pipeline/llm";
import { copyTextToClipboard } from "../../lib/clipboard";
import { registerProofreaderSlots, useProofreader } from "../page/ProofreaderContext";
import { AlternativeToast } from "./AlternativeToast";
import { BoostCard } from "./BoostCard";
import { CommandPalette } from "./CommandPalette";
import { LaserPointer } from "./LaserPointer";
import {
  applySpeakerParagraphs,
  confirmWordsInRange,
  createQaActions,
  mergeParagraphSpans,
  removeProofInRange,
  renameSpeakerInRange,
  splitParagraphAt,
} from "./pageActions";
import { ParagraphActionsPanel } from "./ParagraphActionsPanel";
import { useToolsPlayhead } from "./playhead";
import { reloadPreferences, setPreference, togglePreference, usePreferences } from "./preferences";
import { ProofreaderHotkeys } from "./ProofreaderHotkeys";
import { ReferenceDiffPanel } from "./ReferenceDiffPanel";
import { channelLabel, channelOptions } from "./retranscribe";
import { registeredDrawerPanels, ToolsRuntimeStore, useToolsRuntime, type ToolsRuntime } from "./runtime";
import { SelectionContextMenu } from "./SelectionContextMenu";
import { createSmartChannelHandler } from "./smartChannels";
import {
  DebugHelp,
  drawerForAdmin,
  SessionTab,
  ToolsDrawer,
  toggleDebugDrawer,
  useAdminTools,
  useReferenceComparison,
  type ToolsTab,
} from "./ToolsDrawer";
import { useAlternatives } from "./useAlternatives";
import { useRetranscription } from "./useRetranscription";
import { offerGainPercent, VolumeChangePrompt, VolumeSavedToast } from "./VolumeChangePrompt";
import { isTrmPath } from "../../library/fileKinds";

/** Owns the tools' state for the open transcript and publishes it to the other places. */
function ToolsHost() {
  const { state, actions } = useProofreader();
  const prefs = usePreferences();
  const latest = useRef({ state, actions, prefs });
  latest.current = { state, actions, prefs };
  const getWords = () => latest.current.state.words;
  const saveWords = (w: WordJson[]) => latest.current.actions.saveWords(w);
  useEffect(() => reloadPreferences(), [state.transcriptId]);

  const alt = useAlternatives({
    transcriptId: state.transcriptId,
    alternatives: state.alternatives,
    setAlternatives: (list) => latest.current.actions.setAlternatives(list),
    getWords,
    saveWords,
  });
  const re = useRetranscription({
    transcriptId: state.transcriptId,
    fileUrl: (state.transcript as { fileUrl?: string | null }).fileUrl ?? null,
    files: state.channelFiles,
    channels: state.channelConfig,
    getWords,
    saveWords,
    addAlternative: alt.addAlternative,
  });
  const qa = useMemo(
    () =>
      createQaActions({
        formatAsQa: (text, transcriptId) => formatAsQa(text, { transcriptId }),
        getWords,
        saveWords,
        copyText: copyTextToClipboard,
        alert: (m) => window.alert(m),
        transcriptId: () => latest.current.state.transcriptId,
      }),
    [state.transcriptId],
  );
  const audioPath = state.channelFiles.allMixPath || (state.transcript as { fileUrl?: string | null }).fileUrl || null;
  const reference = useReferenceComparison(audioPath, state.drawer.open, state.drawer.tab === "debug");
  const levels = useRef<number[]>([0, 0, 0, 0]);
  const smart = useMemo(
    () =>
      createSmartChannelHandler(
        () => ({ enabled: latest.current.prefs.smartChannels, channels: latest.current.state.channelConfig, words: getWords() }),
        (lv) => {
          levels.current = lv;
        },
        (w) => void saveWords(w).catch(() => {}),
      ),
    [state.transcriptId],
  );

  const runtime: ToolsRuntime = {
    ready: true,
    retranscribeMixRange: re.retranscribeMixRange,
    retranscribeChannelRange: re.retranscribeChannelRange,
    boostAndRetranscribeChannel: re.boostAndRetranscribeChannel,
    boost: re.boost,
    copySelectionAsQa: qa.copySelectionAsQa,
    convertSelectionToQa: qa.convertSelectionToQa,
    confirmWordSelection: (r) => {
      const next = confirmWordsInRange(getWords(), r);
      if (next) void saveWords(next).catch(() => {});
    },
    removeProofForRange: (r) => latest.current.actions.setLocalWords(removeProofInRange(getWords(), r)),
    renameSpeakerForTimeRange: (r, label) => {
      const next = renameSpeakerInRange(getWords(), r, label);
      if (next) void saveWords(next).catch(() => {});
    },
    splitParagraphAt: (t) => {
      const next = splitParagraphAt(getWords(), latest.current.state.speakerParagraphs, t);
      if (next) void saveWords(next).catch(() => {});
    },
    mergeParagraphWithNext: (s) => {
      const spans = mergeParagraphSpans(latest.current.state.speakerParagraphs, s);
      if (spans) void saveWords(applySpeakerParagraphs(getWords(), spans)).catch(() => {});
    },
    addAlternative: alt.addAlternative,
    alternatives: {
      toast: alt.toast,
      adoptError: alt.adoptError,
      markAlternativePrimary: alt.markAlternativePrimary,
      dismissAlternative: alt.dismissAlternative,
      viewAlternative: alt.viewAlternative,
      closeToast: alt.closeToast,
    },
    onChannelLevelsChange: (lv, at) => smart({ levels: lv, globalTime: at.globalTime, playing: at.playing }),
    channelActivityLevels: levels.current,
    reference,
  };
  useEffect(() => ToolsRuntimeStore.set(runtime));
  useEffect(() => () => ToolsRuntimeStore.set({ ...ToolsRuntimeStore.get(), ready: false }), []);

  return (
    <ProofreaderHotkeys
      words={state.words}
      onToggleListenTrail={() => togglePreference("listenTrail")}
      onToggleWordTimings={() => togglePreference("wordTimings")}
    />
  );
}

function ConnectedPalette() {
  const { state, actions } = useProofreader();
  const rt = useToolsRuntime();
  const prefs = usePreferences();
  return (
    <CommandPalette
      open={state.commandPaletteOpen}
      onClose={() => actions.setCommandPaletteOpen(false)}
      checkpoints={state.checkpoints}
      onAddCheckpoint={(t) => void actions.addCheckpoint(t)}
      onToggleInsights={() => actions.setInsightsOpen(!state.insightsOpen)}
      onToggleDebugCompare={() => actions.setDrawer(toggleDebugDrawer(state.drawer))}
      onExpandChannelMixer={() => {
        actions.setMixerExpanded(true);
        actions.setCommandPaletteOpen(false);
      }}
      onOpenTextCleanup={() => {
        actions.setDrawer({ open: true, tab: "textTools" });
        actions.setCommandPaletteOpen(false);
      }}
      onCopySelectionQA={rt.copySelectionAsQa}
      onConvertSelectionQA={async (r) => {
        await rt.convertSelectionToQa(r);
      }}
      onConfirmWordSelection={rt.confirmWordSelection}
      laserPointerOn={state.laserOn}
      onToggleLaserPointer={() => actions.setLaserOn(!state.laserOn)}
      wordTimingsOn={prefs.wordTimings}
      onToggleWordTimings={() => togglePreference("wordTimings")}
    />
  );
}

function ConnectedLaser() {
  const { state, actions } = useProofreader();
  return <LaserPointer enabled={state.laserOn} onEnabledChange={actions.setLaserOn} />;
}

function ConnectedContextMenu({ panel }: { panel: React.ReactNode }) {
  const { state, actions } = useProofreader();
  const rt = useToolsRuntime();
  const prefs = usePreferences();
  return (
    <SelectionContextMenu
      localWords={state.words}
      onOpenSelectionPreview={(req) => void actions.openSelectionPreview(req)}
      onRetranscribeMixRange={(r) => void rt.retranscribeMixRange(r)}
      onRetranscribeChannelRange={(n, r) => void rt.retranscribeChannelRange(n, r)}
      retranscribeChannelOptions={channelOptions(state.channelConfig)}
      listenTrailEnabled={prefs.listenTrail}
      onRemoveProofForRange={rt.removeProofForRange}
      onRenameSpeakerForTimeRange={rt.renameSpeakerForTimeRange}
      onCopyQA={rt.copySelectionAsQa}
      onConvertQA={rt.convertSelectionToQa}
    >
      {panel}
    </SelectionContextMenu>
  );
}

function ConnectedAltToast() {
  const rt = useToolsRuntime();
  const a = rt.alternatives;
  return (
    <AlternativeToast
      toast={a.toast}
      error={a.adoptError}
      onUse={(id) => void a.markAlternativePrimary(id)}
      onView={a.viewAlternative}
      onDismiss={a.dismissAlternative}
      onClose={a.closeToast}
    />
  );
}

function ConnectedVolume() {
  const { state, actions } = useProofreader();
  const rt = useToolsRuntime();
  const offer = state.volumeOffer;
  if (!offer) return null;
  const gain = offerGainPercent(offer.gainPercent);
  const label = channelLabel(state.channelConfig, offer.channelIndex) ?? `Channel ${offer.channelIndex + 1}`;
  const retranscribe = () => {
    actions.clearVolumeOffer();
    void rt.boostAndRetranscribeChannel(offer.channelIndex, gain);
  };
  return offer.kind === "prompt" ? (
    <VolumeChangePrompt open channelLabel={label} gainPercent={gain} deltaPercent={offer.deltaPercent} onJustListening={actions.clearVolumeOffer} onRetranscribe={retranscribe} />
  ) : (
    <VolumeSavedToast open channelLabel={label} gainPercent={gain} onDismiss={actions.clearVolumeOffer} onRetranscribe={retranscribe} />
  );
}

function DrawerTabContent({ tab }: { tab: ToolsTab }) {
  const { state, actions } = useProofreader();
  const rt = useToolsRuntime();
  const prefs = usePreferences();
  const playhead = useToolsPlayhead();
  const panels = registeredDrawerPanels();
  const ref = rt.reference;
  const fileUrl = String((state.transcript as { fileUrl?: string | null }).fileUrl ?? "");
  const hasChannels = state.channelConfig.length > 0;
  switch (tab) {
    case "session":
      return (
        <SessionTab
          notes={state.notes}
          onNotes={actions.setNotes}
          linkWaveform={prefs.linkWaveform}
          onLinkWaveform={(on) => setPreference("linkWaveform", on)}
          doubleSpace={prefs.doubleSpace}
          onDoubleSpace={(on) => setPreference("doubleSpace", on)}
        />
      );
    case "channels":
      return (
        <div className="space-y-3 text-sm">
          {panels.recorderInfo?.()}
          {hasChannels && (
            <label className="flex items-start gap-2">
              <input
                type="checkbox"
                checked={state.promptRetranscribeAfterVolumeSave}
                onChange={(e) => actions.setPromptRetranscribeAfterVolumeSave(e.target.checked)}
              />
              <span>
                Prompt re-transcribe after volume save
                <span className="block text-xs text-muted-foreground">
                  After a channel volume change is saved from the header sliders, show the re-transcribe hint or modal.
                </span>
              </span>
            </label>
          )}
          {state.audioError && (
            <div>
              <p className="text-amber-400">{state.audioError}</p>
              <button type="button" onClick={() => void actions.retryAudio()}>
                Rebuild TRM / retry audio
              </button>
            </div>
          )}
          {state.waveformError && (
            <div>
              <p className="font-medium">Waveform issue</p>
              <p className="text-amber-400">{state.waveformError}</p>
              <p className="text-xs text-muted-foreground">Text editing still works even if waveform/peaks are unavailable.</p>
              <button type="button" onClick={actions.retryWaveform}>
                Retry waveform
              </button>
            </div>
          )}
          {hasChannels && (state.channelFiles.channelPaths.length > 0 || !!state.channelFiles.allMixPath) ? (
            <BoostCard
              channels={channelOptions(state.channelConfig)}
              channelIndex={rt.boost.channelIndex}
              onChannelIndex={rt.boost.setChannelIndex}
              volumePercent={rt.boost.volumePercent}
              onVolumePercent={rt.boost.setVolumePercent}
              busy={rt.boost.busy}
              error={rt.boost.error}
              onBoost={() => void rt.boostAndRetranscribeChannel(rt.boost.channelIndex, rt.boost.volumePercent)}
            />
          ) : (
            <p>No multi-channel paths configured for boost re-transcribe.</p>
          )}
        </div>
      );
    case "file":
      return isTrmPath(fileUrl) ? (panels.trmMetadata?.(fileUrl) ?? null) : <p className="text-sm">TRM metadata is only available for .trm sources.</p>;
    case "structure": {
      const t = playhead.currentTime;
      const current = state.speakerParagraphs.find((p) => p.start <= t && t <= p.end) ?? null;
      return (
        <ParagraphActionsPanel playheadTime={t} currentParagraphStart={current?.start ?? null} onSplitAt={rt.splitParagraphAt} onMergeWithNext={rt.mergeParagraphWithNext}>
          {panels.suggestedSplits?.(rt.splitParagraphAt)}
        </ParagraphActionsPanel>
      );
    }
    case "textTools":
      return <>{panels.textCleanup?.()}</>;
    case "telemetry":
      return <>{panels.telemetry?.()}</>;
    case "waveform":
      return <>{panels.peaksInspector?.()}</>;
    case "debug":
      return (
        <div className="space-y-3">
          {prefs.wordTimings && <DebugHelp />}
          <ReferenceDiffPanel
            referencePath={ref.path}
            referenceContent={ref.content}
            referenceError={ref.error}
            conventionPath={ref.conventionPath}
            onLoad={(p) => void ref.load(p)}
            onPick={() => void ref.pick()}
            words={state.words}
            formatExport={() => state.words.map((w) => w.word).join(" ")}
            variant={ref.variant}
            onVariant={ref.setVariant}
          />
        </div>
      );
    default:
      return null;
  }
}

function ConnectedDrawer() {
  const { state, actions } = useProofreader();
  const admin = useAdminTools();
  const filename = ((state.transcript as { fileName?: string | null }).fileName ?? null) || null;
  const tab = state.drawer.tab as ToolsTab;
  useEffect(() => {
    const next = drawerForAdmin(state.drawer, admin);
    if (next) actions.setDrawer(next);
  }, [admin, state.drawer, actions]);
  const panel = useMemo(() => <DrawerTabContent tab={tab} />, [tab]);
  return (
    <ToolsDrawer
      open={state.drawer.open}
      tab={tab}
      admin={admin}
      filename={filename}
      onTab={(t) => actions.setDrawer({ open: true, tab: t })}
      onClose={() => actions.setDrawer({ ...state.drawer, open: false })}
    >
      {panel}
    </ToolsDrawer>
  );
}

registerProofreaderSlots({
  hotkeys: <ToolsHost />,
  toolsDrawer: <ConnectedDrawer />,
  volumePrompt: <ConnectedVolume />,
  commandPalette: <ConnectedPalette />,
  laserPointer: <ConnectedLaser />,
  wrapTranscript: (panel) => <ConnectedContextMenu panel={panel} />,
  alternativeToast: <ConnectedAltToast />,
  onRetranscribeSelection: (range) => void ToolsRuntimeStore.get().retranscribeMixRange(range),
  useHeaderProps: () => {
    // The page reads only the preferences: the level reports go to whatever runtime is current, so
    // the page never re-renders for the tools' own state (which is set on every tools render).
    const prefs = usePreferences();
    return {
      listenTrailEnabled: prefs.listenTrail,
      onListenTrailToggle: toggleListenTrail,
      showWordTimings: prefs.wordTimings,
      linkWaveformToVisibleTranscript: prefs.linkWaveform,
      onChannelLevelsChange: reportChannelLevels,
    };
  },
});

const toggleListenTrail = () => togglePreference("listenTrail");
const reportChannelLevels = (levels: number[], at: { globalTime: number; playing: boolean }) =>
  ToolsRuntimeStore.get().onChannelLevelsChange(levels, at);

