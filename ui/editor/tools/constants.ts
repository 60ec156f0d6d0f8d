// Texts of the proofreader's tools that hold special characters, kept exactly as the screens show them.

export const SESSION_NOTES_PLACEHOLDER = "Key points, issues to follow up, or a short hand-off for the next reviewer…";
export const DOUBLE_SPACE_HELP =
  "Speaker segments always use double-tap Space (~380ms) to toggle playback (same audio as the control bar); the second Space is not inserted. This checkbox only affects legacy edit surfaces.";
export const DEBUG_HELP_PIECES = {
  lead: "Word timing debug (⌘T): the",
  card: "floating card",
  tracks: "(bottom-right) tracks the active word — JSON",
  span: "start–end",
  compact: ", compact",
  hover: "line, hover the card for the full tooltip. Right-click a selection:",
  removeProof: "Remove proof",
  tail: "clears emerald “heard” for that range without losing the rest.",
};
export const DASH = "—";
export const PICK_FILE = "Pick file…";
export const PALETTE_PLACEHOLDER = "Type a command… (e.g. checkpoint, Q&A)";
export const WORD_TIMINGS_HIDE = "Hide active-word timing debug (⌘T)";
export const WORD_TIMINGS_SHOW = "Show active-word timing debug (⌘T)";
export const LASER_MAC = "⌘⇧L";
export const LASER_LABEL = "Laser pointer · ";
export const RANGE_SEPARATOR = " – ";
export const CHANGE_SPEAKER = "Change speaker for selection…";
export const TRANSCRIBING = "Transcribing…";
export const BOOST_TOOLTIP = "100% = no change. 100–1000% = louder.";
export const RETRANSCRIBE_CHANNEL_PREFIX = "Retranscribe · ";
export const ALT_RANGE_SEPARATOR = "s – ";
export const PARAGRAPH_MARK = "\u200B";
