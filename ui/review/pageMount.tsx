// Places the review tools in the proofreader page and its tools drawer, adapting the page's state and
// playhead to the tools' own properties.
import { jsonList } from "../lib/json";
import { useEffect, useMemo, useState, type ReactNode } from "react";
import { registerProofreaderSlots, useProofreader } from "../editor/page/ProofreaderContext";
import { gateKey, sessionGet, sessionSet } from "../editor/page/audioSources";
import { registerDrawerPanels } from "../editor/tools/runtime";
import { selectedRange, useToolsPlayhead } from "../editor/tools/playhead";
import { ChannelNamingGate } from "./ChannelNamingGate";
import { needsChannelNaming } from "../editor/timing/channelNaming";
import { DirectTrmPlaybackNotice } from "./DirectTrmPlaybackNotice";
import { InsightsDrawer } from "./InsightsDrawer";
import type { OvertalkRegion, SavedSelection } from "./insights";
import { MatterIntelProvider } from "./MatterIntelProvider";
import { MatterPanel } from "./MatterPanel";
import { ReviewPlayheadContext, type ReviewPlayhead } from "./playhead";
import { parseRecordingTimeFromFilename } from "./recordingTime";
import { RecordingTimePrompt } from "./RecordingTimePrompt";
import { SuggestedSpeakerSplit } from "./SuggestedSpeakerSplit";
import { TelemetryPanel } from "./TelemetryPanel";
import { TextCleanupPanel } from "./TextCleanupPanel";
import { TrmMetadataPanel } from "./TrmMetadataPanel";
import { WaveformInspector, type WaveformSnapshot } from "./WaveformInspector";

/** The page's playhead as the review tools read it. */
function WithPlayhead({ children }: { children: ReactNode }) {
  const p = useToolsPlayhead();
  // Rebuilt with every playhead change, so readers of the time re-render with it.
  const value = useMemo<ReviewPlayhead>(
    () => ({ getCurrentTime: () => p.currentTime, seek: (t, o) => p.seek(t, o), subscribe: () => () => {} }),
    [p],
  );
  return <ReviewPlayheadContext.Provider value={value}>{children}</ReviewPlayheadContext.Provider>;
}

function overtalkFromRecord(text: unknown): OvertalkRegion[] {
  return jsonList(text).filter(
    (r): r is OvertalkRegion =>
      !!r &&
      typeof (r as OvertalkRegion).start === "number" &&
      typeof (r as OvertalkRegion).end === "number" &&
      Array.isArray((r as OvertalkRegion).channels),
  );
}

function ConnectedMatter() {
  const { state } = useProofreader();
  return (
    <MatterIntelProvider transcript={state.transcript}>
      <MatterPanel />
    </MatterIntelProvider>
  );
}

function ConnectedInsights() {
  const { state, actions } = useProofreader();
  const selections = state.selections as SavedSelection[];
  const overtalk = useMemo(() => overtalkFromRecord(state.transcript.overtalkRegions), [state.transcript.overtalkRegions]);
  return (
    <WithPlayhead>
      <InsightsDrawer
        open={state.insightsOpen}
        onToggle={() => actions.setInsightsOpen(!state.insightsOpen)}
        showTrigger={false}
        checkpoints={state.checkpoints}
        onCheckpointsChange={actions.setCheckpoints}
        selections={selections}
        onSelectionsChange={actions.setSelections}
        overtalkRegions={overtalk}
        audioTimeToLocalTime={actions.audioTimeToLocalTime}
      />
    </WithPlayhead>
  );
}

function ConnectedGate() {
  const { state, actions } = useProofreader();
  const id = state.transcriptId;
  const [done, setDone] = useState(() => sessionGet(gateKey(id)) === "1");
  useEffect(() => setDone(sessionGet(gateKey(id)) === "1"), [id]);
  const files = state.channelFiles;
  const fileUrl = String(state.transcript.fileUrl ?? "");
  const hasChannels = files.channelPaths.length > 0 || /\.trm$/i.test(files.allMixPath || fileUrl);
  const channels = state.channelConfig;
  const open = !done && hasChannels && needsChannelNaming(channels);
  const finish = () => {
    sessionSet(gateKey(id), "1");
    setDone(true);
  };
  return (
    <ChannelNamingGate
      open={open}
      channels={channels}
      onApply={(named) => {
        actions.changeChannelConfig(named);
        finish();
      }}
      onSkip={finish}
    />
  );
}

function ConnectedRecordingTime() {
  const { state, actions } = useProofreader();
  const filename = state.transcript.filename;
  const parsed = useMemo(() => parseRecordingTimeFromFilename(filename), [filename]);
  const [answered, setAnswered] = useState(false);
  useEffect(() => setAnswered(false), [filename]);
  if (answered || !parsed.detected) return null;
  return (
    <RecordingTimePrompt
      key={filename}
      parsedTime={parsed}
      currentStartTime={state.scheduledStartAt}
      onAccept={(iso) => {
        actions.setScheduledStart(iso);
        setAnswered(true);
      }}
      onDismiss={() => setAnswered(true)}
    />
  );
}

function ConnectedCleanup() {
  const { state, actions } = useProofreader();
  const playhead = useToolsPlayhead();
  return (
    <TextCleanupPanel
      words={state.words}
      selection={selectedRange(playhead)}
      onApplyWords={(next) => actions.saveWords(next).catch(() => {})}
    />
  );
}

function ConnectedSplit({ splitAt }: { splitAt: (t: number) => void }) {
  const { state } = useProofreader();
  const segments = useMemo(() => state.speakerParagraphs.map((p) => ({ speaker: p.speaker, start: p.start, end: p.end })), [state.speakerParagraphs]);
  return (
    <WithPlayhead>
      <SuggestedSpeakerSplit speakerSegments={segments} onSplitAt={splitAt} />
    </WithPlayhead>
  );
}

function ConnectedInspector() {
  const { state } = useProofreader();
  return <WaveformInspector snapshot={state.waveformSnapshot as WaveformSnapshot | null} />;
}

function ConnectedTelemetry() {
  const { state } = useProofreader();
  return <TelemetryPanel transcript={state.transcript} />;
}

function ConnectedRecorderInfo() {
  const { state } = useProofreader();
  const t = state.transcript;
  return <DirectTrmPlaybackNotice filepath={String(t.fileUrl ?? t.sourceFilePath ?? "")} />;
}

registerProofreaderSlots({
  matterPanel: <ConnectedMatter />,
  insightsDrawer: <ConnectedInsights />,
  channelNamingGate: <ConnectedGate />,
  recordingTimePrompt: <ConnectedRecordingTime />,
});

registerDrawerPanels({
  recorderInfo: () => <ConnectedRecorderInfo />,
  trmMetadata: (filePath) => <TrmMetadataPanel trmFilePath={filePath} />,
  suggestedSplits: (splitAt) => <ConnectedSplit splitAt={splitAt} />,
  textCleanup: () => <ConnectedCleanup />,
  telemetry: () => <ConnectedTelemetry />,
  peaksInspector: () => <ConnectedInspector />,
});
