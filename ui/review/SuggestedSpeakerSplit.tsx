// A one-click split at the next speaker change ahead of the playhead, also on Ctrl+S.
import { useEffect, useRef } from "react";
import { formatMinSec } from "./formats";
import { usePlayheadTime, useReviewPlayhead } from "./playhead";
import { suggestSplit, type SpeakerSegment } from "./speakerSplit";

export interface SuggestedSpeakerSplitProps {
  speakerSegments: SpeakerSegment[];
  onSplitAt: (time: number) => void;
}

function inTextField(target: EventTarget | null): boolean {
  const el = target as HTMLElement | null;
  if (!el || typeof el.tagName !== "string") return false;
  return el.tagName === "INPUT" || el.tagName === "TEXTAREA";
}

export function SuggestedSpeakerSplit({ speakerSegments, onSplitAt }: SuggestedSpeakerSplitProps) {
  const playhead = useReviewPlayhead();
  const now = usePlayheadTime();
  const suggestion = suggestSplit(speakerSegments, now);
  const latest = useRef({ suggestion, onSplitAt, playhead });
  latest.current = { suggestion, onSplitAt, playhead };

  useEffect(() => {
    const onKey = (e: KeyboardEvent) => {
      if (!e.ctrlKey || e.key.toLowerCase() !== "s" || inTextField(e.target)) return;
      const { suggestion: at, onSplitAt: split, playhead: p } = latest.current;
      if (at === null) return;
      e.preventDefault();
      p.seek(at, "suggested-split");
      split(at);
    };
    document.addEventListener("keydown", onKey);
    return () => document.removeEventListener("keydown", onKey);
  }, []);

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
