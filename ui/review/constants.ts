// Fixed texts of the review tools that carry characters other than plain ASCII.

export const EXCERPT_OMISSION_LINE = "[… middle omitted for length …]";
export const NOT_ENOUGH_TEXT = "Not enough transcript text to analyse yet.";
export const ANALYSING = "Analysing…";
export const GENERATING_SUMMARY = "Generating summary…";
export const SYNCING = "Syncing…";
export const ELLIPSIS = "…";
export const LOADING_RECIPES = "Loading recipes…";
export const EMPTY_REPLACEMENT = "∅";
export const ARROW = " → ";
export const WAITING_FOR_SNAPSHOT = "Waiting for snapshot from the header bar…";
export const TRM_TIMING_EMPTY = "No `timingEventsJson` rows yet.";
export const ZERO_WIDTH_SPACE = "\u200B";
export const DASH = "—";
