// The review tools as the proofreader and the listen-only player use them.
export { MatterIntelProvider, useMatterIntel, type MatterIntelValue, type AnalysisPhase } from "./MatterIntelProvider";
export { MatterPanel } from "./MatterPanel";
export { TextCleanupPanel, type TextCleanupPanelProps } from "./TextCleanupPanel";
export { validateRegexStep, applyRegexRecipe, BUILTIN_REGEX_RECIPES, type RegexRecipe, type RegexRecipeStep } from "./regexEngine";
export { loadRegexRecipes, upsertRegexRecipe, deleteRegexRecipe } from "./recipeStore";
export { InsightsDrawer, type InsightsDrawerProps } from "./InsightsDrawer";
export type { Checkpoint, SavedSelection, OvertalkRegion } from "./insights";
export { ChannelNamingGate } from "./ChannelNamingGate";
export { needsChannelNaming, dominantSpeakerByChannel, mergeChannelLabels, configuredLabels, type ChannelName } from "../editor/timing/channelNaming";
export { RecordingTimePrompt } from "./RecordingTimePrompt";
export { parseRecordingTimeFromFilename, type ParsedRecordingTime } from "./recordingTime";
export { SuggestedSpeakerSplit } from "./SuggestedSpeakerSplit";
export { WaveformInspector, type WaveformSnapshot } from "./WaveformInspector";
export { TelemetryPanel } from "./TelemetryPanel";
export { TrmMetadataPanel } from "./TrmMetadataPanel";
export { DirectTrmPlaybackNotice } from "./DirectTrmPlaybackNotice";
export { ReviewPlayheadContext, createMemoryPlayhead, type ReviewPlayhead } from "./playhead";
