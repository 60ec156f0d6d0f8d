// Fixed texts and numbers of the editor's timing helpers, written once.

export const SMALLEST_SHARE_SEC = 0.05;
export const DEFAULT_SPAN_SEC = 0.35;
export const SHORTEST_WORD_SEC = 0.04;
export const LONGEST_WORD_SEC = 3.5;
/** Durations this close to a bound of the rate window count as on it. */
export const DURATION_TOLERANCE_SEC = 1e-9;
export const NEIGHBOUR_WINDOW = 5;
export const DEFAULT_RATE_SEC_PER_CHAR = 0.08;
export const DEFAULT_MOVE_FRACTION = 0.12;
/** Move fraction of the page's repair of word times on load and before a save. */
export const SAVE_MOVE_FRACTION = 0.1;

/** A seek to the start of a paragraph lands this much earlier. */
export const SEEK_LEAD_IN_SEC = 0.2;

export const EN_DASH_SEPARATOR = " \u2013 ";
export const MIDDLE_DOT_SEPARATOR = " \u00b7 ";

export const TOOLTIP_FIXED_HINT =
  "If audio and highlight match sometimes but not always, compare these timings to the playhead chip (\u2318T). Lag that is not explained by overlap/low-confidence is often buffering, chunk boundaries, or the listen-trail delay \u2014 not the text token itself.";
export const OVERLAP_REMARK = " (overlap \u2014 boundaries may be WhisperX noise)";
export const LONG_SILENCE_REMARK = " (long silence between ASR tokens)";

export const CARD_CAPTION = "Active word \u00b7 \u2318T";
export const CARD_FOOTER = "Hover this card for full ASR / timing notes.";
