// Public names of the transcript view: the panel the page mounts, the view, the paragraph editor,
// the headers and the speaker helpers.
export { TranscriptPanel, type TranscriptPanelProps } from "./TranscriptPanel";
export { UnifiedTranscriptView, spliceBlockWords, type UnifiedTranscriptViewProps } from "./UnifiedTranscriptView";
export { ProofreadSegment, type ProofreadSegmentProps } from "./ProofreadSegment";
export { SegmentHeader, type SegmentHeaderProps } from "./SegmentHeader";
export { BlockNavigationProvider, useBlockNavigation, type BlockNavigation } from "./blockNavigation";
export { displaySpeakerLabel, nextSegmentStartWithin, speakerBeforeTime, SPEAKER_SPLIT_MARKER } from "./speakers";
export {
  blockIndexAtTime,
  buildEditorBlocks,
  mergeSameSpeakerParagraphs,
  offsetInBlock,
  splitBlockAtCaret,
  caretToWordPosition,
  carryWordKey,
  knownChangedRun,
  noteChangedRun,
  type ChangedRun,
} from "./blocks";
export { useViewPlayhead, type ViewPlayhead } from "./playhead";
export type * from "./types";
