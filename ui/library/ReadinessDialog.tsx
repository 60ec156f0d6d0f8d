// The "preparing for proofreading" dialog: checklist, overall readiness, activity log and the ways out.
import { Check, Circle, Loader2 } from "lucide-react";
import type { GateState } from "./gate";
import { readinessPercent } from "./gate";
import { TEXT } from "./texts";

export interface ReadinessDialogProps {
  state: GateState;
  onOpenAnyway: () => void;
  onRetry: () => void;
  onCancel: () => void;
}

function Item({ done, label }: { done: boolean; label: string }) {
  return (
    <li className="flex items-center gap-2" data-done={done}>
      {done ? <Check size={14} className="text-green-600" aria-label="done" /> : <Circle size={14} className="text-gray-400" aria-label="pending" />}
      {label}
    </li>
  );
}

export function ReadinessDialog({ state, onOpenAnyway, onRetry, onCancel }: ReadinessDialogProps) {
  const r = state.readiness;
  if (!state.open || !r) return null;
  const pct = readinessPercent(r);
  const name = r.transcript.filename;
  const short = name.length > 48 ? `${name.slice(0, 45)}…` : name;
  const missing = !r.hasWaveformPeaks || (r.isTRM && !r.hasChannelData);
  return (
    <div className="fixed inset-0 z-50 flex items-center justify-center bg-black/40" data-dialog="readiness" onClick={onCancel}>
      <div
        role="dialog"
        aria-modal="true"
        aria-labelledby="readiness-title"
        className="w-[32rem] max-w-[95vw] rounded-lg bg-white p-5 text-sm shadow-xl dark:bg-neutral-900"
        onClick={(e) => e.stopPropagation()}
      >
        <h2 id="readiness-title" className="flex items-center gap-2 text-lg font-semibold">
          <Loader2 size={16} className="animate-spin" aria-hidden />
          {TEXT.gateTitle}
        </h2>
        <p className="mt-1 truncate text-muted-foreground" title={name}>
          {short}
        </p>
        <p className="mt-3">
          {"We are making sure the base text, waveform, and" +
            (r.isTRM ? " per-channel TRM data " : " audio waveform ") +
            "are ready before opening the proofreader."}
        </p>
        <ul className="mt-3 space-y-1">
          <Item done={r.hasText} label="Transcript text" />
          <Item done={r.hasWaveformPeaks} label="Waveform peaks" />
          {r.isTRM && <Item done={r.hasChannelData} label={TEXT.gateChannelItem} />}
        </ul>
        <div className="mt-3">
          <div className="flex justify-between text-xs">
            <span>Overall readiness</span>
            <span data-readiness-percent>{`${pct}%`}</span>
          </div>
          <div className="mt-1 h-2 rounded bg-gray-200">
            <div className="h-2 rounded bg-blue-500" style={{ width: `${pct}%` }} />
          </div>
        </div>
        {state.lines.length > 0 && (
          <div className="mt-3">
            <p className="text-xs font-medium">Activity (this screen)</p>
            <pre className="mt-1 max-h-32 overflow-auto whitespace-pre-wrap rounded bg-gray-50 p-2 text-[11px] dark:bg-neutral-800" data-gate-lines>
              {state.lines.join("\n")}
            </pre>
          </div>
        )}
        <p className="mt-3 text-xs text-muted-foreground" data-gate-hint>
          {state.hintShown && state.hint
            ? `${state.hint} Open anyway to read/edit text.`
            : `Preparing usually finishes automatically. If it stays here, use ${TEXT.gateOpenAnywayQuoted}${TEXT.gateHintTail}`}
        </p>
        <div className="mt-4 flex justify-end gap-2">
          <button type="button" className="rounded border px-3 py-1" onClick={onCancel}>
            Cancel
          </button>
          {missing && (
            <button type="button" className="rounded border px-3 py-1" onClick={onRetry}>
              Retry peaks
            </button>
          )}
          <button type="button" className="rounded bg-blue-600 px-3 py-1 text-white" onClick={onOpenAnyway}>
            Open anyway
          </button>
        </div>
      </div>
    </div>
  );
}
