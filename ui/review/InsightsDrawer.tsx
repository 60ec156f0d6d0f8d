// "Review Insights": checkpoints, saved selections and overtalk regions, each a jump for the playhead.
import { X } from "lucide-react";
import { ARROW } from "./constants";
import {
  channelList,
  jumpTarget,
  selectionDuration,
  sortCheckpoints,
  sortOvertalk,
  sortSelections,
  statusColour,
  type Checkpoint,
  type OvertalkRegion,
  type SavedSelection,
} from "./insights";
import { useReviewPlayhead } from "./playhead";

export interface InsightsDrawerProps {
  open: boolean;
  onToggle: () => void;
  showTrigger?: boolean;
  checkpoints: Checkpoint[];
  onCheckpointsChange: (list: Checkpoint[]) => void;
  selections: SavedSelection[];
  onSelectionsChange: (list: SavedSelection[]) => void;
  overtalkRegions?: OvertalkRegion[];
  audioTimeToLocalTime: (t: number) => string;
  /** Kept for callers; jumps go to the shared playhead. */
  onJumpToTime?: (t: number) => void;
}

export function InsightsDrawer({
  open,
  onToggle,
  showTrigger = true,
  checkpoints,
  onCheckpointsChange,
  selections,
  onSelectionsChange,
  overtalkRegions = [],
  audioTimeToLocalTime,
}: InsightsDrawerProps) {
  const playhead = useReviewPlayhead();
  const jump = (t: number) => playhead.seek(jumpTarget(t), "drawer");
  const count = checkpoints.length + selections.length + overtalkRegions.length;
  const fmt = audioTimeToLocalTime;

  return (
    <>
      {showTrigger && (
        <button type="button" className="fixed right-4 top-16 z-30 rounded-full border bg-card px-3 py-1 text-sm shadow" onClick={onToggle}>
          {open ? "Hide Insights" : "Show Insights"}
          {count > 0 && (
            <span className="ml-2 rounded-full bg-primary px-1.5 text-xs text-primary-foreground" data-insights-badge>
              {count}
            </span>
          )}
        </button>
      )}
      <aside
        role="complementary"
        aria-label="Review Insights"
        className={`fixed bottom-0 right-0 top-14 z-40 w-[36rem] max-w-full overflow-y-auto border-l bg-card p-4 text-sm shadow-lg transition-transform ${
          open ? "translate-x-0" : "translate-x-full"
        }`}
        inert={!open}
      >
        <div className="mb-3 flex items-center justify-between">
          <h2 className="font-semibold">Review Insights</h2>
          <button type="button" aria-label="Close insights" onClick={onToggle}>
            <X className="h-4 w-4" aria-hidden />
          </button>
        </div>
        <div className="grid grid-cols-2 gap-4">
          <section aria-label="Checkpoints">
            <h3 className="font-medium">Checkpoints ({checkpoints.length})</h3>
            {checkpoints.length === 0 ? (
              <p className="text-muted-foreground">No checkpoints yet. Use the controls to mark important moments.</p>
            ) : (
              <ul className="space-y-1">
                {sortCheckpoints(checkpoints).map((c) => (
                  <li key={c.id} className="flex items-start justify-between gap-2" data-checkpoint={c.id}>
                    <button type="button" className="text-left" onClick={() => jump(c.time)}>
                      <span className="font-mono">{fmt(c.time)}</span> <span className="text-xs text-muted-foreground">({c.time.toFixed(1)}s)</span>
                      {c.note ? <span className="block">{c.note}</span> : null}
                    </button>
                    <button type="button" aria-label="Delete checkpoint" onClick={() => onCheckpointsChange(checkpoints.filter((x) => x.id !== c.id))}>
                      <X className="h-3 w-3" aria-hidden />
                    </button>
                  </li>
                ))}
              </ul>
            )}
          </section>
          <section aria-label="Selections & Transcriptions">
            <h3 className="font-medium">Selections &amp; Transcriptions ({selections.length})</h3>
            {selections.length === 0 ? (
              <p className="text-muted-foreground">No selections yet. Select regions on the waveform to transcribe or review.</p>
            ) : (
              <ul className="space-y-1">
                {sortSelections(selections).map((s) => (
                  <li key={s.id} className="flex items-start justify-between gap-2" data-selection={s.id}>
                    <button type="button" className="text-left" onClick={() => jump(s.start)}>
                      <span className="font-mono">
                        {fmt(s.start)}
                        {ARROW}
                        {fmt(s.end)}
                      </span>
                      <span className="block text-xs">Duration: {selectionDuration(s.start, s.end)}</span>
                      {s.status ? <span className={`rounded px-1 text-xs ${statusColour(s.status)}`}>{s.status}</span> : null}
                      {s.transcribedText ? <span className="block">{s.transcribedText}</span> : null}
                    </button>
                    <button type="button" aria-label="Delete selection" onClick={() => onSelectionsChange(selections.filter((x) => x.id !== s.id))}>
                      <X className="h-3 w-3" aria-hidden />
                    </button>
                  </li>
                ))}
              </ul>
            )}
          </section>
        </div>
        {overtalkRegions.length > 0 && (
          <section aria-label="Potential overtalk" className="mt-4">
            <h3 className="font-medium">Potential overtalk ({overtalkRegions.length})</h3>
            <ul className="space-y-1">
              {sortOvertalk(overtalkRegions).map((r, i) => (
                <li key={`${r.start}-${i}`} className="flex items-center justify-between gap-2">
                  <button type="button" className="text-left" onClick={() => jump(r.start)}>
                    <span className="font-mono">
                      {fmt(r.start)}
                      {ARROW}
                      {fmt(r.end)}
                    </span>{" "}
                    <span className="text-xs">Channels: {channelList(r.channels)}</span>
                  </button>
                  <button type="button" className="text-xs underline" onClick={() => jump(r.start)}>
                    Jump
                  </button>
                </li>
              ))}
            </ul>
          </section>
        )}
      </aside>
    </>
  );
}
