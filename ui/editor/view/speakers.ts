// Speaker texts as the user sees them, and the speaker lookups of splits and suggested changes.
import { DEFAULT_SPEAKER_LABEL, SPEAKER_SPLIT_MARKER, TAIL_SPEAKER_FALLBACK } from "./constants";
import type { SpeakerParagraph } from "./types";
import type { SpeakerSegment } from "../../api/records";

export { SPEAKER_SPLIT_MARKER };

const MARKERS = /\u200B/g;

export function stripSplitMarker(text: string | null | undefined): string {
  return (text ?? "").replace(MARKERS, "").trim();
}

export function displaySpeakerLabel(speaker: string | null | undefined): string {
  return stripSplitMarker(speaker) || DEFAULT_SPEAKER_LABEL;
}

/** The start of the next suggested speaker change after `time`, within `windowSec`. */
export function nextSegmentStartWithin(
  segments: readonly SpeakerSegment[],
  time: number,
  windowSec = 10,
): number | null {
  for (let i = 1; i < segments.length; i++) {
    const s = segments[i].start;
    if (s > time && s <= time + windowSec) return s;
  }
  return null;
}

/** The speaker of the turn that ended last at or before `time` (the tail of an Enter split). */
export function speakerBeforeTime(paragraphs: readonly SpeakerParagraph[], time: number): string {
  let best: SpeakerParagraph | null = null;
  for (const p of paragraphs) {
    if (!(p.end <= time + 0.001)) continue;
    if (!best || p.end > best.end) best = p;
  }
  return (best && stripSplitMarker(best.speaker)) || TAIL_SPEAKER_FALLBACK;
}
