// The Structure tab's paragraph actions: split the paragraph at the playhead, merge it with the next one.
import type { ReactNode } from "react";

export interface ParagraphActionsPanelProps {
  playheadTime: number;
  currentParagraphStart: number | null;
  onSplitAt: (t: number) => void;
  onMergeWithNext: (start: number) => void;
  /** The suggested speaker splits, placed below. */
  children?: ReactNode;
}

export function ParagraphActionsPanel(p: ParagraphActionsPanelProps) {
  return (
    <div className="space-y-3 text-sm">
      <div className="flex gap-2">
        <button type="button" onClick={() => p.onSplitAt(p.playheadTime)}>
          Split at playhead
        </button>
        <button type="button" disabled={p.currentParagraphStart === null} onClick={() => p.currentParagraphStart !== null && p.onMergeWithNext(p.currentParagraphStart)}>
          Merge with next
        </button>
      </div>
      {p.children}
    </div>
  );
}
