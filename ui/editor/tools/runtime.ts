// What the tools share between the places they mount into the page: one value, set by the tools host.
import type { ReactNode } from "react";
import { createStore, useStore } from "../../lib/store";
import type { AlternativeTranscription } from "./checkpoints";
import type { TimeRange } from "./playhead";
import type { ReferenceComparison } from "./ToolsDrawer";
import type { AltToast } from "./useAlternatives";

export interface ToolsRuntime {
  ready: boolean;
  retranscribeMixRange(r: TimeRange): Promise<void>;
  retranscribeChannelRange(n: number, r: TimeRange): Promise<void>;
  boostAndRetranscribeChannel(n: number, gainPercent: number): Promise<void>;
  boost: {
    channelIndex: number;
    setChannelIndex(n: number): void;
    volumePercent: number;
    setVolumePercent(v: number): void;
    busy: boolean;
    error: string | null;
  };
  copySelectionAsQa(r: TimeRange): Promise<void>;
  convertSelectionToQa(r: TimeRange): Promise<boolean>;
  confirmWordSelection(r: TimeRange): void;
  removeProofForRange(r: TimeRange): void;
  renameSpeakerForTimeRange(r: TimeRange, label: string): void;
  splitParagraphAt(t: number): void;
  mergeParagraphWithNext(start: number): void;
  addAlternative(alt: AlternativeTranscription): void;
  alternatives: {
    toast: AltToast | null;
    adoptError: string | null;
    markAlternativePrimary(id: string): Promise<void>;
    dismissAlternative(id: string): void;
    viewAlternative(id: string): void;
    closeToast(): void;
  };
  /** The header's level reports (smart channels and the playhead channel hint). */
  onChannelLevelsChange(levels: number[], at: { globalTime: number; playing: boolean }): void;
  channelActivityLevels: number[];
  reference: ReferenceComparison;
}

const noop = () => {};
const none = async () => {};

const idleRuntime = (): ToolsRuntime => ({
  ready: false,
  retranscribeMixRange: none,
  retranscribeChannelRange: none,
  boostAndRetranscribeChannel: none,
  boost: { channelIndex: 0, setChannelIndex: noop, volumePercent: 150, setVolumePercent: noop, busy: false, error: null },
  copySelectionAsQa: none,
  convertSelectionToQa: async () => false,
  confirmWordSelection: noop,
  removeProofForRange: noop,
  renameSpeakerForTimeRange: noop,
  splitParagraphAt: noop,
  mergeParagraphWithNext: noop,
  addAlternative: noop,
  alternatives: {
    toast: null,
    adoptError: null,
    markAlternativePrimary: none,
    dismissAlternative: noop,
    viewAlternative: noop,
    closeToast: noop,
  },
  onChannelLevelsChange: noop,
  channelActivityLevels: [0, 0, 0, 0],
  reference: {
    path: "",
    content: "",
    error: "",
    variant: "fullText",
    conventionPath: null,
    load: none,
    pick: none,
    setVariant: noop,
  },
});

export const ToolsRuntimeStore = createStore<ToolsRuntime>(idleRuntime());
export const useToolsRuntime = () => useStore(ToolsRuntimeStore);

/** Panels of other screens shown in the drawer's tabs (recorder details, cleanup, telemetry, peaks, splits). */
export interface DrawerPanels {
  recorderInfo?: () => ReactNode;
  trmMetadata?: (filePath: string) => ReactNode;
  suggestedSplits?: (splitAt: (t: number) => void) => ReactNode;
  textCleanup?: () => ReactNode;
  telemetry?: () => ReactNode;
  peaksInspector?: () => ReactNode;
}

let drawerPanels: DrawerPanels = {};
export const registerDrawerPanels = (p: DrawerPanels) => {
  drawerPanels = { ...drawerPanels, ...p };
};
export const registeredDrawerPanels = () => drawerPanels;
