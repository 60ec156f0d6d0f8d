// What the proofreader page shares with the tools and review panels mounted into it: its state and
// its operations. The page is the only owner; panels read values and call the operations.
import { createContext, useContext, type ReactNode } from "react";
import type { CompositeWaveformDebug } from "../../audio/headerLogic";
import type {
  AlternativeTranscription,
  AudioChunkRecord,
  ChannelConfigRow,
  ChannelFilesView,
  Checkpoint,
  PagePeaks,
  PageWord,
  SaveStatus,
  SpeakerParagraph,
  TimeRange,
  TranscriptRecord,
  VolumeReport,
} from "./types";

export type DrawerTab = string;

export interface ProofreaderState {
  transcriptId: string;
  transcript: TranscriptRecord;
  words: PageWord[];
  lastSavedWords: PageWord[];
  speakerParagraphs: SpeakerParagraph[];
  checkpoints: Checkpoint[];
  alternatives: AlternativeTranscription[];
  selections: unknown[];
  notes: string;
  scheduledStartAt: string | null;
  playbackRate: number;
  channelConfig: ChannelConfigRow[];
  channelFiles: ChannelFilesView;
  isMultiChannel: boolean;
  audioChunks: AudioChunkRecord[];
  audioSrc: string | null;
  audioError: string | null;
  peaks: PagePeaks | null;
  waveformError: string | null;
  duration: number | null;
  saveStatus: SaveStatus;
  saveStatusLine: string;
  lastSavedAt: Date | null;
  drawer: { open: boolean; tab: DrawerTab };
  commandPaletteOpen: boolean;
  insightsOpen: boolean;
  laserOn: boolean;
  mixerExpanded: boolean;
  promptRetranscribeAfterVolumeSave: boolean;
  pendingVolumeReport: VolumeReport | null;
  /** The header's audio element, once it exists. */
  audioElement: HTMLAudioElement | null;
  /** The volume offer after a saved channel gain change: a prompt (40 points or more) or a passing hint. */
  volumeOffer: VolumeOffer | null;
  /** The header's last diagnostic record of its waveform layers, for the peaks inspector. */
  waveformSnapshot: CompositeWaveformDebug | null;
  /** The selection preview to show, while one is requested. */
  previewRequest: PreviewRequest | null;
}

export interface VolumeOffer {
  kind: "prompt" | "hint";
  channelIndex: number;
  channelLabel: string;
  gainPercent: number;
  deltaPercent: number;
}

export interface PreviewRequest {
  src: string;
  range: { from: number; to: number };
  anchor?: unknown;
  mixPeaks: PagePeaks | null;
}

export interface ProofreaderActions {
  /** Replaces the word list without saving (the next save stores it). */
  setLocalWords: (words: PageWord[]) => void;
  /** The one general save of a whole word list; rejects when the list was not stored (the save status says so too). */
  saveWords: (words: PageWord[]) => Promise<void>;
  /** Writes a list as it is (renames): no pause, no polish, no origin merge, same queue. */
  writeWordsDirect: (words: PageWord[], failureLog: string) => Promise<void>;
  setCheckpoints: (next: Checkpoint[]) => void;
  /** The saved selections after a deletion: the removed ones are deleted from the stored history. */
  setSelections: (next: unknown[]) => void;
  addCheckpoint: (time: number, note?: string) => Checkpoint;
  setAlternatives: (next: AlternativeTranscription[]) => Promise<boolean>;
  setNotes: (text: string) => void;
  setScheduledStart: (iso: string | null) => void;
  setPlaybackRate: (rate: number) => void;
  changeChannelConfig: (rows: ChannelConfigRow[]) => void;
  setDrawer: (next: { open: boolean; tab: DrawerTab }) => void;
  setCommandPaletteOpen: (open: boolean) => void;
  setInsightsOpen: (open: boolean) => void;
  setLaserOn: (on: boolean) => void;
  setMixerExpanded: (open: boolean) => void;
  setPromptRetranscribeAfterVolumeSave: (on: boolean) => void;
  retryAudio: () => Promise<void>;
  retryWaveform: () => void;
  /** Re-reads the record (after a native change such as a recorder repair). */
  reloadTranscript: () => Promise<void>;
  speakerLabelForWord: (word: PageWord) => string;
  audioTimeToLocalTime: (seconds: number) => string;
  openSelectionPreview: (request: { range: TimeRange; anchor?: unknown }) => Promise<void>;
  onChannelVolumeCommit: (report: VolumeReport) => void;
  clearVolumeOffer: () => void;
  closeSelectionPreview: () => void;
  /** True while the page still shows this transcript: async results check it before applying. */
  isCurrent: (transcriptId: string) => boolean;
}

export interface ProofreaderContextValue {
  state: ProofreaderState;
  actions: ProofreaderActions;
}

export const ProofreaderContext = createContext<ProofreaderContextValue | null>(null);

export function useProofreader(): ProofreaderContextValue {
  const value = useContext(ProofreaderContext);
  if (!value) throw new Error("useProofreader must be used within the proofreader page");
  return value;
}

/**
 * Places where other panels mount into the page. Each slot is rendered inside the page's providers
 * (the shared playhead and the proofreader context), in the order the layout gives them.
 */
export interface ProofreaderSlots {
  /** Hotkeys, placed before the header (keys need no markup; may return null). */
  hotkeys?: ReactNode;
  /** Contents of the tools drawer while it is open (tabs and panels). */
  toolsDrawer?: ReactNode;
  /** Volume-change prompt and hint. */
  volumePrompt?: ReactNode;
  /** Channel naming gate. */
  channelNamingGate?: ReactNode;
  /** Command palette. */
  commandPalette?: ReactNode;
  /** Laser pointer overlay. */
  laserPointer?: ReactNode;
  /** Selection preview dialog. */
  selectionPreview?: ReactNode;
  /** Matter panel (review tools). */
  matterPanel?: ReactNode;
  /** Insights drawer (review tools). */
  insightsDrawer?: ReactNode;
  /** Wraps the transcript panel (the selection context menu). */
  wrapTranscript?: (panel: ReactNode) => ReactNode;
  /** The alternative toast, bottom right. */
  alternativeToast?: ReactNode;
  /** Recording-time prompt (review tools). */
  recordingTimePrompt?: ReactNode;
  /** The header's "Re-transcribe selection" (re-transcription of the mix range). */
  onRetranscribeSelection?: (range: TimeRange) => void;
  /** Wraps the whole proofreader (e.g. the matter-intelligence provider). */
  wrapPage?: (page: ReactNode) => ReactNode;
  /**
   * A hook giving the audio header what the tools drive (the listen trail and the channel level
   * reports of smart channels). Slots are fixed when the page mounts, so the hook runs on every
   * render of the page or on none.
   */
  useHeaderProps?: () => ProofreaderHeaderExtras;
}

/** The header props that the tools supply. */
export interface ProofreaderHeaderExtras {
  listenTrailEnabled?: boolean;
  onListenTrailToggle?: () => void;
  /** The transcript panel's active-word card and its waveform link follow these switches. */
  showWordTimings?: boolean;
  linkWaveformToVisibleTranscript?: boolean;
  onChannelLevelsChange?: (levels: number[], at: { globalTime: number; playing: boolean }) => void;
}

/** Registered slots: the tools and review panels add theirs at module load (see registerProofreaderSlots). */
let registered: ProofreaderSlots = {};

export function registerProofreaderSlots(slots: ProofreaderSlots): void {
  registered = { ...registered, ...slots };
}

export function registeredProofreaderSlots(): ProofreaderSlots {
  return registered;
}
