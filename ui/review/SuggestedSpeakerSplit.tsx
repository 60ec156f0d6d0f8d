// A one-click split at the next speaker change ahead of the playhead, also on Ctrl+S.
import { useKey } from "../shell/keys";
import { formatMinSec } from "../lib/timeText";
import { usePlayheadTime, useReviewPlayhead } from "./playhead";
import { suggestSplit, type SegmentStart } from "./speakerSplit";

export interface SuggestedSpeakerSplitProps {
  speakerSegments: readonly SegmentStart[];
  onSplitAt: (time: number) => void;
}

export function SuggestedSpeakerSplit({ speakerSegments, onSplitAt }: SuggestedSpeakerSplitProps) {
  const playhead = useReviewPlayhead();
  const now = usePlayheadTime();
  const suggestion = suggestSplit(speakerSegments, now);
  useKey({
    order: "first",
    keyTest: (e) => e.ctrlKey && e.key.toLowerCase() === "s" && suggestion !== null,
    perform: () => {
      playhead.seek(suggestion!, "suggested-split");
      onSplitAt(suggestion!);
    },
  });

  if (suggestion === null || speakerSegments.length === 0) return null;
  return (
    <div className="flex items-center gap-2 text-sm" data-suggested-split={suggestion}>
      <span>Suggested speaker split at {formatMinSec(suggestion)}</span>
      <button
        type="button"
        className="rounded border px-2 py-0.5"
        onClick={() => {
          playhead.seek(suggestion, "suggested-split");
          onSplitAt(suggestion);
        }}
      >
        Split here
      </button>
      <kbd className="text-xs text-muted-foreground">Ctrl+S</kbd>
    </div>
  );
}
