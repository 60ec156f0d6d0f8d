// The step lists of the built-in recipes, in run order: the recipes run them, the library's progress
// line reads a transcript's place in them.

export const STANDARD_STEP_ORDER = [
  "multi-trm-channel-chunker",
  "chunk-manifest-to-channel-split-adapter",
  "channel-volume-analysis",
  "channel-split-to-audio-location-adapter",
  "audio-activity-scanner",
  "activity-to-audio-location-adapter",
  "whisperx-transcription-chunked",
  "speaker-summary",
  "channel-based-speaker-assignment",
  "save-transcript",
] as const;

export const FULL_CONTEXT_STEP_ORDER = [
  "multi-trm-channel-chunker",
  "chunk-manifest-to-channel-split-adapter",
  "channel-split-to-audio-location-full",
  "audio-activity-scanner",
  "activity-to-audio-location-full",
  "whisperx-transcription-chunked",
  "speaker-summary",
  "save-transcript",
] as const;

export const SHORT_STEP_ORDER = [
  "multi-trm-channel-chunker",
  "chunk-manifest-to-channel-split-adapter",
  "channel-split-to-audio-location-adapter",
  "whisperx-transcription-chunked",
  "save-transcript",
] as const;
