// The next speaker change just ahead of the playhead, offered as a place to split a paragraph.

import type { SpeakerSegment } from "../api/records";

/** What the suggestion reads of a speaker segment: where it starts. */
export type SegmentStart = Pick<SpeakerSegment, "start">;

const kSplitLookAheadSec = 10;

export function suggestSplit(segments: readonly SegmentStart[], playhead: number): number | null {
  for (let i = 1; i < segments.length; i++) {
    const s = segments[i].start;
    if (s > playhead && s <= playhead + kSplitLookAheadSec) return s;
  }
  return null;
}
