// The library's public names: file kinds, the readiness gate and its helpers, the browser sample,
// the pipeline progress description, intake and the drop zone.
export * from "./fileKinds";
export * from "./readiness";
export * from "./browserSample";
export * from "./progress";
export { ProofreaderGate, readinessPercent, type GateState, type GateHost } from "./gate";
export { importWithSubtitles, openWithZelData, audioLocationFromPath } from "./importFiles";
export { ProcessChoiceDialog, type ProcessChoice, type ProcessChoiceOptions, type ProcessChoiceDialogProps } from "./ProcessChoiceDialog";
export { FileFormatBadge, fileFormatLabel, type FileFormatBadgeProps } from "./FileFormatBadge";
export { DropZone, droppedPaths, FILES_DROPPED_EVENT } from "./DropZone";
export { TranscriptsList } from "./TranscriptsList";
export { runLibraryIntake, runDropIntake, startTranscription } from "./intake";
