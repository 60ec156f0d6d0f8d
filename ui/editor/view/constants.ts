// Texts, tags and numbers of the transcript view, kept in one place.

/** Appended to a speaker text so that one speaker's run stands as a paragraph of its own. */
export const SPEAKER_SPLIT_MARKER = "\u200B";

export const RENAME_TOOLTIP_SUFFIX = " \u2014 double-click to rename";
export const CHANNEL_LABEL_DOT = "\u00B7";
export const CHANNEL_TOOLTIP_DOT = " \u00B7 ";
export const JUMP_ORIGIN_PREFIX = "\u21A9 ";

export const TEXT_NO_WORDS_IN_SEGMENT = "No words in this segment.";
export const TEXT_NO_WORDS_IN_TRANSCRIPT = "No words in this transcript.";
export const DEFAULT_SPEAKER_LABEL = "SPEAKER";
export const TAIL_SPEAKER_FALLBACK = "Other";

export const ORIGIN_TEXT = "text";
export const ORIGIN_TEXT_GUTTER = "text-gutter";
export const ORIGIN_DOUBLE_SPACE = "double-space-segment";
export const ORIGIN_TRANSCRIPT_VIEWPORT = "transcript-viewport";
export const PULSE_SOURCE_CONTROL_BAR = "simple-proofreader-control-bar";

export const ATTR_ACTIVE_WORD = "data-proofreader-active-word";
export const ATTR_BLOCK_INDEX = "data-proofreader-block-index";
/** On the element holding a run of consecutive blocks. */
export const ATTR_BLOCK_GROUP = "data-proofreader-block-group";
export const ATTR_UNIFIED = "data-proofreader-unified-transcript";
export const EDITABLE_CLASS = "lex-segment-ce";

export const COMMIT_IDLE_MS = 400;
export const DECORATION_TICK_MS = 100;
export const DOUBLE_SPACE_MS = 380;
export const BLOCK_TOLERANCE_SEC = 0.001;
export const MARKER_HYSTERESIS_PX = 0.5;

export const TRAIL_LAG_SEC = 1;
export const CONTINUOUS_STEP_SEC = 0.35;
export const PULSE_BLOCK_TOLERANCE_SEC = 0.01;
export const SCROLL_DURATION_MS = 520;
export const SCROLL_EXTRA_PX = 10;
export const SCROLL_MIN_PX = 3;
export const FLASH_MS = 900;
export const FLASH_MIN_TIMER_MS = 40;
export const WAVEFORM_BOTTOM_INSET_PX = 28;
export const WAVEFORM_THRESHOLDS = [0, 0.05, 0.1, 0.25, 0.5, 1];
export const WAVEFORM_MIN_CHANGE_SEC = 0.3;
export const WAVEFORM_MIN_WINDOW_SEC = 0.01;
