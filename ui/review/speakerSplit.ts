// The next speaker change just ahead of the playhead, offered as a place to split a paragraph.

export interface SpeakerSegment {
  speaker?: string;
  start: number;
  end?: number;
  text?: string;
  wordCount?: number;
}

const kSplitLookAheadSec = 10;

export function suggestSplit(segments: SpeakerSegment[], playhead: number): number | null {
  for (let i = 1; i < segments.length; i++) {
    const s = segments[i].start;
    if (s > playhead && s <= playhead + kSplitLookAheadSec) return s;
  }
  return null;
}
