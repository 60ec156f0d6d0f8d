// The active-word card and the selection preview, with the playhead seam they read.
export { ActiveWordHud, type ActiveWordHudProps } from "./ActiveWordHud";
export { findActiveWord, type ActiveWordView } from "./activeWord";
export { CardPlayheadContext, useCardPlayhead, type CardPlayhead } from "./playhead";
export { SelectionPreviewDialog, type PreviewPlayheadState, type SelectionPreviewDialogProps } from "./SelectionPreviewDialog";
export { drawRangeWaveform, waitForMediaData, type MixPeaks, type PreviewAnchor } from "./previewMedia";
